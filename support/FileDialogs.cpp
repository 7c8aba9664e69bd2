/*
 * Carries out the window's file commands on top of the quiet file routines, adding event handling,
 * message boxes and a log line. A rename is a move, and a move is normally a copy followed by a
 * delete, so the source goes only once the copy has reported success. Exceptions caught here
 * become false Outcomes: the operation and path are replaced by this layer's own, while the detail
 * and code from below are kept.
 */
#include "FileDialogs.h"

#include "DoEvents.h"
#include "Files.h"
#include "FolderCreate.h"
#include "Globals.h"
#include "PathUtil.h"
#include "Prompter.h"
#include "TempFiles.h"
#include "WriteLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

namespace billscan {

namespace {

QString CopyErrorText(const QString& description, const QString& source, const QString& target)
{
    return description + u'\r' + source + u'\r' + target;
}

// Both paths name the same file, spelled differently only in case: on a
// case-insensitive file system that is a rename to the new case.
bool CaseOnlyChange(const QString& source, const QString& target)
{
    return source != target && source.compare(target, Qt::CaseInsensitive) == 0;
}

void RenameInPlace(const QString& source, const QString& target)
{
#ifdef _WIN32
    // Both strings are kept in locals because utf16() points into them, and they must outlive the
    // call.
    const QString from = QDir::toNativeSeparators(source), to = QDir::toNativeSeparators(target);
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                     MOVEFILE_WRITE_THROUGH))
        ThrowFileError(QStringLiteral("cannot rename"), source, int(GetLastError()));
#else
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        ThrowFileError(QStringLiteral("cannot rename"), source, errno);
#endif
}

} // namespace

Outcome FileDelete(const QString& path)
{
    const Outcome removed = RemoveFile(path);
    DoEvents();
    return removed;
}

Outcome DialogFileCopy(const QString& source, const QString& target)
{
    // This return comes before the try block, so a missing source causes neither a box nor a log
    // line.
    if (!QFileInfo(source).isFile())
        return Failure(QStringLiteral("cannot copy %1: no such file").arg(source)).during(QStringLiteral("copy"), source);
    try {
        // Copying a file onto itself through a temporary file "succeeds", and
        // a move or an export would then delete the only copy.
        if (SameFile(source, target))
            throw Failure(QStringLiteral("源文件与目标文件是同一个文件，不能复制。"));
        const QString parent = ParentFolder(target);
        // The ending separator marks the last part as a folder. Without it FolderCreate would take
        // a parent such as "bills.old" for a file name and not create it.
        if (!parent.isEmpty())
            FolderCreate(PathAddSlash(StripTrailingSlash(parent)));
        WriteThroughTemp(target, [&](const QString& temp) { CopyFileContents(source, temp); });
        DoEvents();
        return true;
    } catch (const std::exception& e) {
        const QString description = Describe(e);
        // Logged before the box opens, so the line does not wait for the operator's answer.
        WriteLog(QStringLiteral("DialogFileCopy-") + description + QStringLiteral(" FileName:") + source
                     + QStringLiteral(" -> ") + target,
                 gAppTitle);
        ShowMessage({CopyErrorText(description, source, target), QStringLiteral("DialogFileCopy"), MessageIcon::None,
                     MessageButtons::Ok});
        return AsFailure(e).during(QStringLiteral("copy"), target);
    }
}

Outcome FileMove(const QString& source, const QString& target, bool showMessage)
{
    try {
        // Must come before the copy, which refuses identical files; here they count as success.
        if (QFileInfo(source).isFile() && SameFile(source, target)) {
            if (CaseOnlyChange(source, target))
                RenameInPlace(source, target);
            return true;   // already where it was asked to go
        }
        // The copy has already shown its own box, whatever showMessage says, so its failure is
        // passed on without a second one.
        if (const Outcome copied = DialogFileCopy(source, target); !copied)
            return copied;
        // If the delete fails, the finished copy stays beside the source and the result is false.
        return FileDelete(source);
    } catch (const std::exception& e) {
        if (showMessage)
            ShowMessage({CopyErrorText(Describe(e), source, target), QStringLiteral("FileMove"), MessageIcon::None,
                         MessageButtons::Ok});
        return AsFailure(e).during(QStringLiteral("move"), target);
    }
}

Outcome RenameFile(const QString& source, const QString& target)
{
    try {
        // FileMove turns the failures it catches into a false Outcome, which is returned unchanged
        // with "move" or "copy" as its operation.
        return FileMove(source, target, true);
    } catch (const std::exception& e) {
        ShowMessage({QStringLiteral("RenameFile Err:") + Describe(e) + QStringLiteral(" FileName:") + source,
                     gAppTitle, MessageIcon::None, MessageButtons::Ok});
        return AsFailure(e).during(QStringLiteral("rename"), target);
    }
}

} // namespace billscan
