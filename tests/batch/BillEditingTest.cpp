/*
 * Checks how the bills of a batch are renumbered and deleted: each test writes small files, calls
 * RenumberBill, DeleteBill or DeleteAllBills, and compares what the folder then holds, names and
 * bytes, with what should be left. List 0 stands for recognised bills, kept as .tif, and list 1
 * for unrecognised ones, kept as .fs; a row is the file's name without its extension. The renumber
 * tests put a RecordingPrompter in place first, which supplies the answers and keeps the messages.
 * SetUp points the trash into the test's own folder, so it has to run before a delete.
 */
#include "BillEditing.h"
#include "TestFolder.h"
#include "Trash.h"

#include <QFileInfo>

#include <sys/stat.h>

#include <map>

namespace billscan::test {

namespace {

using Files = std::map<QString, QByteArray>;

// The batch folder's files and their bytes; temporary files of a half-done
// move would show up here too.
Files FolderFiles(const QString& folder)
{
    // Stays empty for a folder that does not exist, since entryList then finds nothing; trash()
    // can therefore be compared with Files() even when no trash was ever made.
    Files files;
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::ReadOnly);
        files[name] = f.readAll();
    }
    return files;
}

} // namespace

class BillEditingTest : public ProgramFolderTest {
protected:
    void SetUp() override
    {
        ProgramFolderTest::SetUp();
        // The trash of this test, not the machine's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
        QDir().mkpath(gBatchFolder);
    }
    // Adds to what the folder holds and clears nothing; a test that needs a fresh folder empties
    // it first, as RenumberRules does.
    void setFiles(const Files& files)
    {
        for (const auto& [name, bytes] : files)
            writeFile(gBatchFolder + u'/' + name, bytes);
    }
    // Reads the bills in the home trash that SetUp chose. Their .trashinfo records lie apart, in
    // the info folder beside it, and need a check of their own.
    Files trash() const { return FolderFiles(path("xdg/Trash/files")); }
};

// One renumber: the folder before, the call's arguments, the answer, and the result, folder and
// message expected. A refused, unchanged, cancelled or failed case repeats its before files in
// after, as nothing may move.
struct RenumberCase {
    const char* what;
    Files before;
    int list;
    // No value means that no row is selected, which is not the same as a row whose file is gone.
    std::optional<QString> row;
    QString typed;
    MessageAnswer answer;   // to the confirmation, if it is asked
    RenumberResult result;
    Files after;
    // Only a part of the text is needed for a match; left empty, the text is not checked.
    QString lastMessage;    // the question when it was the last thing shown
};

const QString kFs = QStringLiteral("未识别1314030700");
const QString kE = QStringLiteral("\u00e9");                 // é as one code point
// Compared as plain strings the two forms differ, so the case using them passes only if the
// renumber sees them as one number.
const QString kEDecomposed = QStringLiteral("e\u0301");      // é as e + accent

TEST_F(BillEditingTest, RenumberRules)
{
    // Different bytes for each bill show which file ended up under a name: 888.tif must hold F,
    // the bytes of the former .fs file, and not A.
    const QByteArray A = "bill A pages", F = "unrecognised pages", B = "bill B pages";
    const MessageAnswer yes = MessageAnswer::Yes;
    const std::vector<RenumberCase> cases = {
        {"number typed as spaces, no bill selected", {{"a.tif", A}}, 1, std::nullopt, QStringLiteral("   "), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("请录入新单号，然后再按【确定】！")},
        {"no recognised bill selected", {{"a.tif", A}}, 0, std::nullopt, QStringLiteral("9"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("请选择已识别的单据，然后再修改单号！")},
        {"no unrecognised bill selected", {{"a.tif", A}}, 1, std::nullopt, QStringLiteral("9"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("请选择未识别的单据，然后再修改单号！")},
        {"a slash would leave the folder", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("../x"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("单号【../x】不能用作文件名：不能含有字符 /。请重新录入单号！")},
        {"a backslash", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("x\\y"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("不能含有字符 \\。")},
        {"a device name", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("Com1"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("不能是 Windows 的设备名")},
        {"a trailing space", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("9 "), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("单号【9␣】不能用作文件名：不能以空格结尾。")},
        {"too long with its extension", {{"a.tif", A}}, 0, QStringLiteral("a"), QString(198, u'9'), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("最长200字节，这个单号有202字节")},
        {"another bill has the number in another case", {{"a.tif", A}, {"B.tif", B}}, 0, QStringLiteral("a"),
         QStringLiteral("b"), yes, RenumberResult::Refused, {{"a.tif", A}, {"B.tif", B}},
         QStringLiteral("单号【b】已被单据文件“B.tif”使用（不区分大小写），不能改为这个单号！请录入其他单号。")},
        {"an unrecognised bill given a number another bill has",
         {{kFs + ".fs", F}, {"B.tif", B}}, 1, kFs, QStringLiteral("B"), yes, RenumberResult::Refused,
         {{kFs + ".fs", F}, {"B.tif", B}}, QStringLiteral("“B.tif”")},
        {"own number", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("a"), yes, RenumberResult::Unchanged,
         {{"a.tif", A}}, QStringLiteral("是否将已识别列表中单据【a】 修改为新单号【a】？")},
        {"own number in another Unicode form", {{kE + ".tif", A}}, 0, kE, kEDecomposed, yes,
         RenumberResult::Unchanged, {{kE + ".tif", A}}, {}},
        {"a change of case only renames", {{"abc.tif", A}, {"x.fs", F}}, 0, QStringLiteral("abc"),
         QStringLiteral("ABC"), yes, RenumberResult::Renamed, {{"ABC.tif", A}, {"x.fs", F}}, {}},
        {"888 turns the .fs file into 888.tif", {{kFs + ".fs", F}, {"a.tif", A}}, 1, kFs, QStringLiteral("888"), yes,
         RenumberResult::Renamed, {{"888.tif", F}, {"a.tif", A}},
         QStringLiteral("是否将未识别列表中单据【") + kFs + QStringLiteral("】 修改为新单号【888】？")},
        {"a leading space is refused, not trimmed", {{"a.tif", A}}, 0, QStringLiteral("a"),
         QStringLiteral(" 7"), yes, RenumberResult::Refused, {{"a.tif", A}},
         QStringLiteral("单号【␣7】不能用作文件名：不能以空格开头。")},
        {"an invisible character", {{"a.tif", A}}, 0, QStringLiteral("a"), QStringLiteral("9\u200b1"), yes,
         RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("第2个字符是看不见的控制字符（U+200b）")},
        {"70 Chinese characters are 210 bytes", {{"a.tif", A}}, 0, QStringLiteral("a"), QString(70, QChar(0x5355)),
         yes, RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("这个单号有210字节（一个汉字占3字节）")},
        {"a leading dot would hide the bill", {{"a.tif", A}}, 0, QStringLiteral("a"),
         QStringLiteral(".7"), yes, RenumberResult::Refused, {{"a.tif", A}}, QStringLiteral("不能以点开头")},
        {"No leaves everything untouched", {{kFs + ".fs", F}, {"a.tif", A}}, 1, kFs, QStringLiteral("888"),
         MessageAnswer::No, RenumberResult::Cancelled, {{kFs + ".fs", F}, {"a.tif", A}}, {}},
        {"the bill's file is gone", {{"b.tif", B}}, 0, QStringLiteral("a"), QStringLiteral("c"), yes,
         RenumberResult::Failed, {{"b.tif", B}}, QStringLiteral("修改单号失败！")},
    };
    for (const RenumberCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one folder, so the last one's files must go first: the 888.tif of one
        // case would otherwise turn up in the next comparison.
        QDir(gBatchFolder).removeRecursively();
        QDir().mkpath(gBatchFolder);
        setFiles(c.before);
        // RenumberBill is not handed the prompter, so it must exist before the call. A new one for
        // each case starts without messages, which the checks on the first and last message need.
        RecordingPrompter prompter;
        prompter.answers = {c.answer};
        EXPECT_EQ(RenumberBill(gBatchFolder, c.list, c.row, c.typed), c.result);
        // Comparing the whole folder also catches a file left under the old name or a temporary
        // one, not just a missing result.
        EXPECT_EQ(FolderFiles(gBatchFolder), c.after);
        // Stops here if nothing was shown, because back() and front() below need at least one
        // message.
        ASSERT_FALSE(prompter.messages.empty());
        const Message& last = prompter.messages.back();
        if (!c.lastMessage.isEmpty()) {
            EXPECT_TRUE(last.text.contains(c.lastMessage)) << last.text.toStdString();
        }
        EXPECT_EQ(last.title, QStringLiteral("提醒"));
        // A refusal comes before the question: nothing is asked that could not be done.
        const bool asked = std::any_of(prompter.messages.begin(), prompter.messages.end(),
                                       [](const Message& m) { return m.buttons == MessageButtons::YesNo; });
        // Unchanged, Cancelled and Failed also count as asked: even a bill's own number is put to
        // the user before the result is known.
        EXPECT_EQ(asked, c.result != RenumberResult::Refused);
        // The Part's own notices inform; a number refused warns.
        if (c.result == RenumberResult::Refused) {
            // The first three cases, with no number or no row, show texts without 单号【 and so
            // expect Information; a refused number is quoted, as in 单号【9␣】, and expects Warning.
            EXPECT_EQ(last.icon, last.text.contains(QStringLiteral("单号【")) ? MessageIcon::Warning
                                                                              : MessageIcon::Information);
        }
        if (c.result == RenumberResult::Failed) {
            // A failed rename shows two messages, the question first and this one last.
            EXPECT_EQ(last.icon, MessageIcon::Critical);
        }
        if (asked) {
            // Looking at the first message also makes sure that no notice comes before the
            // question.
            EXPECT_EQ(prompter.messages.front().icon, MessageIcon::None);
        }
    }
}

// A renumber is one rename in the folder, not a copy and a delete: the bill
// keeps its file (a kill between a copy and a delete left two bills).
TEST_F(BillEditingTest, RenumberRenamesTheFileItself)
{
    setFiles({{"a.tif", "bill"}});
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(gBatchFolder + QStringLiteral("/a.tif")).constData(), &before), 0);
    RecordingPrompter prompter;
    prompter.answers = {MessageAnswer::Yes};
    ASSERT_EQ(RenumberBill(gBatchFolder, 0, QStringLiteral("a"), QStringLiteral("b")), RenumberResult::Renamed);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(gBatchFolder + QStringLiteral("/b.tif")).constData(), &after), 0);
    // A rename keeps the inode. A copy made while the old file still exists must get another one,
    // so this tells the two apart where the names and bytes could not.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(FolderFiles(gBatchFolder), (Files{{"b.tif", "bill"}}));
}

TEST_F(BillEditingTest, DeletedBillsGoToTheTrash)
{
    setFiles({{"a.tif", "A"}, {"b.tif", "B"}, {"x.fs", "X"}, {"y.fs", "Y"}});

    EXPECT_TRUE(DeleteBill(gBatchFolder, 0, QStringLiteral("a")));
    EXPECT_FALSE(DeleteBill(gBatchFolder, 0, QStringLiteral("a"))) << "a row whose file is gone";
    EXPECT_EQ(FolderFiles(gBatchFolder), (Files{{"b.tif", "B"}, {"x.fs", "X"}, {"y.fs", "Y"}}));

    // Deleting all of the unrecognised list leaves the recognised bills.
    EXPECT_EQ(DeleteAllBills(gBatchFolder, 1, {QStringLiteral("x"), QStringLiteral("gone"), QStringLiteral("y")}), 2);
    // Of the three rows, gone has no file: it is left out of the count of 2 and does not keep y,
    // which comes after it, from being deleted.
    EXPECT_EQ(FolderFiles(gBatchFolder), (Files{{"b.tif", "B"}}));
    // The second delete of a, which failed, must not have added another entry.
    EXPECT_EQ(trash(), (Files{{"a.tif", "A"}, {"x.fs", "X"}, {"y.fs", "Y"}}));
}

// On a full disk no .trashinfo can be written: the delete fails and the
// bill stays, and the trash holds no empty .trashinfo.
TEST_F(BillEditingTest, DeleteOnAFullDiskKeepsTheBill)
{
    setFiles({{"a.tif", "A"}});
    // Starts as true so that the check below can pass only through the result of DeleteBill.
    bool deleted = true;
    {
        // The bill is a single byte and would fit the limit; the .trashinfo does not, as its first
        // line, [Trash Info], is already longer than 10. The block lifts the limit again before
        // the checks run.
        FileSizeLimit full(10);
        deleted = DeleteBill(gBatchFolder, 0, QStringLiteral("a"));
    }
    EXPECT_FALSE(deleted);
    EXPECT_EQ(FolderFiles(gBatchFolder), (Files{{"a.tif", "A"}}));
    EXPECT_EQ(EntriesBelow(path("xdg/Trash/info")), QStringList());
    EXPECT_EQ(trash(), Files());
}

// Without a home trash (its data folder is a file) a deleted bill goes to
// another trash of its disk; nothing is made in the working directory.
TEST_F(BillEditingTest, DeleteWithoutAHomeTrashMakesNothingInTheWorkingDirectory)
{
    writeFile(path("xdgfile"), "not a folder");
    // Replaces the folder set in SetUp. No Trash folder can be made below a plain file, so the
    // home trash is out of reach.
    ScopedEnv dataHome("XDG_DATA_HOME", QFile::encodeName(path("xdgfile")));
    ScopedWorkingFolder cwd(path("cwd"));
    setFiles({{"a.tif", "A"}});
    EXPECT_TRUE(DeleteBill(gBatchFolder, 0, QStringLiteral("a")));
    // A trash path that had become relative would have been created here.
    EXPECT_EQ(EntriesBelow(path("cwd")), QStringList());
    int copies = 0;
    for (const TrashFolder& folder : TrashFoldersFor(gBatchFolder))
        copies += FolderFiles(folder.path + QStringLiteral("/files")) == Files{{"a.tif", "A"}};
    // Exactly one: 0 would mean the bill was lost, 2 that it was put in two trashes. A trash
    // counts only if this bill is all it holds.
    EXPECT_EQ(copies, 1);
}

} // namespace billscan::test
