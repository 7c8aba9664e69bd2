/*
 * Moves the program's options between the profile file and plain structures, checking and
 * normalising them on the way. Loading fetches each value as text, with a default for a missing or
 * empty one, converts it and assigns it at once, so an exception part way leaves the earlier
 * fields set and the later ones unset. Saving takes a snapshot and writes key by key, folding
 * option indexes that are out of range into ones loading accepts. The check box conversions
 * translate between the stored numbers and Qt's states.
 */
#include "Settings.h"

#include "IniFile.h"
#include "NumberText.h"
#include "PathUtil.h"

#include <QStandardPaths>

namespace billscan {

namespace {

const QString kScanner = QStringLiteral("Scanner");
const QString kSplite = QStringLiteral("Splite");
const QString kOcrArea = QStringLiteral("OCR_Area");
const QString kOcrArea300 = QStringLiteral("OCR_Area300");

// The match is exact, so a resolution of "0200" is refused although its number is in the list.
QString ListItem(const QStringList& items, const QString& value)
{
    if (!items.contains(value))
        throw Failure(QStringLiteral("Invalid property value"));
    return value;
}

int CheckState(const QString& text)
{
    // The range is tested after rounding: "1.5" becomes 2 and is accepted, "3" is refused.
    const int v = WholeNumber(text);
    if (v < 0 || v > 2)
        throw Failure(QStringLiteral("Invalid property value"));
    return v;
}

} // namespace

QString DefaultCommitFolder()
{
#ifdef _WIN32
    return QStringLiteral("D:\\");
#else
    // Qt returns an empty string when it cannot determine the location; the home folder then
    // stands in.
    QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return PathAddSlash(docs);
#endif
}

void LoadSettings(const QString& ini, LoadedSettings& out, bool writeDefaults)
{
    // This local name hides the function of the same name, so the calls below all obey
    // writeDefaults; the qualified call inside reaches the real one. The first parameter is unused
    // because ini is captured.
    const auto ReadINI = [&ini, writeDefaults](const QString&, const QString& section, const QString& key,
                                                const QString& defaultValue) {
        if (writeDefaults)
            return billscan::ReadINI(ini, section, key, defaultValue);
        const QString value = ReadProfileString(ini, section, key);
        return value.isEmpty() ? defaultValue : value;
    };
    // The order of the reads is part of the behaviour: a bad DPI, for example, leaves scanType set
    // and everything from dpi on unset.
    out.scanType = ListItem(kScanTypeItems, ReadINI(ini, kScanner, QStringLiteral("ScanType"), QStringLiteral("彩色")));
    out.dpi = ListItem(kDpiItems, ReadINI(ini, kScanner, QStringLiteral("DPI"), QStringLiteral("200")));
    out.showScanDlg = CheckState(ReadINI(ini, kScanner, QStringLiteral("ShowScanDlg"), QStringLiteral("1")));
    out.autoIO = CheckState(ReadINI(ini, kScanner, QStringLiteral("AutoIO"), QStringLiteral("1")));
    out.commitFolder = ReadINI(ini, kScanner, QStringLiteral("CommitFolder"), DefaultCommitFolder());
    // The lenient reading takes "2 pages" as 2 and "abc" as 0, which the next line turns into 2. A
    // number beyond 16 bits, such as 40000, still throws.
    const std::int16_t pages = LeadingNumber(ReadINI(ini, kSplite, QStringLiteral("PageNums"), QStringLiteral("1")));
    out.pageNums = pages == 1 ? 1 : 2;
    out.ocrLeft = LeadingNumber(ReadINI(ini, kOcrArea, QStringLiteral("Left"), QStringLiteral("600")));
    out.ocrTop = LeadingNumber(ReadINI(ini, kOcrArea, QStringLiteral("Top"), QStringLiteral("500")));
    out.ocrLeft300 = LeadingNumber(ReadINI(ini, kOcrArea300, QStringLiteral("Left"), QStringLiteral("700")));
    out.ocrTop300 = LeadingNumber(ReadINI(ini, kOcrArea300, QStringLiteral("Top"), QStringLiteral("600")));
    // Text that is not a number throws here, while any other number in range than 0 counts as 1.
    out.compression = WholeNumber(ReadINI(ini, kScanner, QStringLiteral("Compression"), QStringLiteral("1"))) == 0 ? 0 : 1;
    // Numbers without an option, such as 4 or -1, end up as 2.
    const int output = WholeNumber(ReadINI(ini, kScanner, QStringLiteral("OutputType"), QStringLiteral("1")));
    // 3, the OFD, is an option the window added after the first three.
    out.outputType = output == 0 || output == 1 || output == 3 ? output : 2;
    // Pages are left out only when it clearly says so.
    out.dropBlankBack = WholeNumber(ReadINI(ini, kScanner, QStringLiteral("DropBlankBack"), QStringLiteral("0"))) == 1 ? 1 : 0;
    // Recognition costs time: only on when it clearly says so.
    out.searchablePdf = WholeNumber(ReadINI(ini, kScanner, QStringLiteral("SearchablePdf"), QStringLiteral("0"))) == 1 ? 1 : 0;
}

// Nothing is written to the OCR_Area300 section, as the snapshot has no values for it.
void SaveSettings(const QString& ini, const SettingsSnapshot& s)
{
    // An empty scanType is read back as a missing value, so the next load uses the default.
    WriteINI(ini, kScanner, QStringLiteral("ScanType"), s.scanType);
    WriteINI(ini, kScanner, QStringLiteral("DPI"), s.dpi);
    WriteINI(ini, kScanner, QStringLiteral("ShowScanDlg"), QString::number(s.showScanDlg));
    WriteINI(ini, kScanner, QStringLiteral("AutoIO"), QString::number(s.autoIO));
    // With no option selected (-1) this stores 1, and OutputType below stores 2.
    WriteINI(ini, kScanner, QStringLiteral("Compression"), s.compression == 0 ? QStringLiteral("0") : QStringLiteral("1"));
    WriteINI(ini, kScanner, QStringLiteral("CommitFolder"), s.commitFolder);
    WriteINI(ini, kScanner, QStringLiteral("OutputType"),
             QString::number(s.outputType == 0 || s.outputType == 1 || s.outputType == 3 ? s.outputType : 2));
    WriteINI(ini, kScanner, QStringLiteral("DropBlankBack"), s.dropBlankBack == 1 ? QStringLiteral("1") : QStringLiteral("0"));
    WriteINI(ini, kScanner, QStringLiteral("SearchablePdf"), s.searchablePdf == 1 ? QStringLiteral("1") : QStringLiteral("0"));
    WriteINI(ini, kSplite, QStringLiteral("PageNums"), QString::number(s.pageNums));
    WriteINI(ini, kOcrArea, QStringLiteral("Left"), QString::number(s.ocrLeft));
    WriteINI(ini, kOcrArea, QStringLiteral("Top"), QString::number(s.ocrTop));
}

// Qt numbers partially checked 1 and checked 2, so a plain cast would swap the two. Values other
// than 1 and 2 give unchecked.
Qt::CheckState CheckStateFromValue(int value)
{
    return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

int ValueFromCheckState(Qt::CheckState state)
{
    return state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0;
}

} // namespace billscan
