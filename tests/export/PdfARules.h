#pragma once

#include <QString>
#include <QStringList>

namespace billscan::test {

// The rules of PDF/A-2b that a PDF of page images with an invisible text
// layer can break, checked on the file through `qpdf --json` (qpdf 11) and
// its first bytes, since no validator is packaged for Debian. Each broken
// rule gives one line, "rule: what is wrong"; the rule names are header,
// id, encrypt, metadata, xmp, info, intent, colour, font, transparency,
// interpolate, lzw and stream. Empty when the file keeps them all. Needs qpdf.
QStringList PdfARuleViolations(const QString& pdf);

} // namespace billscan::test
