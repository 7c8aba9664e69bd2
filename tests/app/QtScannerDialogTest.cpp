#include "QtScannerDialog.h"

#include "DemoScanner.h"
#include "SaneSource.h"
#include "TestFolder.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace billscan::test {
namespace {

// Ranges, choices, units and the active and settable flags keep their defaults here, and the
// caller changes them where an option needs it. The title is read as UTF-8 because group titles
// are Chinese.
ScannerOption Option(int index, const char* name, const char* title, ScannerOptionType type, QVariant value)
{
    ScannerOption o;
    o.index = index;
    o.name = QString::fromLatin1(name);
    o.title = QString::fromUtf8(title);
    o.type = type;
    o.value = std::move(value);
    return o;
}

// The groups at index 1 and 5 split the list: mode, resolution and source belong to the first, the
// rest to the second. The test calls this twice, so the scanner's state and the list given to the
// dialog start equal but are separate copies.
std::vector<ScannerOption> DeviceOptions()
{
    std::vector<ScannerOption> options;
    options.push_back(Option(1, "", "扫描模式", ScannerOptionType::Group, {}));
    ScannerOption mode = Option(2, "mode", "Scan mode", ScannerOptionType::String, "Gray");
    mode.choices = {"Lineart", "Gray", "Color"};
    // Matched to choices by position: the value "Gray" is entry 1, so the dialog has to show 灰度.
    mode.choiceTexts = {"黑白", "灰度", "彩色"};
    options.push_back(mode);
    ScannerOption resolution = Option(3, "resolution", "Resolution", ScannerOptionType::Int, 200);
    resolution.range = ScannerRange{50, 600, 1};
    resolution.unit = "dpi";
    options.push_back(resolution);
    ScannerOption source = Option(4, "source", "Source", ScannerOptionType::String, "Flatbed");
    source.choices = {"Flatbed", "ADF"};
    // Starts inactive so that the switch to colour has something visible to enable.
    source.active = false;
    options.push_back(source);
    options.push_back(Option(5, "", "高级", ScannerOptionType::Group, {}));
    ScannerOption brightness = Option(6, "brightness", "Brightness", ScannerOptionType::Fixed, 0.0);
    // A number with a list of choices instead of a range: OperateDialog expects a combo box for it
    // and picks entry 2, which stands for 1.0.
    brightness.choices = {-1.0, 0.0, 1.0};
    brightness.choiceTexts = {"-1", "0", "1"};
    options.push_back(brightness);
    ScannerOption lamp = Option(7, "lamp-on", "Lamp on", ScannerOptionType::Bool, true);
    lamp.settable = false;
    options.push_back(lamp);
    options.push_back(Option(8, "calibrate", "Calibrate", ScannerOptionType::Button, {}));
    return options;
}

// The pointer goes into the caller's vector and is valid only until that vector is reassigned or
// grows. Callers use the result unchecked, so the name must be one from DeviceOptions; group
// entries share an empty name.
ScannerOption* Find(std::vector<ScannerOption>& options, const QString& name)
{
    for (ScannerOption& o : options) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

// What the operator sees and does in the dialog: checked while it is open.
void OperateDialog(QDialog* dialog)
{
    EXPECT_EQ(dialog->windowTitle(), "扫描仪设置");
    QStringList groups;
    for (const QGroupBox* g : dialog->findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"扫描模式", "高级"}));

    // The lookup needs both the object name and the widget class to match, so a non-null result
    // already proves that the option got the right kind of widget.
    auto* mode = dialog->findChild<QComboBox*>("mode");
    auto* resolution = dialog->findChild<QSpinBox*>("resolution");
    auto* source = dialog->findChild<QComboBox*>("source");
    auto* brightness = dialog->findChild<QComboBox*>("brightness");
    auto* lamp = dialog->findChild<QCheckBox*>("lamp-on");
    auto* calibrate = dialog->findChild<QPushButton*>("calibrate");
    // A failed assertion leaves this function only; EditAndScan still goes on to click 扫描, so the
    // dialog closes and the test ends.
    ASSERT_TRUE(mode && resolution && source && brightness && lamp && calibrate);

    EXPECT_EQ(mode->currentText(), "灰度");
    EXPECT_EQ(mode->count(), 3);
    EXPECT_EQ(resolution->minimum(), 50);
    EXPECT_EQ(resolution->maximum(), 600);
    EXPECT_EQ(resolution->value(), 200);
    EXPECT_EQ(resolution->suffix(), " dpi");
    EXPECT_FALSE(source->isEnabled());   // inactive
    EXPECT_FALSE(lamp->isEnabled());     // read-only
    EXPECT_TRUE(lamp->isChecked());
    EXPECT_TRUE(calibrate->isEnabled());

    mode->setCurrentIndex(mode->findText("彩色"));
    EXPECT_TRUE(source->isEnabled());   // the scanner switched it on for colour
    resolution->setValue(250);
    EXPECT_EQ(resolution->value(), 300);   // as the scanner rounded it
    brightness->setCurrentIndex(2);
    calibrate->click();
}

// Opens the dialog over `options`, lets `operate` play the operator while it
// is open, then clicks 扫描. What edit() returned.
bool EditAndScan(std::vector<ScannerOption>& options, const ScannerDialog::Apply& apply,
                 const std::function<void(QDialog*)>& operate)
{
    QtScannerDialog dialog;
    bool operated = false;
    // edit() blocks in an event loop of its own, so the operator's part must be queued before the
    // call. The zero timer fires once that loop runs, when the dialog is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!open)
            return;
        operate(open);
        operated = true;
        QPushButton* scan = nullptr;
        for (QPushButton* b : open->findChildren<QPushButton*>()) {
            if (b->text() == "扫描")
                scan = b;
        }
        // With no such button the dialog is rejected instead, since edit() would otherwise never
        // return.
        EXPECT_TRUE(scan);
        if (scan)
            scan->click();
        else
            open->reject();
    });
    const bool scan = dialog.edit("Noname frontend-tester (test:0)", options, apply);
    // Catches a run in which the timer found no open dialog, where none of the checks in operate
    // would have been made.
    EXPECT_TRUE(operated);
    return scan;
}

// The dialog shows each option as its kind calls for, sends every edit to
// the scanner at once, follows what the scanner makes of it, and hands the
// options back as they stand when the operator clicks 扫描.
TEST(QtScannerDialogTest, ShowsTheOptionsAndReturnsTheEditedValues)
{
    std::vector<ScannerOption> device = DeviceOptions();
    QStringList applied;
    // Plays the scanner, with device as its state. The whole list goes back after each edit
    // because one edit can change other options too.
    const ScannerDialog::Apply apply = [&](const ScannerOption& edited) {
        applied << edited.name;
        ScannerOption* o = Find(device, edited.name);
        // A button has no value to store; its press shows up in applied alone.
        if (edited.type != ScannerOptionType::Button)
            o->value = edited.value;
        // For 250 the quotient is 2.5, which std::round takes away from zero to 3, so 300 is
        // stored and the dialog must replace what was typed.
        if (edited.name == "resolution")
            o->value = int(std::round(edited.value.toDouble() / 100) * 100);
        if (edited.name == "mode")
            Find(device, "source")->active = edited.value == "Color";
        return device;
    };

    std::vector<ScannerOption> options = DeviceOptions();
    EXPECT_TRUE(EditAndScan(options, apply, OperateDialog));
    // One entry for each operator action. If the dialog sent the rounded 300 back while refreshing
    // its widgets, resolution would appear twice.
    EXPECT_EQ(applied, (QStringList{"mode", "resolution", "brightness", "calibrate"}));
    EXPECT_EQ(Find(options, "mode")->value, "Color");
    EXPECT_EQ(Find(options, "resolution")->value, 300);
    EXPECT_EQ(Find(options, "brightness")->value, 1.0);
    EXPECT_TRUE(Find(options, "source")->active);
}

// The dialog over the demo scanner, each edit going to the scanner's worker
// as a scan sends it. What the scanner holds in the end is in last.
class OperatedDialog : public ScannerDialog {
public:
    std::function<void(QDialog*)> operate;
    std::vector<ScannerOption> last;
    bool edit(const QString&, std::vector<ScannerOption>& options, const Apply& apply) override
    {
        EXPECT_TRUE(EditAndScan(options, apply, operate));
        last = options;
        return false;   // nothing to scan
    }
};

std::vector<ScannerOption> EditOnDevice(const std::function<void(QDialog*)>& operate)
{
    QTemporaryDir tmp;
    OperatedDialog dialog;
    dialog.operate = operate;
    SaneSource source(tmp.filePath("scanner.ini"));
    source.setDialog(&dialog);
    source.chooseDevice("test:0");
    source.setShowDialog(true);
    source.open();
    source.acquire([](PagePtr, bool*) {});
    return dialog.last;
}

// The caption of a field of the dialog's forms.
QString LabelFor(QWidget* field)
{
    // Works for a field placed directly in a widget laid out by a QFormLayout; with another
    // layout, or no label, the result is an empty string, which fails the caller's comparison.
    auto* form = qobject_cast<QFormLayout*>(field->parentWidget()->layout());
    auto* label = form ? qobject_cast<QLabel*>(form->labelForField(field)) : nullptr;
    return label ? label->text() : QString();
}

// The demo scanner's settings read in Chinese (the tests run under the C
// locale): titles, descriptions and list entries.
TEST(QtScannerDialogTest, DeviceOptionsAreShownInChinese)
{
    EditOnDevice([](QDialog* dialog) {
        auto* mode = dialog->findChild<QComboBox*>("mode");
        auto* resolution = dialog->findChild<QWidget*>("resolution");
        auto* source = dialog->findChild<QComboBox*>("source");
        ASSERT_TRUE(mode && resolution && source);
        EXPECT_EQ(LabelFor(mode), "扫描模式");
        EXPECT_EQ(LabelFor(resolution), "扫描分辨率");
        EXPECT_EQ(LabelFor(source), "扫描来源");
        EXPECT_EQ(mode->toolTip(), "选择扫描模式 (例如线稿、单色、彩色)。");
        EXPECT_EQ(mode->currentText(), "灰阶");
        QStringList modes, sources;
        for (int i = 0; i < mode->count(); ++i)
            modes << mode->itemText(i);
        for (int i = 0; i < source->count(); ++i)
            sources << source->itemText(i);
        EXPECT_EQ(modes, (QStringList{"灰阶", "彩色"}));
        EXPECT_EQ(sources, (QStringList{"平板扫描仪", "自动输稿器"}));
        QStringList groups;
        for (const QGroupBox* g : dialog->findChildren<QGroupBox*>())
            groups << g->title();
        EXPECT_TRUE(groups.contains("扫描模式")) << groups.join(", ").toStdString();
        EXPECT_TRUE(groups.contains("尺寸")) << groups.join(", ").toStdString();
    });
}

// Picking a Chinese entry sends the device its own value for it: the device
// takes it, and the dialog shows the entry picked.
TEST(QtScannerDialogTest, PickingAChineseEntrySendsTheDevicesValue)
{
    std::vector<ScannerOption> options = EditOnDevice([](QDialog* dialog) {
        auto* mode = dialog->findChild<QComboBox*>("mode");
        auto* source = dialog->findChild<QComboBox*>("source");
        ASSERT_TRUE(mode && source);
        mode->setCurrentIndex(mode->findText("彩色"));
        source->setCurrentIndex(source->findText("自动输稿器"));
        EXPECT_EQ(mode->currentText(), "彩色");
        EXPECT_EQ(source->currentText(), "自动输稿器");
    });
    ASSERT_TRUE(Find(options, "mode") && Find(options, "source"));
    EXPECT_EQ(Find(options, "mode")->value, "Color");
    EXPECT_EQ(Find(options, "source")->value, "Automatic Document Feeder");
}

} // namespace
} // namespace billscan::test
