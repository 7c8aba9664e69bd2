#include "TestFolder.h"
#include "Trash.h"

#include <QDateTime>
#include <QFileInfo>

#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace billscan::test {

namespace {

// The decimal user id, as it appears in the names .Trash-$uid and .Trash/$uid.
QString Uid()
{
    return QString::number(::getuid());
}

// The Path= line of a .trashinfo.
QByteArray InfoPath(const QByteArray& info)
{
    // Returns the value still percent-encoded, so callers compare it with an encoded path. The 5
    // is the length of "Path="; without such a line the result is empty.
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith("Path="))
            return line.mid(5);
    return {};
}

// Uses lstat, so a link is judged itself and not by what it points to. The mask keeps the sticky
// and set-id bits along with the permissions, and a missing path gives 0, which matches none of
// the expected modes.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Shared base for the plain tests and the table-driven ones below, which both need a bill lying in
// a batch folder.
class TrashTest : public ProgramFolderTest {
protected:
    // A program folder with one bill in its batch folder.
    QString makeBill(const QString& programFolder, const QString& name, const QByteArray& bytes)
    {
        // The returned path is also what the tests encode to get the expected Path= value.
        const QString bill = programFolder + QStringLiteral("/Batchs/") + name;
        writeFile(bill, bytes);
        return bill;
    }
};

// One situation and its expected outcome. Paths are relative to the test folder because its
// location is not known when the table is built.
struct PlaceCase {
    const char* what;
    bool secondDisk;   // the program folder on a small disk of its own (tmpfs) at "disk"
    // Sets the scene on the disk before the program folder exists there; null where nothing needs
    // preparing.
    std::function<void(const QString& disk)> prepare;
    const char* dataHome;   // XDG_DATA_HOME, below the test folder
    const char* trash;      // where the bill must go, below the test folder; $uid is ours
    TrashKind kind;
};

// The test library finds this by argument type and prints the description when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.what;
}

// Takes the parameter through WithParamInterface because the fixture already brings its own test
// base class.
class TrashPlaceTest : public TrashTest, public ::testing::WithParamInterface<PlaceCase> {};

// The freedesktop.org order, then the recovery folder: a bill always goes to
// the first trash that can take it on its own disk, and nothing is made in
// the working directory.
TEST_P(TrashPlaceTest, BillGoesToTheFirstTrashThatTakesIt)
{
    const PlaceCase& c = GetParam();
    std::unique_ptr<TmpfsMount> disk;
    if (c.secondDisk) {
        disk = std::make_unique<TmpfsMount>(path("disk"));
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->reason().toStdString();
    }
    if (c.prepare)
        c.prepare(path("disk"));
    const QString program = path(c.secondDisk ? QStringLiteral("disk/prog") : QStringLiteral("prog"));
    InitProgramFolder(program);
    const QString bill = makeBill(program, QStringLiteral("B0005.tif"), "the older scan");
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path(QString::fromUtf8(c.dataHome))));
    ScopedWorkingFolder cwd(path("cwd"));

    const TrashResult trashed = MoveToTrash(bill);

    const QString trash = path(QString::fromUtf8(c.trash).replace(QStringLiteral("$uid"), Uid()));
    ASSERT_TRUE(trashed) << trashed.moved.reason().toStdString();
    EXPECT_EQ(trashed.kind, c.kind);
    EXPECT_EQ(trashed.file, trash + QStringLiteral("/files/B0005.tif"));
    EXPECT_EQ(trashed.info, trash + QStringLiteral("/info/B0005.tif.trashinfo"));
    EXPECT_FALSE(QFileInfo::exists(bill));
    EXPECT_EQ(readFile(trashed.file), "the older scan");
    EXPECT_EQ(InfoPath(readFile(trashed.info)), QFile::encodeName(bill).toPercentEncoding("/"));
    EXPECT_EQ(EntriesBelow(path("cwd")), QStringList()) << "nothing in the working directory";
    if (c.kind == TrashKind::Recovery) {
        EXPECT_TRUE(DecodeNarrow(readFile(DailyLogFile(QDateTime::currentDateTime()))).contains(trashed.file))
            << "the log names the recovery folder";
    } else {
        EXPECT_EQ(ModeOf(trash + QStringLiteral("/files")), 0700u);
        EXPECT_EQ(ModeOf(trash + QStringLiteral("/info")), 0700u);
    }
    if (c.kind == TrashKind::TopOwn || c.kind == TrashKind::TopShared) {
        EXPECT_EQ(ModeOf(trash), 0700u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, TrashPlaceTest,
    ::testing::Values(
        PlaceCase{"home trash on the bill's disk", false, nullptr, "xdg", "xdg/Trash", TrashKind::Home},
        PlaceCase{"a second disk: its own .Trash-$uid", true, nullptr, "xdg", "disk/.Trash-$uid", TrashKind::TopOwn},
        PlaceCase{"a second disk: the administrator's sticky .Trash", true,
                  [](const QString& disk) {
                      // The mode is set by a separate chmod because the umask limits what folder
                      // creation grants. The leading 1 in 01777 is the sticky bit, which keeps
                      // users from removing each other's entries.
                      QDir().mkpath(disk + QStringLiteral("/.Trash"));
                      ::chmod(QFile::encodeName(disk + QStringLiteral("/.Trash")).constData(), 01777);
                  },
                  "xdg", "disk/.Trash/$uid", TrashKind::TopShared},
        PlaceCase{"a .Trash without the sticky bit is passed over", true,
                  [](const QString& disk) {
                      // The same folder as in the case before but for the sticky bit, so that bit
                      // alone must decide.
                      QDir().mkpath(disk + QStringLiteral("/.Trash"));
                      ::chmod(QFile::encodeName(disk + QStringLiteral("/.Trash")).constData(), 0777);
                  },
                  "xdg", "disk/.Trash-$uid", TrashKind::TopOwn},
        PlaceCase{"a .Trash that is a link is passed over", true,
                  [](const QString& disk) {
                      // The target has the right mode and the sticky bit, so following the link
                      // would make it look acceptable; being a link is the sole reason to refuse
                      // it.
                      QDir().mkpath(disk + QStringLiteral("/shared"));
                      ::chmod(QFile::encodeName(disk + QStringLiteral("/shared")).constData(), 01777);
                      QFile::link(disk + QStringLiteral("/shared"), disk + QStringLiteral("/.Trash"));
                  },
                  "xdg", "disk/.Trash-$uid", TrashKind::TopOwn},
        PlaceCase{"a home trash that cannot be made: the disk's top", true,
                  [](const QString& disk) { WriteFile(disk + QStringLiteral("/xdgfile"), "x"); },
                  "disk/xdgfile", "disk/.Trash-$uid", TrashKind::TopOwn},
        PlaceCase{"a disk whose top takes no trash: the recovery folder", true,
                  [](const QString& disk) {
                      // A plain file takes the name that the user's own trash folder needs, so the
                      // folder cannot be made and the search goes on. The home trash is ruled out
                      // already because it lies on another disk.
                      WriteFile(disk + QStringLiteral("/.Trash-") + Uid(), "not a folder");
                  },
                  "xdg", "disk/prog/回收站", TrashKind::Recovery},
        PlaceCase{"neither home trash nor top trash: the recovery folder", true,
                  [](const QString& disk) {
                      // XDG_DATA_HOME will point at this plain file, below which no Trash folder
                      // can be created.
                      WriteFile(disk + QStringLiteral("/xdgfile"), "x");
                      WriteFile(disk + QStringLiteral("/.Trash-") + Uid(), "not a folder");
                  },
                  "disk/xdgfile", "disk/prog/回收站", TrashKind::Recovery}));

// A name in the trash is never reused: neither a file left there without its
// .trashinfo nor a .trashinfo another writer has claimed is replaced.
TEST_F(TrashTest, TakenNamesAreNumberedAndNeverReplaced)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString trash = path("xdg/Trash");
    writeFile(trash + QStringLiteral("/files/B.3.tif"), "a stray file");
    writeFile(trash + QStringLiteral("/info/B.4.tif.trashinfo"), "");
    QStringList files;
    for (const char* scan : {"first", "second", "third"}) {
        const QString bill = makeBill(tmp_.path(), QStringLiteral("B.tif"), scan);
        const TrashResult trashed = MoveToTrash(bill);
        ASSERT_TRUE(trashed) << trashed.moved.reason().toStdString();
        EXPECT_EQ(readFile(trashed.file), scan);
        EXPECT_EQ(InfoPath(readFile(trashed.info)), QFile::encodeName(bill).toPercentEncoding("/"));
        files.append(QFileInfo(trashed.file).fileName());
    }
    EXPECT_EQ(files, (QStringList{QStringLiteral("B.tif"), QStringLiteral("B.2.tif"), QStringLiteral("B.5.tif")}));
    EXPECT_EQ(readFile(trash + QStringLiteral("/files/B.3.tif")), "a stray file");
    EXPECT_EQ(readFile(trash + QStringLiteral("/info/B.4.tif.trashinfo")), "");
}

// A bill put back comes under its own name with its bytes, and its
// .trashinfo goes; one whose name was taken meanwhile stays in the trash.
TEST_F(TrashTest, ABillComesBackUnlessItsNameWasTaken)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString a = makeBill(tmp_.path(), QStringLiteral("A.tif"), "bill A");
    const QString b = makeBill(tmp_.path(), QStringLiteral("B.tif"), "bill B");
    const TrashResult ta = MoveToTrash(a), tb = MoveToTrash(b);
    ASSERT_TRUE(ta && tb);
    EXPECT_EQ(ta.original, a);
    makeBill(tmp_.path(), QStringLiteral("B.tif"), "a rescan of B");
    EXPECT_TRUE(RestoreFromTrash(ta));
    EXPECT_EQ(readFile(a), "bill A");
    EXPECT_FALSE(QFileInfo::exists(ta.file));
    EXPECT_FALSE(QFileInfo::exists(ta.info));
    EXPECT_FALSE(RestoreFromTrash(tb));
    EXPECT_EQ(readFile(b), "a rescan of B");
    EXPECT_EQ(readFile(tb.file), "bill B");
    EXPECT_TRUE(QFileInfo::exists(tb.info));
    EXPECT_FALSE(RestoreFromTrash(ta)) << "given back once";
}

// A path and its escaped form, for checking the text of a .trashinfo without touching the disk.
struct InfoCase {
    const char* original;
    const char* path;   // as Path= must hold it
};

void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.original;
}

class TrashInfoTextTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(TrashInfoTextTest, PathIsTheOriginalEscapedAsInUrls)
{
    // A fixed time gives a fixed DeletionDate; it is written with a T between date and time and
    // without a zone.
    const QDateTime when(QDate(2024, 5, 13), QTime(14, 3, 7));
    EXPECT_EQ(TrashInfoText(QString::fromUtf8(GetParam().original), when),
              QByteArray("[Trash Info]\nPath=") + GetParam().path + "\nDeletionDate=2024-05-13T14:03:07\n");
}

// Non-ASCII characters are escaped byte by byte from UTF-8, so 扫 turns into %E6%89%AB. The percent
// sign is escaped as %25, or decoding would read it as the start of an escape. Hyphen, underscore,
// dot and tilde stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Names, TrashInfoTextTest,
    ::testing::Values(InfoCase{"/srv/扫描/Batchs/B0005.tif", "/srv/%E6%89%AB%E6%8F%8F/Batchs/B0005.tif"},
                      InfoCase{"/p/Batchs/未识别1314030700.fs",
                               "/p/Batchs/%E6%9C%AA%E8%AF%86%E5%88%AB1314030700.fs"},
                      InfoCase{"/p/a b/100%#?.tif", "/p/a%20b/100%25%23%3F.tif"},
                      InfoCase{"/p/x-y_z.~1.tif", "/p/x-y_z.~1.tif"}));

// Path= names where the bill really was: a batch folder reached through a
// link is recorded as the folder it links to, so a restore finds it.
TEST_F(TrashTest, TrashInfoNamesTheRealFolder)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString bill = makeBill(path("real"), QStringLiteral("B.tif"), "scan");
    ASSERT_TRUE(QFile::link(path("real"), path("linked")));
    const TrashResult trashed = MoveToTrash(path("linked/Batchs/B.tif"));
    ASSERT_TRUE(trashed) << trashed.moved.reason().toStdString();
    EXPECT_EQ(InfoPath(readFile(trashed.info)), QFile::encodeName(bill).toPercentEncoding("/"));
}

// On a full disk the .trashinfo cannot be written: the bill stays, and no
// empty or partial .trashinfo or temporary file is left behind.
TEST_F(TrashTest, FullDiskLeavesTheBillAndNoTrashInfo)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString bill = makeBill(tmp_.path(), QStringLiteral("B.tif"), "scan");
    TrashResult trashed;
    {
        FileSizeLimit full(10);
        trashed = MoveToTrash(bill);
    }
    EXPECT_FALSE(trashed);
    EXPECT_TRUE(trashed.moved.reason().contains(QStringLiteral("File too large"))) << trashed.moved.reason().toStdString();
    EXPECT_EQ(readFile(bill), "scan");
    EXPECT_EQ(EntriesBelow(path("xdg/Trash/info")), QStringList());
    EXPECT_EQ(EntriesBelow(path("回收站/info")), QStringList());
}

// A move that fails after the .trashinfo was written (here the recovery
// folder's files/ is another disk) takes the .trashinfo back; the bill stays.
TEST_F(TrashTest, FailedMoveTakesItsTrashInfoBack)
{
    TmpfsMount disk(path("disk"));
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.reason().toStdString();
    writeFile(path("disk/xdgfile"), "x");
    writeFile(path("disk/.Trash-") + Uid(), "not a folder");
    const QString bill = makeBill(path("disk/prog"), QStringLiteral("B.tif"), "scan");
    TmpfsMount otherDisk(path("disk/prog/回收站/files"));
    ASSERT_TRUE(otherDisk.mounted()) << otherDisk.reason().toStdString();
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("disk/xdgfile")));

    const TrashResult trashed = MoveToTrash(bill);

    EXPECT_FALSE(trashed);
    EXPECT_TRUE(trashed.moved.reason().contains(QStringLiteral("cross-device"))) << trashed.moved.reason().toStdString();
    EXPECT_EQ(readFile(bill), "scan");
    EXPECT_EQ(EntriesBelow(path("disk/prog/回收站")), (QStringList{QStringLiteral("files/"), QStringLiteral("info/")}));
}

// Clean-up after kills: in the trash folders of the batch, a .trashinfo of
// ours with no file beside it goes unless its writer still holds it; those of
// other programs and complete ones stay.
TEST_F(TrashTest, LeftoverTrashInfosOfTheBatchAreRemoved)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    const QString batch = path("Batchs");
    QDir().mkpath(batch);
    // The start of a .trashinfo whose original lay in this batch folder; each use below adds the
    // rest of the path.
    const QByteArray ours = "[Trash Info]\nPath=" + QFile::encodeName(batch).toPercentEncoding("/");
    const QString info = path("xdg/Trash/info/"), recovery = path("回收站/info/");
    writeFile(path("xdg/Trash/files/F.tif"), "a trashed bill");
    // C and H are empty and D names a temporary trash folder inside the batch; none has a file, so
    // they go, as does the .part file. E belongs to another folder and F has its file. The
    // notes.txt entry is empty like C, but its name is not that of a bill, so it stays. G would go
    // too if it were not locked.
    const std::map<QString, QByteArray> infos = {
        {info + QStringLiteral("C.tif.trashinfo"), ""},
        {info + QStringLiteral("D.tif.trashinfo"), ours + "/.~billscan-trash-00ff00ff00ff00ff/D.tif\n"},
        {info + QStringLiteral("E.tif.trashinfo"), "[Trash Info]\nPath=/elsewhere/E.tif\n"},
        {info + QStringLiteral("F.tif.trashinfo"), ours + "/F.tif\n"},
        {info + QStringLiteral("notes.txt.trashinfo"), ""},
        {info + QStringLiteral("G.2.tif.trashinfo"), ours + "/G.tif\n"},
        {info + QStringLiteral(".~billscan-0123456789abcdef.part"), "[Trash"},
        {recovery + QStringLiteral("H.fs.trashinfo"), ""},
    };
    for (const auto& [file, bytes] : infos)
        writeFile(file, bytes);
    // G's writer is still moving its file in.
    const int held = ::open(QFile::encodeName(info + QStringLiteral("G.2.tif.trashinfo")).constData(), O_RDONLY);
    // The non-blocking flag makes the test fail at once, instead of hanging, if the lock cannot be
    // had.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    // The lock has to be held across this call; closing the descriptor afterwards releases it.
    RemoveTrashLeftovers(batch, {});
    ::close(held);

    EXPECT_EQ(EntriesBelow(path("xdg/Trash/info")),
              (QStringList{QStringLiteral("E.tif.trashinfo"), QStringLiteral("F.tif.trashinfo"),
                           QStringLiteral("G.2.tif.trashinfo"), QStringLiteral("notes.txt.trashinfo")}));
    // The recovery folder must be cleaned along with the home trash, since bills of this batch can
    // end up in either.
    EXPECT_EQ(EntriesBelow(path("回收站/info")), QStringList());
}

} // namespace billscan::test
