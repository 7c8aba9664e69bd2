/*
 * Checks how settings are kept in an INI file, from single keys up to a whole load and save,
 * together with number parsing and check box values. The file tests call the reading or writing
 * functions on data.ini and then inspect it through ReadProfileString or as raw text. LoadSettings
 * fills the optionals of LoadedSettings key by key and writes defaults back as it goes, so the
 * file matters after a load too; SaveSettings stores a SettingsSnapshot. A refused value shows as
 * a thrown Failure.
 */
#include "IniFile.h"
#include "NumberText.h"
#include "Settings.h"
#include "TestFolder.h"
#include "WriteLog.h"

#include <QFileInfo>

namespace billscan::test {

// Text goes to disk through EncodeNarrow and back through DecodeNarrow, so tests can use values
// such as 黑白 directly. Checks for an untouched file compare the bytes from readFile instead.
class IniTest : public ProgramFolderTest {
protected:
    QString ini() const { return path("data.ini"); }
    void writeIni(const QString& text) { writeFile(ini(), EncodeNarrow(text)); }
    QString iniText() const { return DecodeNarrow(readFile(ini())); }
};

TEST_F(IniTest, ProfileSemantics)
{
    // Case does not count, nor do spaces inside the brackets or around key and value. DPI stands
    // twice in the first section: the first one wins, so Scanner gives 300, not 400, and Other has
    // its own 100.
    writeIni(QStringLiteral("; comment\r\n[ scanner ]\r\n  dpi =  300  \r\nDPI=400\r\nQuoted=\"a b\"\r\n[Other]\r\nDPI=100\r\n"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("DPI")), QStringLiteral("300"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("OTHER"), QStringLiteral("dpi")), QStringLiteral("100"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("Quoted")), QStringLiteral("a b"));
    // A missing key and a missing file both read as empty text, without an error.
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("Missing")), QString());
    EXPECT_EQ(ReadProfileString(path("none.ini"), QStringLiteral("S"), QStringLiteral("K")), QString());

    // A long value is cut, not refused: 2000 characters go in and 1023 come out.
    writeIni(QStringLiteral("[S]\nK=") + QString(2000, u'x') + u'\n');
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("S"), QStringLiteral("K")).size(), 1023);
}

TEST_F(IniTest, WritesKeepEverythingElseAndRewriteInPlace)
{
    writeIni(QStringLiteral("; keep me\r\n[Scanner]\r\nScanType=黑白\r\nDPI=300\r\n\r\n[OCR_Area300]\r\nLeft=999\r\n"));
    WriteINI(ini(), QStringLiteral("scanner"), QStringLiteral("dpi"), QStringLiteral("150"));
    WriteINI(ini(), QStringLiteral("Scanner"), QStringLiteral("AutoIO"), QStringLiteral("1"));
    WriteINI(ini(), QStringLiteral("Splite"), QStringLiteral("PageNums"), QStringLiteral("2"));
    const QString eol = QString::fromLatin1(LineEnd());
    // A replaced key takes the caller's spelling, so DPI=300 becomes dpi=150 on its old line,
    // while the header stays [Scanner]. The new AutoIO goes under the last key of its section,
    // ahead of the blank line, and the new section Splite goes to the end. Untouched lines also
    // change from CRLF to LineEnd().
    EXPECT_EQ(iniText(), QStringLiteral("; keep me") + eol + "[Scanner]" + eol + "ScanType=黑白" + eol + "dpi=150" + eol
                             + "AutoIO=1" + eol + eol + "[OCR_Area300]" + eol + "Left=999" + eol + "[Splite]" + eol
                             + "PageNums=2" + eol);
}

TEST_F(IniTest, ReadOnlyFileIsNotWrittenAndDefaultsStillApply)
{
    writeIni(QStringLiteral("[Scanner]\nDPI=300\n"));
    QFile::setPermissions(ini(), QFile::ReadOwner | QFile::ReadUser);
    const QByteArray before = readFile(ini());
    // The default comes back even though it cannot be stored. ReadINI and WriteINI must also
    // return normally here, since an exception would fail the test.
    EXPECT_EQ(ReadINI(ini(), QStringLiteral("Scanner"), QStringLiteral("AutoIO"), QStringLiteral("1")), QStringLiteral("1"));
    WriteINI(ini(), QStringLiteral("Scanner"), QStringLiteral("DPI"), QStringLiteral("100"));
    EXPECT_EQ(readFile(ini()), before);
    QFile::setPermissions(ini(), QFile::ReadOwner | QFile::WriteOwner);
}

// A full disk while the new file is written leaves the old one whole, and
// no temporary file behind.
TEST_F(IniTest, FailedWriteLeavesTheOldFile)
{
    writeIni(QStringLiteral("[Scanner]\nDPI=300\n"));
    const QByteArray before = readFile(ini());
    {
        // The old text is 18 bytes, so the limit is 28: enough for the old content, too little for
        // 200 more characters. The inner block ends the limit before the checks run.
        FileSizeLimit full(before.size() + 10);
        EXPECT_FALSE(WriteProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("Note"), QString(200, u'x')));
    }
    EXPECT_EQ(readFile(ini()), before);
    EXPECT_EQ(QDir(path("")).entryList(QDir::Files | QDir::Hidden), QStringList{"data.ini"});
}

// A settings file that is a link (to a shared folder, say) stays a link; the
// file it points to gets the new text and keeps its permissions.
TEST_F(IniTest, WriteThroughALinkKeepsTheLinkAndThePermissions)
{
    writeFile(path("shared/data.ini"), "[Scanner]\nDPI=300\n");
    // Group read makes a new file with owner-only rights noticeable. The User flags repeat the
    // owner's because QFile::permissions reports the current user's rights as well, and the
    // comparison below is exact.
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser;
    ASSERT_TRUE(QFile::setPermissions(path("shared/data.ini"), permissions));
    ASSERT_TRUE(QFile::link(path("shared/data.ini"), ini()));

    WriteINI(ini(), QStringLiteral("Scanner"), QStringLiteral("DPI"), QStringLiteral("150"));

    // Renaming a new file over this path would replace the link itself, and the shared file would
    // keep 300.
    EXPECT_TRUE(QFileInfo(ini()).isSymLink());
    EXPECT_EQ(ReadProfileString(path("shared/data.ini"), QStringLiteral("Scanner"), QStringLiteral("DPI")),
              QStringLiteral("150"));
    EXPECT_EQ(QFile::permissions(path("shared/data.ini")), permissions);
}

TEST_F(IniTest, ReadIniWritesDefaultForMissingOrEmpty)
{
    // A key that is present but empty counts as missing. ReadINI returns the default and also
    // stores it, creating the section New when needed.
    writeIni(QStringLiteral("[Scanner]\nAutoIO=\n"));
    EXPECT_EQ(ReadINI(ini(), QStringLiteral("Scanner"), QStringLiteral("AutoIO"), QStringLiteral("1")), QStringLiteral("1"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("AutoIO")), QStringLiteral("1"));
    EXPECT_EQ(ReadINI(ini(), QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("New"), QStringLiteral("Key")), QStringLiteral("d"));
}

TEST(NumberTextTest, LeadingNumber)
{
    struct Case { const char16_t* text; int value; };
    // Spaces are skipped even between digits, so "1 2" is 12, and reading stops where the number
    // cannot go on, as at the lone e in "1e". Text with no leading number gives 0. Halves go to
    // the even neighbour: 2.5 gives 2, 3.5 gives 4.
    const Case cases[] = {
        {u"600px", 600}, {u"abc", 0}, {u"", 0}, {u"  12", 12}, {u"1 2", 12}, {u"-7x", -7}, {u"2.5", 2},
        {u"3.5", 4}, {u"-2.5", -2}, {u"1e3", 1000}, {u"1e", 1}, {u".6", 1}, {u"32767", 32767}, {u"-32768", -32768},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingNumber(QString::fromUtf16(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
    // One past the 16-bit maximum is refused, not wrapped or clamped. The second text would not
    // fit 64 bits either and must end in the same Failure.
    EXPECT_THROW(LeadingNumber(QStringLiteral("32768")), Failure);
    EXPECT_THROW(LeadingNumber(QStringLiteral("99999999999999999999")), Failure);
}

TEST(NumberTextTest, WholeNumber)
{
    struct Case { const char16_t* text; int value; };
    const Case cases[] = {{u" 1 ", 1}, {u"0", 0}, {u"2.5", 2}, {u"1.5", 2}, {u"-0.5", 0}, {u"+3", 3}, {u"1e1", 10}};
    for (const Case& c : cases)
        EXPECT_EQ(WholeNumber(QString::fromUtf16(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
    // The whole text must be a number here: LeadingNumber makes 12 of "1 2" and 0 of "abc", but
    // WholeNumber throws. 40000 is a number, yet above 32767.
    for (const char16_t* bad : {u"abc", u"1x", u"1 2", u"", u"40000"})
        EXPECT_THROW(WholeNumber(QString::fromUtf16(bad)), Failure) << QString::fromUtf16(bad).toStdString();
}

TEST_F(IniTest, FirstStartWritesEveryDefault)
{
    LoadedSettings s;
    // Nothing is written beforehand, so the values are the defaults, and the load itself has to
    // put them into the file read back below.
    LoadSettings(ini(), s);
    EXPECT_EQ(*s.scanType, QStringLiteral("彩色"));
    EXPECT_EQ(*s.dpi, QStringLiteral("200"));
    EXPECT_EQ(*s.showScanDlg, 1);
    EXPECT_EQ(*s.autoIO, 1);
    EXPECT_EQ(*s.commitFolder, DefaultCommitFolder());
    EXPECT_EQ(*s.pageNums, 1);
    EXPECT_EQ(*s.ocrLeft, 600);
    EXPECT_EQ(*s.ocrTop, 500);
    EXPECT_EQ(*s.ocrLeft300, 700);
    EXPECT_EQ(*s.ocrTop300, 600);
    EXPECT_EQ(*s.compression, 1);
    EXPECT_EQ(*s.outputType, 1);
    EXPECT_EQ(*s.dropBlankBack, 0);
    EXPECT_EQ(*s.searchablePdf, 0);
    const QString text = iniText();
    for (const char16_t* line : {u"ScanType=彩色", u"DPI=200", u"ShowScanDlg=1", u"AutoIO=1", u"PageNums=1", u"Left=600",
                                 u"Top=500", u"Left=700", u"Top=600", u"Compression=1", u"OutputType=1", u"[OCR_Area300]",
                                 u"DropBlankBack=0", u"SearchablePdf=0"})
        EXPECT_TRUE(text.contains(QString::fromUtf16(line))) << QString::fromUtf16(line).toStdString();
}

TEST_F(IniTest, ValuesAsTheControlsTakeThem)
{
    // 600px gives 600 and abc gives 0, as with LeadingNumber. PageNums=3 and OutputType=7 load as
    // 2 instead of failing, and Compression=0 must not be mistaken for missing and become the
    // default 1.
    writeIni(QStringLiteral("[Splite]\nPageNums=3\n[OCR_Area]\nLeft=600px\nTop=abc\n[Scanner]\nOutputType=7\nCompression=0\n"));
    LoadedSettings s;
    LoadSettings(ini(), s);
    EXPECT_EQ(*s.pageNums, 2);
    EXPECT_EQ(*s.ocrLeft, 600);
    EXPECT_EQ(*s.ocrTop, 0);
    EXPECT_EQ(*s.outputType, 2);
    EXPECT_EQ(*s.compression, 0);
}

// The file keeps a ticked box as 1 and a greyed one as 2, the other way
// round from Qt's states.
TEST(CheckBoxValueTest, GreyedAndTickedAreNotQtsOrder)
{
    // Qt numbers PartiallyChecked 1 and Checked 2, so a plain cast would swap the two.
    const std::pair<int, Qt::CheckState> cases[] = {{0, Qt::Unchecked}, {1, Qt::Checked}, {2, Qt::PartiallyChecked}};
    for (const auto& [value, state] : cases) {
        EXPECT_EQ(CheckStateFromValue(value), state) << value;
        EXPECT_EQ(ValueFromCheckState(state), value) << value;
    }
    EXPECT_EQ(CheckStateFromValue(7), Qt::Unchecked);
}

// 0 to 2 as they always were, 3 the OFD; anything else is JPG. Each is
// written back as it was chosen.
TEST_F(IniTest, OutputTypeReadAndWrittenBack)
{
    const std::pair<const char*, int> cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 2}, {"-1", 2}};
    for (const auto& [text, option] : cases) {
        SCOPED_TRACE(text);
        writeIni(QStringLiteral("[Scanner]\nOutputType=") + QLatin1String(text) + u'\n');
        LoadedSettings l;
        LoadSettings(ini(), l);
        EXPECT_EQ(*l.outputType, option);
        // The snapshot takes the option as loaded, so a 4 or -1 in the file does not survive: it
        // is saved as 2.
        SettingsSnapshot s;
        s.outputType = option;
        SaveSettings(ini(), s);
        EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("OutputType")), QString::number(option));
    }
}

TEST_F(IniTest, BadValueStopsLoadingAtItsKey)
{
    // 600 is a number but is refused as a DPI. ScanType is loaded before it and keeps its value;
    // ShowScanDlg and the commit folder come later, so not even their defaults are filled in.
    writeIni(QStringLiteral("[Scanner]\nDPI=600\n"));
    LoadedSettings s;
    EXPECT_THROW(LoadSettings(ini(), s), Failure);
    EXPECT_TRUE(s.scanType.has_value());
    EXPECT_FALSE(s.dpi.has_value());
    EXPECT_FALSE(s.commitFolder.has_value());
    EXPECT_FALSE(iniText().contains(QStringLiteral("ShowScanDlg"))) << "keys after the bad one are not read";

    writeIni(QStringLiteral("[Scanner]\nShowScanDlg=3\n"));
    LoadedSettings s2;
    EXPECT_THROW(LoadSettings(ini(), s2), Failure);
    EXPECT_FALSE(s2.showScanDlg.has_value());
}

// "去除空白背面" and "可搜索PDF" are kept in [Scanner] as DropBlankBack and
// SearchablePdf, 1 ticked and 0 not; each is on only for a 1, and a value that
// is no number stops the load as any other (the box then stays as it was).
TEST_F(IniTest, OnOffBoxesAreStoredAsZeroOrOne)
{
    // Pointers to members let one loop check both boxes, each through its own pair of fields.
    struct Key {
        const char16_t* name;
        int SettingsSnapshot::*saved;
        std::optional<int> LoadedSettings::*loaded;
    };
    for (const Key& key : {Key{u"DropBlankBack", &SettingsSnapshot::dropBlankBack, &LoadedSettings::dropBlankBack},
                           Key{u"SearchablePdf", &SettingsSnapshot::searchablePdf, &LoadedSettings::searchablePdf}}) {
        const QString name = QString::fromUtf16(key.name);
        SCOPED_TRACE(name.toStdString());
        for (const int ticked : {1, 0}) {
            SettingsSnapshot s;
            s.*key.saved = ticked;
            SaveSettings(ini(), s);
            EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), name), QString::number(ticked));
            LoadedSettings l;
            LoadSettings(ini(), l);
            EXPECT_EQ(*(l.*key.loaded), ticked);
        }
        struct Case {
            const char* text;
            std::optional<int> value;
        };
        // Empty text counts as missing and gives the default 0, while 2 and -1 are numbers that
        // are simply not 1. No expected value means the load must throw.
        for (const Case& c : {Case{" 1 ", 1}, Case{"2", 0}, Case{"-1", 0}, Case{"", 0}, Case{"yes", std::nullopt}}) {
            SCOPED_TRACE(c.text);
            writeIni(QStringLiteral("[Scanner]\n") + name + u'=' + QString::fromUtf8(c.text) + u'\n');
            LoadedSettings l;
            if (!c.value) {
                EXPECT_THROW(LoadSettings(ini(), l), Failure);
                EXPECT_FALSE((l.*key.loaded).has_value());
                continue;
            }
            LoadSettings(ini(), l);
            EXPECT_EQ(l.*key.loaded, c.value);
        }
    }
}

TEST_F(IniTest, SaveWritesControlsAndKeepsOcrArea300)
{
    // SaveSettings leaves this section alone although LoadSettings reads it. Numbers unlike the
    // defaults 700 and 600 would make an overwrite visible.
    writeIni(QStringLiteral("[OCR_Area300]\nLeft=1234\nTop=55\n"));
    SettingsSnapshot s;   // nothing selected, as after a failed load
    SaveSettings(ini(), s);
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("ScanType")), QString());
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("Compression")), QStringLiteral("1"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Scanner"), QStringLiteral("OutputType")), QStringLiteral("2"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("Splite"), QStringLiteral("PageNums")), QStringLiteral("0"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("OCR_Area300"), QStringLiteral("Left")), QStringLiteral("1234"));
    EXPECT_EQ(ReadProfileString(ini(), QStringLiteral("OCR_Area300"), QStringLiteral("Top")), QStringLiteral("55"));

    // The next start takes the empty texts as missing and the rest as written.
    LoadedSettings l;
    LoadSettings(ini(), l);
    EXPECT_EQ(*l.scanType, QStringLiteral("彩色"));
    // PageNums was saved as 0 and loads as 2, just as a 3 does in ValuesAsTheControlsTakeThem.
    EXPECT_EQ(*l.pageNums, 2);
    EXPECT_EQ(*l.outputType, 2);
    EXPECT_EQ(*l.ocrLeft300, 1234);
}

} // namespace billscan::test
