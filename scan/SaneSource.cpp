#include "SaneSource.h"

#include "PageOps.h"
#include "PageReadAhead.h"
#include "SaneChoices.h"
#include "SaneDevice.h"
#include "SaneLibrary.h"
#include "SanePageReader.h"
#include "SaneStatus.h"
#include "ScannerDialog.h"

#include <sane/saneopts.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace billscan {

namespace {

const QString kNameKey = QStringLiteral("scanner/name");
const QString kVendorKey = QStringLiteral("scanner/vendor");
const QString kModelKey = QStringLiteral("scanner/model");
const QString kTypeKey = QStringLiteral("scanner/type");

QStringList Texts(const QVariantList& values)
{
    QStringList texts;
    for (const QVariant& v : values)
        texts.append(v.toString());
    return texts;
}

QString Title(const QString& vendor, const QString& model, const QString& name)
{
    const QString maker = QStringLiteral("%1 %2").arg(vendor, model).simplified();
    return maker.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(maker, name);
}

// The page as the panel asked for it, where the device could not make it so:
// black and white from a device without a line-art mode is thresholded here,
// grey from a colour-only device converted.
PagePtr Conformed(PagePtr page, PixelType type)
{
    if (type == PixelType::BlackWhite && page->image.format() != QImage::Format_Mono)
        return bilevelPage(*page);
    if (type == PixelType::Grey && page->image.format() == QImage::Format_RGB888) {
        auto grey = std::make_shared<Page>(*page);
        grey->image = page->image.convertToFormat(QImage::Format_Grayscale8);
        return grey;
    }
    return page;
}

} // namespace

SaneSource::SaneSource(const QString& storeFile)
    : storeFile_(storeFile.isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/scanner.ini")
                     : storeFile)
{
}

SaneSource::~SaneSource() = default;

SaneLibrary& SaneSource::library()
{
    if (!library_)
        library_ = SaneLibrary::use();
    return *library_;
}

std::vector<SaneSource::Choice> SaneSource::listDevices()
{
    std::vector<Choice> list;
    for (const SaneLibrary::Device& d : library().devices())
        list.push_back({d.name, d.vendor, d.model, d.type});
    return list;
}

QStringList SaneSource::devices()
{
    listed_ = listDevices();
    QStringList names;
    for (const Choice& c : listed_)
        names.append(Title(c.vendor, c.model, c.name));
    return names;
}

std::optional<SaneSource::Choice> SaneSource::storedChoice() const
{
    QSettings store(storeFile_, QSettings::IniFormat);
    const QString name = store.value(kNameKey).toString();
    if (name.isEmpty())
        return std::nullopt;
    return Choice{name, store.value(kVendorKey).toString(), store.value(kModelKey).toString(),
                  store.value(kTypeKey).toString()};
}

void SaneSource::storeChoice(const Choice& choice)
{
    QDir().mkpath(QFileInfo(storeFile_).absolutePath());
    QSettings store(storeFile_, QSettings::IniFormat);
    store.setValue(kNameKey, choice.name);
    store.setValue(kVendorKey, choice.vendor);
    store.setValue(kModelKey, choice.model);
    store.setValue(kTypeKey, choice.type);
    store.sync();
    if (store.status() != QSettings::NoError)
        throw ScanError(QStringLiteral("无法在 %1 中记住所选的扫描仪").arg(storeFile_));
}

QString SaneSource::chosenDevice()
{
    if (const auto choice = storedChoice())
        return Title(choice->vendor, choice->model, choice->name);
    const std::vector<Choice> list = listDevices();
    return list.empty() ? QString() : Title(list.front().vendor, list.front().model, list.front().name);
}

void SaneSource::chooseDevice(const QString& name)
{
    for (const Choice& c : listed_) {
        if (name == Title(c.vendor, c.model, c.name) || name == c.name) {
            storeChoice(c);
            return;
        }
    }
    // A name shown in an earlier session, or a bare device name.
    QString device = name.trimmed();
    if (device.endsWith(u')') && device.contains(QStringLiteral(" (")))
        device = device.mid(device.lastIndexOf(QStringLiteral(" (")) + 2).chopped(1);
    storeChoice({device, {}, {}, {}});
}

QString SaneSource::describe(const QString& name)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const Choice& c : listed_) {
            if (name == Title(c.vendor, c.model, c.name) || name == c.name)
                return QStringLiteral("%1 %2 %3").arg(c.vendor, c.model, c.type).simplified();
        }
        if (attempt == 0)
            listed_ = listDevices();
    }
    return {};
}

void SaneSource::openDevice(const Choice& choice)
{
    device_ = std::make_shared<SaneDevice>(choice.name);
    openChoice_ = choice;
}

void SaneSource::open()
{
    if (device_)
        return;
    library();
    std::optional<Choice> choice = storedChoice();
    if (!choice) {
        const std::vector<Choice> list = listDevices();
        if (list.empty())
            throw ScanError(QStringLiteral("没有找到扫描仪"));
        choice = list.front();
    }
    try {
        openDevice(*choice);
    } catch (const ScanError&) {
        // USB scanners are named after the port and bus number they were
        // found on, so the same scanner comes back under another name after
        // a replug or restart. Take the device of the remembered make and
        // model, if it is there.
        if (choice->vendor.isEmpty() && choice->model.isEmpty())
            throw;
        for (const Choice& c : listDevices()) {
            if (c.name != choice->name && c.vendor == choice->vendor && c.model == choice->model) {
                openDevice(c);
                storeChoice(c);
                return;
            }
        }
        throw;
    }
}

void SaneSource::close()
{
    if (running_) {
        closeAfterRun_ = true;   // the worker is still using the device
        return;
    }
    device_.reset();
    resolution_.reset();
    pixelType_.reset();
}

void SaneSource::setResolution(double dpi)
{
    if (!(dpi > 0))
        throw ScanError(QStringLiteral("分辨率 %1 dpi 不可用").arg(dpi));
    resolution_ = dpi;
}

void SaneSource::setPixelType(int type)
{
    if (type < int(PixelType::BlackWhite) || type > int(PixelType::Colour))
        throw ScanError(QStringLiteral("像素类型 %1 不是黑白（0）、灰度（1）或彩色（2）").arg(type));
    pixelType_ = PixelType(type);
}

bool SaneSource::accepts(int index, double value)
{
    const ScannerOption o = device_->option(index);
    if (!o.editable())
        return false;
    if (o.range)
        return value >= o.range->min && value <= o.range->max;
    for (const QVariant& c : o.choices) {
        if (c.toDouble() == value)
            return true;
    }
    return o.choices.isEmpty();
}

void SaneSource::applyPixelType(PixelType type)
{
    const int mode = device_->find(SANE_NAME_SCAN_MODE);
    if (mode < 0)
        return;   // one mode only; Conformed() makes the page what was asked
    const ScannerOption modeOption = device_->option(mode);
    if (!modeOption.editable())
        return;
    const QStringList modes = Texts(modeOption.choices);
    QString value = ModeValueFor(type, modes);
    bool greyForBilevel = false;
    if (value.isEmpty() && type == PixelType::BlackWhite) {
        value = ModeValueFor(PixelType::Grey, modes);
        greyForBilevel = !value.isEmpty();
        if (!greyForBilevel)
            value = HalftoneModeValue(modes);
    }
    if (value.isEmpty())
        return;
    if (modeOption.value.toString() != value)
        device_->set(mode, value);

    // The mode can change which depths are offered, so look only now. Black
    // and white through grey wants 1 bit, grey and colour 8 (16 would only be
    // reduced again); a line-art mode has its own depth.
    if (type == PixelType::BlackWhite && !greyForBilevel)
        return;
    const int depth = device_->find(SANE_NAME_BIT_DEPTH);
    if (depth < 0)
        return;
    if (greyForBilevel && accepts(depth, 1))
        device_->set(depth, 1);
    else if (accepts(depth, 8))
        device_->set(depth, 8);
}

void SaneSource::applyResolution(double dpi)
{
    auto fitAndSet = [&](const char* name) {
        const int index = device_->find(name);
        if (index < 0)
            return false;
        const ScannerOption o = device_->option(index);
        if (!o.editable())
            return false;
        device_->set(index, FitToOption(o, dpi));
        return true;
    };
    if (!fitAndSet(SANE_NAME_SCAN_RESOLUTION))
        fitAndSet(SANE_NAME_SCAN_X_RESOLUTION);
    // Active only where the device scans the two axes at different
    // resolutions and they are not bound together.
    fitAndSet(SANE_NAME_SCAN_Y_RESOLUTION);
}

void SaneSource::applySettings()
{
    const int source = device_->find(SANE_NAME_SCAN_SOURCE);
    if (source >= 0) {
        const ScannerOption o = device_->option(source);
        if (o.editable()) {
            const QString value = SourceValueFor(paperSource_, Texts(o.choices));
            if (!value.isEmpty() && value != o.value.toString())
                device_->set(source, value);
        }
    }
    if (pixelType_)
        applyPixelType(*pixelType_);
    if (resolution_)
        applyResolution(*resolution_);
}

bool SaneSource::runDialog()
{
    std::vector<ScannerOption> options = device_->options();
    const ScannerDialog::Apply apply = [this](const ScannerOption& edited) {
        device_->set(edited.index, edited.value);
        return device_->options();
    };
    return dialog_->edit(Title(openChoice_.vendor, openChoice_.model, openChoice_.name), options, apply);
}

bool SaneSource::feederRun()
{
    const int source = device_->find(SANE_NAME_SCAN_SOURCE);
    if (source >= 0) {
        const ScannerOption o = device_->option(source);
        if (o.active && o.value.isValid())
            return IsFeederSource(o.value.toString());
    }
    // Sheet-fed scanners without a choice of source say so in their type.
    return openChoice_.type.contains(QStringLiteral("sheetfed"), Qt::CaseInsensitive);
}

std::pair<double, double> SaneSource::resolutionInEffect()
{
    auto read = [&](const char* name) -> std::optional<double> {
        const int index = device_->find(name);
        if (index < 0)
            return std::nullopt;
        const ScannerOption o = device_->option(index);
        bool ok = false;
        const double v = o.value.toDouble(&ok);
        if (!o.active || !ok || !(v > 0))
            return std::nullopt;
        return v;
    };
    const std::optional<double> both = read(SANE_NAME_SCAN_RESOLUTION);
    const std::optional<double> x = read(SANE_NAME_SCAN_X_RESOLUTION);
    const std::optional<double> y = read(SANE_NAME_SCAN_Y_RESOLUTION);
    const double xdpi = x ? *x : both ? *both : resolution_.value_or(kDefaultDpi);
    const double ydpi = y ? *y : both ? *both : xdpi;
    return {xdpi, ydpi};
}

void SaneSource::acquire(const PageHandler& onPage)
{
    if (!device_)
        throw ScanError(QStringLiteral("扫描仪没有打开"));
    if (running_)
        throw ScanError(QStringLiteral("扫描仪“%1”正在扫描").arg(device_->name()));
    unhandled_.clear();
    stopRequested_ = false;
    applySettings();
    const bool dialogShown = showDialog();
    if (dialogShown && !runDialog())
        return;

    const bool feeder = feederRun();
    // Plain values, not a structured binding: the reading thread captures them.
    const std::pair<double, double> dpi = resolutionInEffect();
    const double xdpi = dpi.first, ydpi = dpi.second;
    // What the operator picked in the scanner's dialog is delivered as is.
    const std::optional<PixelType> conform = dialogShown ? std::nullopt : pixelType_;
    const std::shared_ptr<SaneDevice> device = device_;
    const QString name = device_->name();

    // Holds the device, not this source: a run left behind keeps it open
    // until its blocked call returns.
    const PageReadAhead::Producer produce = [device, name, xdpi, ydpi, feeder, conform](PageReadAhead::Feed& feed) {
        // Every run ends with sane_cancel, also one that fails: it stops the
        // feeder and makes the device accept options again.
        struct EndRun {
            SANE_Handle handle;
            ~EndRun() { sane_cancel(handle); }
        } endRun{device->handle()};
        try {
            SanePageReader reader(device->handle(), name, xdpi, ydpi);
            reader.onData([&feed] { feed.alive(); });
            int pages = 0;
            while (feed.waitForRoom()) {
                PagePtr page;
                const SanePageReader::Outcome outcome = reader.read(pages + 1, page);
                if (outcome == SanePageReader::Outcome::FeederEmpty) {
                    if (pages == 0)
                        throw SaneError(SANE_STATUS_NO_DOCS, QStringLiteral("扫描仪“%1”").arg(name));
                    break;   // the normal end of a feeder run
                }
                if (outcome == SanePageReader::Outcome::Cancelled)
                    break;
                feed.push(conform ? Conformed(std::move(page), *conform) : std::move(page));
                ++pages;
                if (!feeder)
                    break;
            }
            feed.end();
        } catch (const ScanError&) {
            // Told before sane_cancel, which can block (a jammed feeder).
            feed.end(std::current_exception());
        } catch (const std::exception& e) {
            feed.end(std::make_exception_ptr(ScanError(QStringLiteral("扫描仪“%1”：%2").arg(name, Describe(e)),
                                                       QStringLiteral("扫描仪“%1”：%2").arg(name, DescribeForLog(e)))));
        }
    };
    PageReadAhead readAhead(kReadAhead, limits_);
    PageReadAhead::Outcome outcome;
    {
        running_ = true;
        closeAfterRun_ = false;
        struct Running {
            bool& flag;
            ~Running() { flag = false; }
        } running{running_};
        outcome = readAhead.run(produce, onPage, [device] { sane_cancel(device->handle()); },
                                [this] { return stopRequested_; });
    }
    unhandled_ = std::move(outcome.unhandled);
    if (outcome.abandoned)
        device_.reset();   // never touched again from this thread
    if (closeAfterRun_)
        close();
    if (const std::exception_ptr error = RunError(outcome, name))
        std::rethrow_exception(error);
}

} // namespace billscan
