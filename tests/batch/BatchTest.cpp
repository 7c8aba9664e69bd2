#include "BatchFolder.h"
#include "BatchLock.h"
#include "BillListModel.h"
#include "TestFolder.h"

#include "WriteLog.h"

#include <QDateTime>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace billscan::test {

using BatchTest = ProgramFolderTest;

TEST_F(BatchTest, ListingByEndingSizeAndOrder)
{
    writeFile(path("B/a.tif"), QByteArray(1023, 'x'));
    writeFile(path("B/b.fs"), QByteArray(1024, 'x'));
    writeFile(path("B/c.TIF"), "x");
    writeFile(path("B/d.tiff"), "x");
    writeFile(path("B/e.jpg"), "x");
    writeFile(path("B/Z.tif"), QByteArray(1048575, 'x'));
    writeFile(path("B/y.tif"), "x");
    QDir().mkpath(path("B/sub.tif"));
    const BatchListing l = ListBatchFolder(path("B"));
    ASSERT_EQ(l.recognised.size(), 3u);
    EXPECT_EQ(l.recognised[0].text, QStringLiteral("a"));
    EXPECT_EQ(l.recognised[0].sizeKB, 0);
    EXPECT_EQ(l.recognised[1].text, QStringLiteral("y"));
    EXPECT_EQ(l.recognised[2].text, QStringLiteral("Z"));
    EXPECT_EQ(l.recognised[2].sizeKB, 1023);
    ASSERT_EQ(l.unrecognised.size(), 1u);
    EXPECT_EQ(l.unrecognised[0].text, QStringLiteral("b"));
    EXPECT_EQ(l.unrecognised[0].sizeKB, 1);
    EXPECT_THROW(ListBatchFolder(path("missing")), std::runtime_error);
}

// Bill numbers sort as people read them: numbers by their value, the rest
// without regard to case.
TEST_F(BatchTest, NumbersSortByTheirValue)
{
    const QStringList names = {"100000", "1001", "a10", "A9", "07", "7", "8002", "b", "x-2", "x-10", "99"};
    for (const QString& n : names)
        writeFile(path("B/") + n + QStringLiteral(".tif"), "x");
    QStringList listed;
    for (const BillRow& r : ListBatchFolder(path("B")).recognised)
        listed << r.text;
    EXPECT_EQ(listed, (QStringList{"7", "07", "99", "1001", "8002", "100000", "A9", "a10", "b", "x-2", "x-10"}));
}

TEST_F(BatchTest, LeftoverTemporaryFilesAreRemoved)
{
    writeFile(path("B/.~billscan-00aa.part"), "half a bill");
    writeFile(path("B/a.tif"), "x");
    const BatchListing l = ListBatchFolder(path("B"));
    EXPECT_EQ(l.leftoverTemps.size(), 1);
    RemoveLeftoverTemps(l);
    EXPECT_FALSE(QFileInfo::exists(path("B/.~billscan-00aa.part")));
    EXPECT_TRUE(QFileInfo::exists(path("B/a.tif")));
}

// Where the window and the command line start: a batch folder that is not
// there yet is made (a first start, a folder given on the command line), and
// what a killed save left is gone before anything is listed.
TEST_F(BatchTest, PreparedBatchFolderIsMadeAndCleared)
{
    const QString batch = BatchFolderIn(path("new/program"));
    EXPECT_EQ(batch, path("new/program/Batchs"));
    BatchListing l = PrepareBatchFolder(batch);
    EXPECT_TRUE(QFileInfo(batch).isDir());
    EXPECT_TRUE(l.recognised.empty() && l.unrecognised.empty());

    writeFile(batch + QStringLiteral("/.~billscan-00aa.part"), "half a bill");
    writeFile(batch + QStringLiteral("/a.tif"), "x");
    l = PrepareBatchFolder(batch);
    ASSERT_EQ(l.recognised.size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(batch + QStringLiteral("/.~billscan-00aa.part")));
}

// What a kill in the middle of a move to the trash left behind is finished
// at the next listing: the hidden folders of earlier versions go (a second
// name of a bill still in the batch is dropped, the only copy of an older
// bill goes to the trash as that bill), and so does a half-written
// .trashinfo; every bill is then in the batch or in the trash, once.
TEST_F(BatchTest, LeftoversOfKilledTrashMovesAreFinished)
{
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
    writeFile(path("B/A.tif"), "bill A");
    QDir().mkpath(path("B/.~billscan-trash-00ff00ff00ff00ff"));
    ASSERT_EQ(::link(QFile::encodeName(path("B/A.tif")).constData(),
                     QFile::encodeName(path("B/.~billscan-trash-00ff00ff00ff00ff/A.tif")).constData()),
              0);
    writeFile(path("B/B.tif"), "the newer scan of B");
    writeFile(path("B/.~billscan-trash-11ee11ee11ee11ee/B.tif"), "the older scan of B");
    QDir().mkpath(path("B/.~billscan-trash-22dd22dd22dd22dd"));
    writeFile(path("xdg/Trash/info/C.tif.trashinfo"), "");

    const BatchListing l = ListBatchFolder(path("B"));
    ASSERT_EQ(l.recognised.size(), 2u);
    EXPECT_EQ(l.oldTrashLinkFolders.size(), 3);
    RemoveLeftoverTemps(l);

    EXPECT_EQ(EntriesBelow(path("B")), (QStringList{QStringLiteral("A.tif"), QStringLiteral("B.tif")}));
    EXPECT_EQ(readFile(path("B/A.tif")), "bill A");
    EXPECT_EQ(readFile(path("B/B.tif")), "the newer scan of B");
    EXPECT_EQ(EntriesBelow(path("xdg/Trash")),
              (QStringList{QStringLiteral("files/"), QStringLiteral("files/B.tif"), QStringLiteral("info/"),
                           QStringLiteral("info/B.tif.trashinfo")}));
    EXPECT_EQ(readFile(path("xdg/Trash/files/B.tif")), "the older scan of B");
    EXPECT_TRUE(readFile(path("xdg/Trash/info/B.tif.trashinfo"))
                    .contains("\nPath=" + QFile::encodeName(path("B/B.tif")).toPercentEncoding("/") + '\n'));
}

// A name that is not valid in the file system's encoding cannot be named
// again from its row text: it is listed as unrecognised (never exported) and
// logged, and the other bills are listed as usual.
TEST_F(BatchTest, UndecodableNamesAreListedAsUnrecognised)
{
    writeFile(path("B/good.tif"), "x");
    const QByteArray odd = QFile::encodeName(path("B/")) + "\xff\xfe" "12.tif";
    {
        const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const BatchListing l = ListBatchFolder(path("B"));
    ASSERT_EQ(l.recognised.size(), 1u);
    EXPECT_EQ(l.recognised[0].text, QStringLiteral("good"));
    ASSERT_EQ(l.unrecognised.size(), 1u);
    EXPECT_EQ(l.undecodableNames.size(), 1);
    EXPECT_TRUE(DecodeNarrow(readFile(DailyLogFile(QDateTime::currentDateTime()))).contains(QStringLiteral("文件名编码无效")));
}

// The window rebuilds its lists when the folder no longer lists what they
// show: a bill added, gone or renamed, not a size changed by a rewrite.
TEST(BillListModelTest, ShowsTheSameBillsByNameAndOrder)
{
    BillListModel list(QStringLiteral("单号"));
    list.setRows({{QStringLiteral("A1"), 10}, {QStringLiteral("A2"), 20}});
    EXPECT_EQ(list.texts(), (std::vector<QString>{QStringLiteral("A1"), QStringLiteral("A2")}));
    EXPECT_TRUE(list.showsSameBills({{QStringLiteral("A1"), 11}, {QStringLiteral("A2"), 0}}));
    EXPECT_FALSE(list.showsSameBills({{QStringLiteral("A1"), 10}}));
    EXPECT_FALSE(list.showsSameBills({{QStringLiteral("A1"), 10}, {QStringLiteral("A2"), 20}, {QStringLiteral("A3"), 1}}));
    EXPECT_FALSE(list.showsSameBills({{QStringLiteral("A2"), 20}, {QStringLiteral("A1"), 10}}));
    EXPECT_FALSE(list.showsSameBills({{QStringLiteral("A1"), 10}, {QStringLiteral("a2"), 20}}));
    list.clear();
    EXPECT_TRUE(list.showsSameBills({}));
}

TEST(BatchNamesTest, PathsAndUnrecognisedNames)
{
    EXPECT_EQ(BillFilePath(QStringLiteral("/p/Batchs"), 0, QStringLiteral("A123")), QStringLiteral("/p/Batchs/A123.tif"));
    EXPECT_EQ(BillFilePath(QStringLiteral("/p/Batchs"), 1, QStringLiteral("未识别1")), QStringLiteral("/p/Batchs/未识别1.fs"));
    const QDateTime t(QDate(2024, 5, 13), QTime(14, 3, 7));
    EXPECT_EQ(UnrecognizedName(t, 0), QStringLiteral("未识别1314030700.fs"));
    EXPECT_EQ(UnrecognizedName(t, 7), QStringLiteral("未识别1314030707.fs"));
    EXPECT_EQ(UnrecognizedName(t, 123), QStringLiteral("未识别13140307123.fs"));
}

} // namespace billscan::test

namespace billscan::test {

// One writer per batch: a second one is refused after a short wait, the lock
// goes with its holder (a killed writer leaves none), and its file lies
// beside the batch folder, never among the bills.
TEST_F(BatchTest, OneWriterAtATime)
{
    const QString batch = path("Batchs");
    {
        BatchLock first(batch);
        ASSERT_TRUE(first.locked()) << first.refusal().what();
        BatchLock second(batch, std::chrono::milliseconds(100));
        EXPECT_FALSE(second.locked());
        EXPECT_TRUE(second.refusal().description().startsWith(QStringLiteral("单据目录正在被另一个程序使用")));
        EXPECT_FALSE(QFileInfo::exists(batch)) << "the lock makes no batch folder";
    }
    EXPECT_TRUE(BatchLock(batch, std::chrono::milliseconds(0)).locked()) << "released with its holder";

    // Held by a process that is then killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        BatchLock held(batch, std::chrono::milliseconds(0));
        const char c = held.locked() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(BatchLock(batch, std::chrono::milliseconds(100)).locked()) << "held by the other process";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(BatchLock(batch, std::chrono::milliseconds(0)).locked()) << "a killed writer leaves no lock";
}

} // namespace billscan::test
