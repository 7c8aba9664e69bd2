#include "SaneSource.h"

#include "SaneChoices.h"
#include "ScannerDialog.h"
#include "ScannerProcess.h"
#include "PageTransfer.h"
#include "ScannerProtocol.h"
#include "WriteLog.h"

#include <sane/saneopts.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <deque>
#include <unistd.h>

namespace billscan {

namespace {

using Clock = WorkerChannel::Clock;
using std::chrono::milliseconds;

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

QString Seconds(milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0, 'g', 3);
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

struct SaneSource::Reply {
    WorkerMessage kind{};
    QByteArray body;
};

SaneSource::SaneSource(const QString& storeFile)
    : storeFile_(storeFile.isEmpty()
                     ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/scanner.ini")
                     : storeFile)
{
}

SaneSource::~SaneSource() = default;

ScannerProcess& SaneSource::worker()
{
    if (!worker_) {
        worker_ = std::make_unique<ScannerProcess>();
        deviceOpen_ = false;
        awaitingReady_ = false;
        options_.clear();
    }
    return *worker_;
}

void SaneSource::endWorker()
{
    if (worker_)
        worker_->kill();
    worker_.reset();
    deviceOpen_ = false;
    awaitingReady_ = false;
    options_.clear();
}

void SaneSource::workerFailed(Call call, const QString& device, bool timedOut)
{
    const pid_t pid = worker_ ? worker_->pid() : -1;
    const QString how = timedOut ? QString() : (worker_ ? worker_->endText() : QString());
    endWorker();
    QString shown;
    if (call == Call::Search) {
        shown = timedOut ? QStringLiteral("查找扫描仪超过%1秒没有结果，已停止查找").arg(Seconds(limits_.search))
                         : QStringLiteral("扫描仪驱动程序在查找扫描仪时意外退出（%1）").arg(how);
    } else if (call == Call::Open) {
        shown = timedOut ? QStringLiteral("扫描仪“%1”在%2秒内没有打开，已停止等待").arg(device, Seconds(limits_.open))
                         : QStringLiteral("扫描仪“%1”的驱动程序在打开时意外退出（%2）").arg(device, how);
    } else {
        shown = timedOut ? QStringLiteral("扫描仪“%1”没有应答（已等待%2秒）").arg(device, Seconds(limits_.request))
                         : QStringLiteral("扫描仪“%1”的驱动程序意外退出（%2）").arg(device, how);
    }
    throw Failure(shown, QStringLiteral("%1 [扫描仪组件 %2%3]")
                               .arg(shown)
                               .arg(pid)
                               .arg(timedOut ? QStringLiteral("，已强行结束") : QString()));
}

// Waits for the worker to have ended the device's run; a worker that does
// not is killed (the device is then closed with it).
bool SaneSource::awaitReady(milliseconds limit)
{
    if (!awaitingReady_ || !worker_)
        return true;
    WorkerChannel& channel = worker_->channel();
    const Clock::time_point deadline = Clock::now() + limit;
    WorkerChannel::Ended ended{};
    // The window keeps painting meanwhile: a jammed feeder's cancel can take the whole time.
    while (const auto m = channel.receive(deadline, &ended, waiting_.events)) {
        if (MessageReader(m->body).kind() == WorkerMessage::Ready) {
            awaitingReady_ = false;
            return true;
        }
    }
    WriteLog(QStringLiteral("扫描仪“%1”没有在%2秒内结束上一次扫描，扫描仪组件已强行结束")
                 .arg(openChoice_.name, Seconds(limit)),
             QStringLiteral("ScanView"));
    endWorker();
    return false;
}

SaneSource::Reply SaneSource::request(const QByteArray& message, Call call, const QString& device)
{
    if (awaitingReady_ && !awaitReady(limits_.patience))
        throw Failure(QStringLiteral("扫描仪“%1”没有按要求结束上一次扫描，请重新扫描").arg(device));
    WorkerChannel& channel = worker().channel();
    const milliseconds limit = call == Call::Search ? limits_.search : call == Call::Open ? limits_.open : limits_.request;
    const Clock::time_point deadline = Clock::now() + limit;
    if (!channel.send(message, -1, deadline))
        workerFailed(call, device, false);
    for (;;) {
        WorkerChannel::Ended ended{};
        const auto m = channel.receive(deadline, &ended, waiting_.events, waiting_.giveUp);
        if (!m) {
            if (ended == WorkerChannel::Ended::GaveUp) {
                endWorker();
                throw Failure(QStringLiteral("已取消等待扫描仪"));
            }
            workerFailed(call, device, ended == WorkerChannel::Ended::TimedOut);
        }
        MessageReader in(m->body);
        switch (in.kind()) {
        case WorkerMessage::Failed: {
            QString description, logText;
            in.read(description, logText);
            throw Failure(description, logText);
        }
        case WorkerMessage::Devices:
        case WorkerMessage::Done:
        case WorkerMessage::OptionList:
            return {in.kind(), m->body};
        default:
            break;   // what a run left unread
        }
    }
}

std::vector<SaneSource::Choice> SaneSource::listDevices()
{
    const Reply reply = request(EncodeMessage(WorkerMessage::List), Call::Search, QString());
    MessageReader in(reply.body);
    std::vector<ScannerDevice> found;
    in.read(found);
    std::vector<Choice> list;
    for (const ScannerDevice& d : found)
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
    // Another program of the same user (a second command line, a window on
    // another program folder) may store its own choice meanwhile: the one
    // made here stays this source's.
    if (chosen_)
        return chosen_;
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
        throw Failure(QStringLiteral("无法在 %1 中记住所选的扫描仪").arg(storeFile_)).during(QStringLiteral("choose scanner"), storeFile_);
    chosen_ = choice;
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
    // A name shown in an earlier session, or a bare device name.
    QString device = name.trimmed();
    if (device.endsWith(u')') && device.contains(QStringLiteral(" (")))
        device = device.mid(device.lastIndexOf(QStringLiteral(" (")) + 2).chopped(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const Choice& c : listed_) {
            if (name == Title(c.vendor, c.model, c.name) || c.name == device) {
                storeChoice(c);
                return;
            }
        }
        // Make, model and kind come from the list: a sheet-fed scanner
        // without a choice of source is known as one by its kind alone.
        if (attempt == 0) {
            try {
                listed_ = listDevices();
            } catch (const Failure& e) {
                WriteLog(QStringLiteral("chooseDevice-Err:") + e.logText(), QStringLiteral("ScanView"));
                break;
            }
        }
    }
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
    request(EncodeMessage(WorkerMessage::Open, choice.name), Call::Open, choice.name);
    deviceOpen_ = true;
    openChoice_ = choice;
    const Reply reply = request(EncodeMessage(WorkerMessage::Options), Call::Request, choice.name);
    MessageReader(reply.body).read(options_);
}

void SaneSource::open()
{
    if (deviceOpen_ && worker_)
        return;
    std::optional<Choice> choice = storedChoice();
    if (!choice) {
        const std::vector<Choice> list = listDevices();
        if (list.empty())
            throw Failure(QStringLiteral("没有找到扫描仪"));
        choice = list.front();
    }
    try {
        openDevice(*choice);
    } catch (const Failure&) {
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
        closeAfterRun_ = true;   // the run is still using the device
        return;
    }
    // A worker that does not end the last run is killed, which closes the
    // device as well.
    if (deviceOpen_ && worker_ && awaitReady(limits_.patience)) {
        try {
            request(EncodeMessage(WorkerMessage::Close), Call::Request, openChoice_.name);
        } catch (const Failure& e) {
            WriteLog(QStringLiteral("CloseScan-Err:") + e.logText(), QStringLiteral("ScanView"));
        }
    }
    deviceOpen_ = false;
    options_.clear();
    resolution_.reset();
    pixelType_.reset();
}

void SaneSource::setResolution(double dpi)
{
    if (!(dpi > 0))
        throw Failure(QStringLiteral("分辨率 %1 dpi 不可用").arg(dpi));
    resolution_ = dpi;
}

void SaneSource::setPixelType(int type)
{
    if (type < int(PixelType::BlackWhite) || type > int(PixelType::Colour))
        throw Failure(QStringLiteral("像素类型 %1 不是黑白（0）、灰度（1）或彩色（2）").arg(type));
    pixelType_ = PixelType(type);
}

int SaneSource::find(const char* optionName) const
{
    const QString name = QString::fromLatin1(optionName);
    for (const ScannerOption& o : options_) {
        if (o.name == name)
            return o.index;
    }
    return -1;
}

const ScannerOption* SaneSource::option(int index) const
{
    for (const ScannerOption& o : options_) {
        if (o.index == index)
            return &o;
    }
    return nullptr;
}

void SaneSource::set(int index, const QVariant& value)
{
    const Reply reply = request(EncodeMessage(WorkerMessage::Set, qint32(index), value), Call::Request,
                                openChoice_.name);
    MessageReader(reply.body).read(options_);
}

bool SaneSource::accepts(int index, double value) const
{
    const ScannerOption* o = option(index);
    if (!o || !o->editable())
        return false;
    if (o->range)
        return value >= o->range->min && value <= o->range->max;
    for (const QVariant& c : o->choices) {
        if (c.toDouble() == value)
            return true;
    }
    return o->choices.isEmpty();
}

void SaneSource::applyPixelType(PixelType type)
{
    const int mode = find(SANE_NAME_SCAN_MODE);
    const ScannerOption* modeOption = option(mode);
    if (!modeOption || !modeOption->editable())
        return;   // one mode only; the worker makes the page what was asked
    const QStringList modes = Texts(modeOption->choices);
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
    if (modeOption->value.toString() != value)
        set(mode, value);

    // The mode can change which depths are offered, so look only now. Black
    // and white through grey wants 1 bit, grey and colour 8 (16 would only be
    // reduced again); a line-art mode has its own depth.
    if (type == PixelType::BlackWhite && !greyForBilevel)
        return;
    const int depth = find(SANE_NAME_BIT_DEPTH);
    if (depth < 0)
        return;
    if (greyForBilevel && accepts(depth, 1))
        set(depth, 1);
    else if (accepts(depth, 8))
        set(depth, 8);
}

void SaneSource::applyResolution(double dpi)
{
    auto fitAndSet = [&](const char* name) {
        const ScannerOption* o = option(find(name));
        if (!o || !o->editable())
            return false;
        set(o->index, FitToOption(*o, dpi));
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
    if (const ScannerOption* o = option(find(SANE_NAME_SCAN_SOURCE)); o && o->editable()) {
        const QString value = SourceValueFor(paperSource_, Texts(o->choices));
        if (!value.isEmpty() && value != o->value.toString())
            set(o->index, value);
    }
    if (pixelType_)
        applyPixelType(*pixelType_);
    if (resolution_)
        applyResolution(*resolution_);
}

bool SaneSource::runDialog()
{
    std::vector<ScannerOption> options = options_;
    const ScannerDialog::Apply apply = [this](const ScannerOption& edited) {
        set(edited.index, edited.value);
        return options_;
    };
    return dialog_->edit(Title(openChoice_.vendor, openChoice_.model, openChoice_.name), options, apply);
}

bool SaneSource::feederRun() const
{
    if (const ScannerOption* o = option(find(SANE_NAME_SCAN_SOURCE)); o && o->active && o->value.isValid())
        return IsFeederSource(o->value.toString());
    // Sheet-fed scanners without a choice of source say so in their type.
    return openChoice_.type.contains(QStringLiteral("sheetfed"), Qt::CaseInsensitive);
}

std::pair<double, double> SaneSource::resolutionInEffect() const
{
    auto read = [&](const char* name) -> std::optional<double> {
        const ScannerOption* o = option(find(name));
        if (!o)
            return std::nullopt;
        bool ok = false;
        const double v = o->value.toDouble(&ok);
        if (!o->active || !ok || !(v > 0))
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

// One run of acquire() once the worker was told to scan: takes in what the
// worker sends, hands the pages to the handler one at a time, and keeps the
// deadlines of a scanner that stops answering or does not stop when told.
class SaneSource::Run {
public:
    enum class Fault { None, Died, NoAnswer, NotEnding };

    explicit Run(SaneSource& source) : source_(source), channel_(source.worker_->channel()) {}

    // Until the worker says the run has ended, or a fault ends it.
    void loop(const PageHandler& onPage)
    {
        const std::function<QEventLoop::ProcessEventsFlags()> everyEvent = [] { return QEventLoop::AllEvents; };
        for (;;) {
            takeMessages();
            if (handOver(onPage))
                continue;
            if (fault != Fault::None || runEnded)
                return;
            if (!stopSent && source_.stopRequested_)
                stop();
            // The caller gives up (the window closes): the sheet in hand gets
            // a moment to finish, not the patience a clerk at the scanner
            // gets.
            if (!hurry && givingUp()) {
                hurry = true;
                stop();
            }
            Clock::time_point deadline;
            const Wait wait = nextDeadline(deadline);
            if (wait == Wait::End)
                return;
            if (wait == Wait::Again)
                continue;
            // Woken early by the operator's stop or the caller giving up.
            WaitReadable(channel_.fd(), deadline, everyEvent,
                         [&] { return (!stopSent && source_.stopRequested_) || (!hurry && givingUp()); });
        }
    }

    // The fault as the clerk reads it, for a run that ended with one: the
    // worker is ended, and a page it had started is counted as cut off.
    Failure faultFailure(const QString& name)
    {
        const int page = pagesIn + 1;
        if (inPage)
            source_.cutOff_ = 1;
        const pid_t pid = source_.worker_->pid();
        QString shown;
        if (fault == Fault::Died) {
            const QString how = source_.worker_->endText();
            shown = QStringLiteral("扫描仪“%1”的驱动程序在第%2页意外退出（%3），扫描已停止").arg(name).arg(page).arg(how);
        } else if (fault == Fault::NoAnswer) {
            shown = QStringLiteral("扫描仪“%1”在第%2页没有应答，扫描已停止").arg(name).arg(page);
        } else {
            shown = QStringLiteral("扫描仪“%1”在第%2页没有按要求停止，请检查扫描仪后重新扫描").arg(name).arg(page);
        }
        source_.endWorker();
        return Failure(shown, QStringLiteral("%1 [扫描仪组件 %2%3]")
                                  .arg(shown)
                                  .arg(pid)
                                  .arg(fault == Fault::Died ? QString() : QStringLiteral("，已强行结束")))
            .during(QStringLiteral("scan"));
    }

    std::deque<PagePtr> queue;   // pages received, not yet handed over
    std::exception_ptr error;    // the handler's or the worker's, thrown at the end
    Fault fault = Fault::None;

private:
    // What the loop does when nothing is to be handed over: wait until the
    // deadline, look again at once (a blocked device's call was just
    // broken), or end (the fault set).
    enum class Wait { Until, Again, End };

    bool givingUp() const { return source_.waiting_.giveUp && source_.waiting_.giveUp(); }

    void stop()
    {
        if (stopSent)
            return;
        stopSent = true;
        stoppedAt = Clock::now();
        channel_.send(EncodeMessage(WorkerMessage::Stop), -1, Clock::now() + source_.limits_.request);
    }

    // Takes in all that has come.
    void takeMessages()
    {
        while (!runEnded) {
            WorkerChannel::Ended ended{};
            const auto m = channel_.receive(Clock::time_point::min(), &ended);
            if (!m) {
                if (ended == WorkerChannel::Ended::Closed && fault == Fault::None)
                    fault = Fault::Died;
                return;
            }
            MessageReader in(m->body);
            switch (in.kind()) {
            case WorkerMessage::Alive:
                lastSign = Clock::now();
                break;
            case WorkerMessage::Started:
                inPage = true;
                lastSign = Clock::now();
                break;
            case WorkerMessage::Page: {
                const FdCloser file{channel_.takeFd()};
                PageHeader h;
                PagePtr page = in.read(h) && file.fd >= 0 ? MappedPage(h, file.fd) : nullptr;
                if (!page) {
                    fault = Fault::Died;   // a worker that sends no page it can make is broken
                    return;
                }
                inPage = false;
                ++pagesIn;
                lastSign = Clock::now();
                queue.push_back(std::move(page));
                break;
            }
            case WorkerMessage::RunEnd: {
                bool cancelled = false, failed = false;
                QString description, logText;
                in.read(cancelled, failed, description, logText);
                if (failed && !error)
                    error = std::make_exception_ptr(Failure(description, logText).during(QStringLiteral("scan")));
                runEnded = true;
                inPage = false;
                source_.awaitingReady_ = true;
                break;
            }
            case WorkerMessage::Ready:
                source_.awaitingReady_ = false;
                break;
            default:
                break;
            }
        }
    }

    // Hands over a page, one at a time; false when none is to be.
    bool handOver(const PageHandler& onPage)
    {
        if (queue.empty() || stopSent)
            return false;
        PagePtr page = std::move(queue.front());
        queue.pop_front();
        channel_.send(EncodeMessage(WorkerMessage::Release), -1, Clock::now() + source_.limits_.request);
        bool cancel = false;
        try {
            onPage(std::move(page), &cancel);
        } catch (...) {
            error = std::current_exception();   // thrown again once the run has ended
            cancel = true;
        }
        // The scanner's time starts again when the next page is awaited.
        lastSign = Clock::now();
        if (cancel || source_.stopRequested_)
            stop();
        return true;
    }

    Wait nextDeadline(Clock::time_point& deadline)
    {
        const Clock::time_point now = Clock::now();
        const auto until = [&](Clock::time_point at, Fault late) {
            deadline = at;
            if (now < at)
                return Wait::Until;
            fault = late;
            return Wait::End;
        };
        const Limits& limits = source_.limits_;
        if (!stopSent)
            return until(lastSign + limits.noAnswer, Fault::NoAnswer);
        if (hurry)
            return until(stoppedAt + std::min(limits.patience, milliseconds(1000)), Fault::NotEnding);
        if (interrupted)
            return until(stoppedAt + 2 * limits.patience, Fault::NotEnding);
        deadline = stoppedAt + limits.patience;
        if (now < deadline)
            return Wait::Until;
        // A device blocked waiting for paper or data: break its call.
        interrupted = true;
        source_.worker_->interrupt();
        return Wait::Again;
    }

    SaneSource& source_;
    WorkerChannel& channel_;
    int pagesIn = 0;          // whole pages received
    bool inPage = false;      // a sheet has started and its page has not come
    bool stopSent = false;    // the handler gets no more pages
    bool runEnded = false;    // the worker said the run has ended
    bool interrupted = false;
    bool hurry = false;
    Clock::time_point lastSign = Clock::now();
    Clock::time_point stoppedAt;
};

void SaneSource::acquire(const PageHandler& onPage)
{
    if (!deviceOpen_ || !worker_)
        throw Failure(QStringLiteral("扫描仪没有打开"));
    const QString name = openChoice_.name;
    if (running_)
        throw Failure(QStringLiteral("扫描仪“%1”正在扫描").arg(name));
    unhandled_.clear();
    cutOff_ = 0;
    stopRequested_ = false;
    if (awaitingReady_ && !awaitReady(limits_.patience))
        throw Failure(QStringLiteral("扫描仪“%1”没有按要求结束上一次扫描，请重新扫描").arg(name));
    applySettings();
    const bool dialogShown = showDialog();
    if (dialogShown && !runDialog())
        return;

    RunRequest request;
    request.feeder = feederRun();
    std::tie(request.xdpi, request.ydpi) = resolutionInEffect();
    // What the operator picked in the scanner's dialog is delivered as is.
    request.conform = dialogShown || !pixelType_ ? -1 : qint32(*pixelType_);
    request.readAhead = qint32(kReadAhead);

    running_ = true;
    closeAfterRun_ = false;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{running_};

    if (!worker_->channel().send(EncodeMessage(WorkerMessage::Run, request), -1, Clock::now() + limits_.request))
        workerFailed(Call::Request, name, false);
    Run run(*this);
    run.loop(onPage);
    unhandled_.assign(std::make_move_iterator(run.queue.begin()), std::make_move_iterator(run.queue.end()));
    if (run.fault != Run::Fault::None) {
        const Failure fault = run.faultFailure(name);
        if (!run.error)
            run.error = std::make_exception_ptr(fault);
    }
    running.flag = false;
    if (closeAfterRun_)
        close();
    if (run.error)
        std::rethrow_exception(run.error);
}

} // namespace billscan
