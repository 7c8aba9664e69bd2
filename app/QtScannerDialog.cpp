/*
 * Builds a modal form from a list of scanner options and sends edits to the scanner through the
 * caller's callback. The widgets hold no state that counts: an edit is looked up by option number
 * and applied to a copy, and the list the callback returns replaces the old one. The editors are
 * then reloaded from that list, with a flag raised so that the reloading is not taken for further
 * edits. The form's rows are laid out once, from the options as they are when the dialog opens.
 */
#include "QtScannerDialog.h"

#include "Prompter.h"
#include "ScanSource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <map>

namespace billscan {

namespace {

const QString kTitle = QStringLiteral("扫描仪设置");

// Points at the widgets of one option; the dialog's widget tree owns them.
struct Editor {
    QWidget* widget = nullptr;
    QLabel* label = nullptr;   // null where the widget carries its own caption
};

// Puts a blank before the unit, so 300 with the unit dpi reads "300 dpi".
QString Suffix(const ScannerOption& o)
{
    return o.unit.isEmpty() ? QString() : u' ' + o.unit;
}

// Looks at the choices and not the type, so a number limited to fixed values also becomes a list.
bool IsList(const ScannerOption& o)
{
    return !o.choices.isEmpty() && o.count == 1;
}

// Brings a widget to the option as the scanner now has it; the caller keeps
// the widget's signals from counting this as an edit.
void Load(const Editor& e, const ScannerOption& o)
{
    const bool enabled = o.type == ScannerOptionType::Button ? o.active && o.settable : o.editable();
    e.widget->setEnabled(enabled);
    if (e.label)
        e.label->setEnabled(enabled);
    if (auto* box = qobject_cast<QComboBox*>(e.widget)) {
        // The items are rebuilt only when the choices differ in number, order or value; a mere
        // change of value just moves the selection.
        bool same = box->count() == o.choices.size();
        for (int i = 0; same && i < box->count(); ++i)
            same = box->itemData(i) == o.choices[i];
        if (!same) {
            box->clear();
            for (int i = 0; i < o.choices.size(); ++i)
                box->addItem(i < o.choiceTexts.size() ? o.choiceTexts[i] : o.choices[i].toString(), o.choices[i]);
        }
        // A value outside the choices gives -1 and leaves nothing selected.
        box->setCurrentIndex(box->findData(o.value));
    } else if (auto* spin = qobject_cast<QSpinBox*>(e.widget)) {
        // Clamped while still a double, since converting one beyond int's range is undefined.
        const auto clampInt = [](double v) { return int(std::clamp(v, double(INT_MIN), double(INT_MAX))); };
        spin->setRange(o.range ? clampInt(o.range->min) : INT_MIN, o.range ? clampInt(o.range->max) : INT_MAX);
        // A step of 2.5 becomes 2; one below 1 would truncate to 0, so 1 is used.
        spin->setSingleStep(o.range && o.range->step >= 1 ? int(o.range->step) : 1);
        spin->setValue(o.value.toInt());
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(e.widget)) {
        spin->setRange(o.range ? o.range->min : -32768.0, o.range ? o.range->max : 32767.9999);
        spin->setSingleStep(o.range && o.range->step > 0 ? o.range->step : 1.0);
        spin->setValue(o.value.toDouble());
    } else if (auto* check = qobject_cast<QCheckBox*>(e.widget)) {
        check->setChecked(o.value.toBool());
    } else if (auto* line = qobject_cast<QLineEdit*>(e.widget)) {
        line->setText(o.value.toString());
    }
}

} // namespace

bool QtScannerDialog::edit(const QString& scannerName, std::vector<ScannerOption>& options, const Apply& apply)
{
    QDialog dialog(owner_);
    dialog.setWindowTitle(kTitle);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(scannerName, &dialog));

    std::map<int, Editor> editors;   // by option number
    bool loading = false;
    const auto refresh = [&] {
        // Setting a value below fires the same signals as the operator's edits; without the flag a
        // reload would call the scanner again.
        loading = true;
        for (const ScannerOption& o : options) {
            const auto it = editors.find(o.index);
            if (it != editors.end())
                Load(it->second, o);
        }
        loading = false;
    };
    const auto edited = [&](int index, const QVariant& value) {
        if (loading)
            return;
        const auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.index == index; });
        if (it == options.end())
            return;
        // A copy, so that when apply throws, options still holds the old value and the refresh
        // puts it back in the widget.
        ScannerOption changed = *it;
        changed.value = value;
        try {
            options = apply(changed);
        } catch (const Failure& e) {
            ShowMessage({e.description(), kTitle, MessageIcon::Critical});
        }
        refresh();   // the scanner may have rounded the value, or refused it
    };

    // No parent yet; the scroll area takes ownership in setWidget.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;
    for (const ScannerOption& o : options) {
        // Options ahead of the first group go into a box without a title.
        if (o.type == ScannerOptionType::Group || !form) {
            auto* group = new QGroupBox(o.type == ScannerOptionType::Group ? o.title : QString(), page);
            form = new QFormLayout(group);
            pageLayout->addWidget(group);
            if (o.type == ScannerOptionType::Group)
                continue;
        }
        const int index = o.index;
        Editor e;
        // Tested first, so that an option with several values gets a plain label, such as （256
        // 个数值） for 256, whatever its type.
        if (o.count > 1) {
            e.widget = new QLabel(QStringLiteral("（%1 个数值）").arg(o.count));
        } else if (o.type == ScannerOptionType::Button) {
            auto* button = new QPushButton(o.title);
            QObject::connect(button, &QPushButton::clicked, [=] { edited(index, {}); });
            e.widget = button;
        } else if (o.type == ScannerOptionType::Bool) {
            auto* check = new QCheckBox(o.title);
            QObject::connect(check, &QCheckBox::toggled, [=](bool on) { edited(index, on); });
            e.widget = check;
        } else if (IsList(o)) {
            auto* box = new QComboBox;
            // Some lists hold long entries; they must not widen the dialog.
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            box->setMinimumContentsLength(16);
            QObject::connect(box, &QComboBox::currentIndexChanged, [=](int i) {
                // Clearing the list or finding no match gives index -1, which is no choice.
                if (i >= 0)
                    edited(index, box->itemData(i));
            });
            e.widget = box;
        } else if (o.type == ScannerOptionType::Int) {
            auto* spin = new QSpinBox;
            spin->setKeyboardTracking(false);   // one change per entry, not per keystroke
            spin->setSuffix(Suffix(o));
            QObject::connect(spin, &QSpinBox::valueChanged, [=](int v) { edited(index, v); });
            e.widget = spin;
        } else if (o.type == ScannerOptionType::Fixed) {
            auto* spin = new QDoubleSpinBox;
            spin->setKeyboardTracking(false);
            // The widget rounds to this, so 215.8999 is shown as 215.90.
            spin->setDecimals(2);
            spin->setSuffix(Suffix(o));
            QObject::connect(spin, &QDoubleSpinBox::valueChanged, [=](double v) { edited(index, v); });
            e.widget = spin;
        } else {
            auto* line = new QLineEdit;
            // Sent when Enter is pressed or the field loses focus, not while typing.
            QObject::connect(line, &QLineEdit::editingFinished, [=] { edited(index, line->text()); });
            e.widget = line;
        }
        e.widget->setObjectName(o.name);
        e.widget->setToolTip(o.description);
        if (o.type == ScannerOptionType::Button || o.type == ScannerOptionType::Bool) {
            form->addRow(e.widget);
        } else {
            e.label = new QLabel(o.title);
            form->addRow(e.label, e.widget);
        }
        editors[index] = e;
    }
    // The editors were created empty; this gives them their ranges, values and enabled state
    // without sending anything.
    refresh();
    pageLayout->addStretch();

    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    layout->addWidget(scroll);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* scan = buttons->addButton(QStringLiteral("扫描"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    scan->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(520, 600);
    // Cancelling returns false and undoes nothing: changes already applied stay in options.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace billscan
