/*
 * Checks the daily log, the path and file name rules, folder creation, copying, moving and
 * deleting files, writing through temporary files, and the folder chooser. Tests on real files
 * work in temporary folders, while the Windows path rules run against an in-memory FolderOps and
 * so need no Windows system. A RecordingPrompter collects message boxes, which lets a test demand
 * exactly one box or none. The log clock and the folder picker outlive a single test, so a test
 * that sets one sets it back to null before it ends, and later tests count on that.
 */
#include "FileDialogs.h"
#include "FolderCreate.h"
#include "FolderPicker.h"
#include "PathUtil.h"
#include "TempFiles.h"
#include "TestFolder.h"
#include "WriteLog.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

#include <map>
#include <set>

namespace billscan::test {

using SupportTest = ProgramFolderTest;

TEST_F(SupportTest, WriteLogCreatesFolderAndAppendsEntriesWithEmptyLine)
{
    SetLogClock([] { return QDateTime(QDate(2024, 5, 13), QTime(14, 3, 7)); });
    WriteLog(QStringLiteral("LoadBatch Err:x"), QStringLiteral("frmMain"));
    WriteLog(QStringLiteral("second"), QStringLiteral("frmMain"));
    // The clock has to go back before the test ends: the full-disk copy test looks for its entry
    // in the log file of the real current day.
    SetLogClock(nullptr);

    const QByteArray eol = LineEnd();
    // An entry is timestamp, title, source and text, closed by two line ends, the second making
    // the empty line. Comparing the whole file also proves that the second call appended and wrote
    // nothing extra.
    const QByteArray entry1 = "2024-05-13 14:03:07 " + EncodeNarrow(kAppTitle) + " - frmMain:LoadBatch Err:x" + eol + eol;
    const QByteArray entry2 = "2024-05-13 14:03:07 " + EncodeNarrow(kAppTitle) + " - frmMain:second" + eol + eol;
    EXPECT_EQ(readFile(path("Log/20240513.log")), entry1 + entry2);
}

// A barcode text carrying a line break, a NUL or a bidi override cannot
// split an entry or hide in it: control characters are written escaped.
TEST_F(SupportTest, WriteLogKeepsAnEntryOnOneLine)
{
    SetLogClock([] { return QDateTime(QDate(2024, 5, 13), QTime(14, 3, 7)); });
    WriteLog(QStringLiteral("条码：A\nB") + QChar(0) + QStringLiteral("C") + QChar(0x202E) + QStringLiteral("D"),
             QStringLiteral("frmMain"));
    SetLogClock(nullptr);
    const QByteArray eol = LineEnd();
    EXPECT_EQ(readFile(path("Log/20240513.log")), "2024-05-13 14:03:07 " + EncodeNarrow(kAppTitle) + " - frmMain:"
                                                      + EncodeNarrow(QStringLiteral("条码：A\\x0aB\\x00C\\u202eD"))
                                                      + eol + eol);
}

TEST_F(SupportTest, WriteLogJustAfterMidnightGoesToTheNewDay)
{
    QDateTime t(QDate(2024, 5, 13), QTime(23, 59, 59));
    // The clock reads t by reference, so assigning t moves the time for the next entry. It must be
    // reset before t goes out of scope.
    SetLogClock([&t] { return t; });
    WriteLog(QStringLiteral("before"), QStringLiteral("frmMain"));
    t = QDateTime(QDate(2024, 5, 14), QTime(0, 0, 0));
    WriteLog(QStringLiteral("after"), QStringLiteral("frmMain"));
    SetLogClock(nullptr);
    // The file is chosen by the time of each entry, not by the first one written: 23:59:59 belongs
    // to 20240513.log, one second later to 20240514.log.
    EXPECT_TRUE(readFile(path("Log/20240513.log")).contains("before"));
    EXPECT_FALSE(readFile(path("Log/20240513.log")).contains("after"));
    EXPECT_TRUE(readFile(path("Log/20240514.log")).startsWith("2024-05-14 00:00:00 "));
}

TEST_F(SupportTest, WriteLogInReadOnlyFolderIsSilent)
{
    // Without write permission on the program folder, the Log folder cannot be created inside it.
    QFile::setPermissions(tmp_.path(), QFile::ReadOwner | QFile::ExeOwner);
    RecordingPrompter prompter;
    WriteLog(QStringLiteral("lost"), QStringLiteral("frmMain"));
    // Write permission must return, or the files in the temporary folder could not be removed
    // afterwards.
    QFile::setPermissions(tmp_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(prompter.messages.empty());
    if (getuid() != 0) {   // root writes anyway
        EXPECT_FALSE(QFileInfo::exists(path("Log")));
    }
}

TEST(PathTest, PathAddSlash)
{
    struct Case { const char16_t* in; const char16_t* out; PathStyle style; };
    // The style is passed in, so both separators are tested on one system. A path that already
    // ends in its separator gets no second one, and an empty path becomes the separator alone.
    const Case cases[] = {
        {u"C:\\data", u"C:\\data\\", PathStyle::Windows},
        {u"C:\\data\\", u"C:\\data\\", PathStyle::Windows},
        {u"", u"\\", PathStyle::Windows},
        {u"/home/a", u"/home/a/", PathStyle::Posix},
        {u"/home/a/", u"/home/a/", PathStyle::Posix},
        {u"", u"/", PathStyle::Posix},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathAddSlash(QString::fromUtf16(c.in), c.style), QString::fromUtf16(c.out));
}

TEST(PathTest, SafeFileNames)
{
    // CONSOLE is a near miss: it only begins with the reserved device name CON, so it has to be
    // accepted.
    for (const char16_t* ok : {u"A123", u"单据-0001", u"a.b", u"CONSOLE", u"x y"})
        EXPECT_TRUE(IsSafeFileName(QString::fromUtf16(ok))) << QString::fromUtf16(ok).toStdString();
    // Device names are refused in any case and with an extension too, as con.txt and COM9.tif
    // show. The escaped characters are controls, line separators, and bidi or zero-width marks
    // that would not be visible in a name.
    for (const char16_t* bad : {u"", u".", u"..", u"a/b", u"a\\b", u"a:b", u"a*", u"a?", u"a\"", u"a<", u"a|",
                                u"trailing.", u"trailing ", u"CON", u"con.txt", u"LPT1", u"COM9.tif", u"a\tb",
                                u" leading", u".hidden", u"a\u202Eb", u"a\u2066b", u"a\u200Bb", u"a\uFEFFb", u"a\u0085b",
                                u"a\u2028b", u"a\nb", u"a\x7f"})
        EXPECT_FALSE(IsSafeFileName(QString::fromUtf16(bad))) << QString::fromUtf16(bad).toStdString();
    // Length alone decides here, since 201 plain letters contain nothing forbidden.
    EXPECT_FALSE(IsSafeFileName(QString(201, u'a')));
}

// A file system of Windows paths in memory (compared without regard to case).
class FakeOps : public FolderOps {
public:
    // These sets hold lower-case keys. A test that fills them directly must write the names in
    // lower case, or the lookups through key() miss them.
    std::set<QString> folders, files;
    std::set<QString> refuse;   // folders that cannot be created (a missing share)
    // Keeps the caller's spelling and the order of the calls, so a test can check both.
    std::vector<QString> created;
    static QString key(const QString& p) { return p.toLower(); }
    bool fileExists(const QString& p) override { return files.count(key(p)) > 0; }
    bool folderExists(const QString& p) override
    {
        QString k = key(p);
        // Trailing backslashes are dropped for the lookup, so "D:\Out\" is found as "d:\out". The
        // length limit stops at three characters: "d:\" keeps its backslash and is a different key
        // from "d:".
        while (k.endsWith(u'\\') && k.size() > 3)
            k.chop(1);
        return folders.count(k) > 0;
    }
    // A refused folder is not recorded, so created lists successes only. The parent is not looked
    // up; a missing parent causes a failure only if its own name is in refuse.
    Outcome makeFolder(const QString& p) override
    {
        if (refuse.count(key(p)))
            return false;
        folders.insert(key(p));
        created.push_back(p);
        return true;
    }
};

TEST(FolderCreateTest, WindowsPathRules)
{
    struct Case {
        const char16_t* path;
        std::vector<QString> created;
    };
    // A last part without a closing separator counts as a file if it has a dot: "2024.05" is not
    // created, "2024.05\" and "x" are. Forward slashes are turned into backslashes, and parents
    // come before their children.
    const Case cases[] = {
        {u"D:\\Out\\2024\\a.tif", {QStringLiteral("D:\\Out"), QStringLiteral("D:\\Out\\2024")}},
        {u"D:\\Out\\2024.05", {QStringLiteral("D:\\Out")}},
        {u"D:\\Out\\2024.05\\", {QStringLiteral("D:\\Out"), QStringLiteral("D:\\Out\\2024.05")}},
        {u"D:\\Out\\x", {QStringLiteral("D:\\Out"), QStringLiteral("D:\\Out\\x")}},
        {u"D:/Out/y/b.pdf", {QStringLiteral("D:\\Out"), QStringLiteral("D:\\Out\\y")}},
        {u"\\\\server\\share\\x\\y.pdf", {QStringLiteral("\\\\server\\share\\x")}},
        {u"D:", {}},
        {u"Out\\new\\", {QStringLiteral("Out"), QStringLiteral("Out\\new")}},
    };
    for (const Case& c : cases) {
        FakeOps ops;
        // The drive and the share exist from the start, as FolderCreate is expected to make only
        // what lies below them. For "D:" nothing is left to create.
        ops.folders = {QStringLiteral("d:"), QStringLiteral("\\\\server\\share")};
        FolderCreate(QString::fromUtf16(c.path), PathStyle::Windows, ops);
        EXPECT_EQ(ops.created, c.created) << QString::fromUtf16(c.path).toStdString();
    }
}

TEST(FolderCreateTest, ExistingTargetsAndErrors)
{
    FakeOps ops;
    ops.files = {QStringLiteral("d:\\out\\a.tif")};
    FolderCreate(QStringLiteral("D:\\Out\\a.tif"), PathStyle::Windows, ops);   // existing file: nothing to do
    EXPECT_TRUE(ops.created.empty());

    FakeOps missingShare;
    missingShare.refuse = {QStringLiteral("\\\\server\\gone")};
    EXPECT_THROW(FolderCreate(QStringLiteral("\\\\server\\gone\\x\\y.pdf"), PathStyle::Windows, missingShare),
                 Failure);
    // An empty path is an error, not a request with nothing to do.
    EXPECT_THROW(FolderCreate(QString(), PathStyle::Windows, ops), Failure);
}

TEST_F(SupportTest, FolderCreateOnThisSystem)
{
    // The dot in b.c does not make it a file, because only the last part is judged that way.
    // file.pdf itself is not created.
    FolderCreate(path("a/b.c/d/file.pdf"));
    EXPECT_TRUE(QFileInfo(path("a/b.c/d")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("a/b.c/d/file.pdf")));
    writeFile(path("blocker"), "x");
    // Caught by hand because the description has to be examined. EEXIST shows that the error comes
    // from trying to make blocker itself, where a file stands; making sub below a file would give
    // ENOTDIR.
    try {
        FolderCreate(path("blocker/sub/"));
        ADD_FAILURE() << "a file in the way must raise";
    } catch (const Failure& e) {
        EXPECT_TRUE(e.description().contains(SystemErrorText(EEXIST))) << e.description().toStdString();
    }
}

TEST_F(SupportTest, DialogFileCopyReplacesReadOnlyTargetAndCreatesFolders)
{
    RecordingPrompter prompter;
    writeFile(path("src.tif"), "new contents");
    writeFile(path("out/deep/t.tif"), "old");
    QFile::setPermissions(path("out/deep/t.tif"), QFile::ReadOwner);
    EXPECT_TRUE(DialogFileCopy(path("src.tif"), path("out/deep/t.tif")));
    EXPECT_EQ(readFile(path("out/deep/t.tif")), "new contents");

    EXPECT_TRUE(DialogFileCopy(path("src.tif"), path("new/folder/u.tif")));
    EXPECT_EQ(readFile(path("new/folder/u.tif")), "new contents");
    // Hidden is needed in the filter because the temporary names begin with a dot and would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(path("out/deep")).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";
    EXPECT_TRUE(prompter.messages.empty());
}

TEST_F(SupportTest, DialogFileCopyFailuresKeepTheOldTarget)
{
    RecordingPrompter prompter;
    EXPECT_FALSE(DialogFileCopy(path("missing.tif"), path("t.tif")));
    EXPECT_TRUE(prompter.messages.empty()) << "missing source: no message";

    writeFile(path("src.tif"), "x");
    writeFile(path("blocker"), "file where a folder should be");
    EXPECT_FALSE(DialogFileCopy(path("src.tif"), path("blocker/t.tif")));
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].title, QStringLiteral("DialogFileCopy"));
    // The box names both files, source first, each after a carriage return.
    EXPECT_TRUE(prompter.messages[0].text.contains(QStringLiteral("\r") + path("src.tif") + u'\r' + path("blocker/t.tif")));
}

// A copy that fails part-way (the disk fills) keeps the earlier target, leaves
// no temporary file, and says why in the box and in the log.
TEST_F(SupportTest, DialogFileCopyOnAFullDiskNamesTheReason)
{
    RecordingPrompter prompter;
    // The source is twice the limit set below, so the copy fails after part of it could already be
    // written.
    writeFile(path("src.tif"), QByteArray(200000, 'n'));
    writeFile(path("out/t.tif"), "earlier export");
    {
        FileSizeLimit full(100000);
        EXPECT_FALSE(DialogFileCopy(path("src.tif"), path("out/t.tif")));
    }
    EXPECT_EQ(readFile(path("out/t.tif")), "earlier export");
    EXPECT_EQ(QDir(path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.tif")});
    ASSERT_EQ(prompter.messages.size(), 1u);
    // The limit on file size stands in for the full disk, so the system reports EFBIG rather than
    // ENOSPC.
    const QString reason = SystemErrorText(EFBIG);
    EXPECT_TRUE(prompter.messages[0].text.startsWith(QStringLiteral("cannot write"))) << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(prompter.messages[0].text.contains(reason)) << prompter.messages[0].text.toStdString();
    EXPECT_TRUE(DecodeNarrow(readFile(DailyLogFile(QDateTime::currentDateTime()))).contains(reason));
}

// Copying or moving a file onto itself, under any spelling of its path, must
// never lose it: the copy is refused, the move leaves it where it is.
TEST_F(SupportTest, CopyAndMoveOntoTheSameFileKeepIt)
{
    writeFile(path("d/b.tif"), "the only copy");
    ASSERT_TRUE(QFile::link(path("d"), path("linked")));
    // QFile::link makes symbolic links here, so the hard link needs the system call.
    ASSERT_EQ(::link(QFile::encodeName(path("d/b.tif")).constData(), QFile::encodeName(path("d/hard.tif")).constData()), 0);
    // Cleaning or resolving the path settles the other spellings, but hard.tif is a real second
    // name. Only the identity of the file on disk shows that it is the same one.
    const QString spellings[] = {path("d/b.tif"), path("d/./b.tif"), path("d/../d/b.tif"), path("linked/b.tif"),
                                 path("d//b.tif"), path("d/hard.tif")};
    for (const QString& target : spellings) {
        SCOPED_TRACE(target.toStdString());
        RecordingPrompter prompter;
        EXPECT_FALSE(DialogFileCopy(path("d/b.tif"), target));
        ASSERT_EQ(prompter.messages.size(), 1u);
        EXPECT_EQ(prompter.messages[0].title, QStringLiteral("DialogFileCopy"));
        // Moving onto itself counts as success and adds no box, unlike the copy. The message count
        // must therefore still be one at the end of each round.
        EXPECT_TRUE(FileMove(path("d/b.tif"), target, true));
        EXPECT_TRUE(RenameFile(path("d/b.tif"), target));
        EXPECT_EQ(readFile(path("d/b.tif")), "the only copy");
        EXPECT_EQ(readFile(target), "the only copy");
        EXPECT_EQ(prompter.messages.size(), 1u);
    }
    // The two files are b.tif and hard.tif; the link to the folder lies outside it.
    EXPECT_EQ(QDir(path("d")).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary left";
}

TEST_F(SupportTest, WriteThroughTempReplacesOnlyWhenComplete)
{
    writeFile(path("w/t.pdf"), "old");
    EXPECT_THROW(WriteThroughTemp(path("w/t.pdf"),
                                  [](const QString& temp) {
                                      QFile f(temp);
                                      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                                      f.write("half");
                                      // Thrown after bytes were written, so the old contents
                                      // survive only if those bytes went to the temporary file.
                                      // The exception has to reach the caller.
                                      throw Failure(QStringLiteral("writer failed"));
                                  }),
                 Failure);
    EXPECT_EQ(readFile(path("w/t.pdf")), "old");
    EXPECT_EQ(QDir(path("w")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // A leftover of a killed writer, and the writer now running: only the
    // leftover goes.
    writeFile(path("w/.~billscan-dead.part"), "killed half-way");
    QString running;
    WriteThroughTemp(path("w/t.pdf"), [&](const QString& temp) {
        // Kept outside the lambda so that the name can be checked once the outer call has
        // finished.
        running = temp;
        EXPECT_TRUE(IsTempFileName(QFileInfo(temp).fileName()));
        // Called while the outer writer is at work, so its file must be recognised as in use. The
        // count of one is the dead leftover alone.
        EXPECT_EQ(RemoveStaleTempFiles(path("w")), 1);
        // Nothing has been written yet, so the temporary file is created before the writer is
        // called.
        EXPECT_TRUE(QFileInfo::exists(temp));
        // A writer handed a temporary name writes it in place.
        WriteThroughTemp(temp, [&](const QString& inner) {
            EXPECT_EQ(inner, temp);
            QFile f(inner);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("new");
        });
        // So does a pending file, which leaves the name to the temporary
        // file's maker.
        PendingFile pending(temp);
        EXPECT_EQ(pending.path(), temp);
        pending.commit();
        EXPECT_TRUE(QFileInfo::exists(temp));
        // Neither the inner write nor the commit may touch the target; it is replaced only after
        // the outer writer returns.
        EXPECT_EQ(readFile(path("w/t.pdf")), "old");
    });
    EXPECT_EQ(readFile(path("w/t.pdf")), "new");
    EXPECT_FALSE(QFileInfo::exists(running));
    EXPECT_EQ(QDir(path("w")).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("t.pdf")});
}

TEST_F(SupportTest, FileDeleteAndMove)
{
    RecordingPrompter prompter;
    // A missing file gives false but no box, as the check at the end confirms.
    EXPECT_FALSE(FileDelete(path("nothing.tif")));
    writeFile(path("ro.tif"), "x");
    QFile::setPermissions(path("ro.tif"), QFile::ReadOwner);
    EXPECT_TRUE(FileDelete(path("ro.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("ro.tif")));

    writeFile(path("a.fs"), "bill");
    EXPECT_TRUE(RenameFile(path("a.fs"), path("A1.tif")));
    EXPECT_FALSE(QFileInfo::exists(path("a.fs")));
    EXPECT_EQ(readFile(path("A1.tif")), "bill");
    EXPECT_TRUE(prompter.messages.empty());
}

class ScriptedPicker : public FolderPicker {
public:
    QString answer;
    QString title;
    QString start;
    QString pick(QWidget*, const QString& t, const QString& s) override
    {
        title = t;
        start = s;
        return answer;
    }
};

TEST(FolderPickerTest, BrowseForFolder)
{
    // Must come before a picker is set, and relies on earlier tests having cleared theirs.
    EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("t")), QString()) << "no picker installed";
    ScriptedPicker picker;
    SetFolderPicker(&picker);
    picker.answer = QString();
    EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("文档包导出路径")), QString());
    EXPECT_EQ(picker.title, QStringLiteral("文档包导出路径"));
    // The answer is cut at the first NUL, so "junk" must not reach the caller.
    picker.answer = QStringLiteral("/out") + QChar(0) + QStringLiteral("junk");
    EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("t")), QStringLiteral("/out"));

    // It opens at an existing folder only; a missing one or a file leaves
    // the choice to the system.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    const struct {
        QString start, opened;
    } cases[] = {{dir.path(), dir.path()},
                 {dir.path() + u'/', dir.path() + u'/'},
                 {dir.filePath(QStringLiteral("missing")), QString()},
                 {file, QString()},
                 {QString(), QString()}};
    for (const auto& c : cases) {
        // The result is ignored, because only the start folder handed to the picker matters. A
        // trailing slash is passed on unchanged.
        BrowseForFolder(nullptr, QStringLiteral("t"), c.start);
        EXPECT_EQ(picker.start, c.opened) << c.start.toStdString();
    }
    // The picker is a local object, so the pointer must be cleared before it is destroyed.
    SetFolderPicker(nullptr);
}

TEST_F(SupportTest, BrowseForFolderThatFailsLeavesALogLine)
{
    struct FailingPicker : FolderPicker {
        // Throws a standard exception rather than a Failure, so BrowseForFolder has to catch more
        // than the program's own type.
        QString pick(QWidget*, const QString&, const QString&) override { throw std::runtime_error("no display"); }
    } picker;
    SetFolderPicker(&picker);
    // To the caller a failure looks like a cancelled choice, which leaves the log line as the way
    // to tell them apart.
    EXPECT_EQ(BrowseForFolder(nullptr, QStringLiteral("t")), QString());
    SetFolderPicker(nullptr);
    EXPECT_TRUE(logText().contains(QStringLiteral(":BrowseForFolder-Err:no display"))) << logText().toStdString();
}

} // namespace billscan::test
