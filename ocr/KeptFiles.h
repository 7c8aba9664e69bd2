#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace billscan {

// What the kept-per-page stores (words, prepared PDF images) share: hidden
// folders inside a batch folder, files named by a page's content key.

// A page content key: SHA-256 in lower-case hex. Nothing else may become a
// file name (no key can name a file elsewhere).
bool IsPageKey(const QString& key);

// A link put in place of a store's folder: what is kept would be kept, and
// dropped, outside the batch. Nothing is done through it.
bool IsLinkedElsewhere(const QString& folder);

// Makes a store's folder inside its batch folder, hidden; only when the batch
// folder exists, so a worker late with a page of a batch that was removed
// does not bring the batch back. Raises Failure.
void MakeKeptFolder(const QString& folder);

// The bytes of a kept file, when it is one a store leaves: a regular file of
// at most maxBytes. Opening a pipe named like a kept file waits for a writer
// for ever, and a link to a device reads without end.
std::optional<QByteArray> ReadKeptFile(const QString& path, qint64 maxBytes);

// Removes these kept files, then the folder when that leaves it empty (an
// exported batch leaves nothing). Returns how many files went.
int RemoveKeptFiles(const QString& folder, const QStringList& paths);

// Removes every kept file of a store (files named KEY + suffix), the
// temporary files of writers that were killed, and then the folder when
// that leaves it empty (a writer's temporary file in use keeps it). Returns
// how many kept files went.
int RemoveAllKeptFiles(const QString& folder, const QString& suffix);

} // namespace billscan
