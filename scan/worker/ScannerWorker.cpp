#include "ScannerWorker.h"

#include "ImagingError.h"
#include "PageOps.h"
#include "PageTransfer.h"
#include "SaneDevice.h"
#include "SaneLibrary.h"
#include "SanePageReader.h"
#include "SaneStatus.h"
#include "ScannerProtocol.h"
#include "WorkerChannel.h"

#include <sane/sane.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace billscan {

namespace {

using Clock = std::chrono::steady_clock;

// The handle of the run in progress, for the program's interrupt: SANE lets
// sane_cancel be called from a signal handler to break a blocked read.
std::atomic<SANE_Handle> gRunning{nullptr};

extern "C" void InterruptRun(int)
{
    if (SANE_Handle h = gRunning.load())
        sane_cancel(h);
}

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

class Worker {
public:
    explicit Worker(int fd) : channel_(fd) {}

    int run()
    {
        for (;;) {
            const std::optional<WorkerChannel::Message> m = nextMessage(Clock::time_point::max());
            if (!m)
                return 0;   // the program has gone
            MessageReader in(m->body);
            try {
                handle(in);
            } catch (const Failure& e) {
                reply(EncodeMessage(WorkerMessage::Failed, e.description(), e.logText()));
            } catch (const std::exception& e) {
                reply(EncodeMessage(WorkerMessage::Failed, Describe(e), DescribeForLog(e)));
            }
        }
    }

private:
    void reply(const QByteArray& body, int fd = -1)
    {
        if (!channel_.send(body, fd))
            ::_exit(0);   // the program has gone: nobody is left to scan for
    }

    // The next message, waiting for it until the deadline; none when the
    // program has gone (then the worker ends) or the deadline passed.
    std::optional<WorkerChannel::Message> nextMessage(Clock::time_point deadline)
    {
        WorkerChannel::Ended ended{};
        std::optional<WorkerChannel::Message> m = channel_.receive(deadline, &ended);
        if (!m && ended == WorkerChannel::Ended::Closed)
            ::_exit(0);
        return m;
    }

    void handle(MessageReader& in)
    {
        switch (in.kind()) {
        case WorkerMessage::List: {
            std::vector<ScannerDevice> list;
            for (const SaneLibrary::Device& d : library().devices())
                list.push_back({d.name, d.vendor, d.model, d.type});
            reply(EncodeMessage(WorkerMessage::Devices, list));
            return;
        }
        case WorkerMessage::Open: {
            QString name;
            in.read(name);
            device_.reset();
            device_ = std::make_unique<SaneDevice>(name);
            reply(EncodeMessage(WorkerMessage::Done));
            return;
        }
        case WorkerMessage::Options:
            reply(EncodeMessage(WorkerMessage::OptionList, device().options()));
            return;
        case WorkerMessage::Set: {
            qint32 index = 0;
            QVariant value;
            in.read(index, value);
            device().set(index, value);
            reply(EncodeMessage(WorkerMessage::OptionList, device().options()));
            return;
        }
        case WorkerMessage::Run: {
            RunRequest request;
            in.read(request);
            scan(request);
            return;
        }
        case WorkerMessage::Close:
            device_.reset();
            reply(EncodeMessage(WorkerMessage::Done));
            return;
        case WorkerMessage::Release:
        case WorkerMessage::Stop:
            return;   // after a run that had ended by itself
        default:
            throw Failure(QStringLiteral("扫描程序组件收到无法识别的请求 %1").arg(int(in.kind())));
        }
    }

    SaneLibrary& library()
    {
        if (!library_)
            library_ = SaneLibrary::use();
        return *library_;
    }

    SaneDevice& device()
    {
        if (!device_)
            throw Failure(QStringLiteral("扫描仪没有打开"));
        return *device_;
    }

    // Messages the program sent during the run: pages taken, a stop.
    void takeRunMessages(Clock::time_point deadline)
    {
        while (auto m = nextMessage(deadline)) {
            const WorkerMessage kind = MessageReader(m->body).kind();
            if (kind == WorkerMessage::Release && outstanding_ > 0)
                --outstanding_;
            else if (kind == WorkerMessage::Stop)
                stop_ = true;
            deadline = Clock::now();   // only what has come, once one was waited for
        }
    }

    void scan(const RunRequest& request)
    {
        SaneDevice& dev = device();
        const QString name = dev.name();
        outstanding_ = 0;
        stop_ = false;
        bool cancelled = false;
        gRunning = dev.handle();
        try {
            SanePageReader reader(dev.handle(), name, request.xdpi, request.ydpi);
            Clock::time_point lastAlive;
            reader.onData([&] {
                // Often enough for the program's patience, seldom enough to cost nothing.
                const auto now = Clock::now();
                if (now - lastAlive >= std::chrono::milliseconds(250)) {
                    lastAlive = now;
                    reply(EncodeMessage(WorkerMessage::Alive));
                }
            });
            int pages = 0;
            reader.onStarted([&] { reply(EncodeMessage(WorkerMessage::Started, qint32(pages + 1))); });
            for (;;) {
                takeRunMessages(Clock::now());
                while (!stop_ && outstanding_ >= std::max(1, int(request.readAhead)))
                    takeRunMessages(Clock::time_point::max());
                if (stop_) {
                    cancelled = true;
                    break;
                }
                PagePtr page;
                const SanePageReader::Outcome outcome = reader.read(pages + 1, page);
                if (outcome == SanePageReader::Outcome::FeederEmpty) {
                    if (pages == 0)
                        throw SaneError(SANE_STATUS_NO_DOCS, QStringLiteral("扫描仪“%1”").arg(name));
                    break;   // the normal end of a feeder run
                }
                if (outcome == SanePageReader::Outcome::Cancelled) {
                    cancelled = true;
                    break;
                }
                if (request.conform >= 0)
                    page = Conformed(std::move(page), PixelType(request.conform));
                sendPage(*page);
                ++pages;
                ++outstanding_;
                if (!request.feeder)
                    break;
            }
            reply(EncodeMessage(WorkerMessage::RunEnd, cancelled, false, QString(), QString()));
        } catch (const std::exception& e) {
            // The scan layer's own failures name the scanner; any other (the
            // imaging layer's, which has a code, or a library's) is told
            // with its name first.
            const auto* own = dynamic_cast<const Failure*>(&e);
            if (own && own->code() == kImagOk) {
                reply(EncodeMessage(WorkerMessage::RunEnd, cancelled, true, own->description(), own->logText()));
            } else {
                const QString shown = QStringLiteral("扫描仪“%1”：%2").arg(name, Describe(e));
                reply(EncodeMessage(WorkerMessage::RunEnd, cancelled, true, shown,
                                    QStringLiteral("扫描仪“%1”：%2").arg(name, DescribeForLog(e))));
            }
        }
        gRunning = nullptr;
        LetDriverThreadsEnd();
        // Every run ends with sane_cancel, also one that failed: it stops the
        // feeder and makes the device take options again. It may block (a
        // jammed feeder); the program has its pages already.
        sane_cancel(dev.handle());
        reply(EncodeMessage(WorkerMessage::Ready));
    }

    void sendPage(const Page& page)
    {
        PageHeader h;
        const int fd = SealedPageFile(page, h);
        const bool sent = channel_.send(EncodeMessage(WorkerMessage::Page, h), fd);
        ::close(fd);
        if (!sent)
            ::_exit(0);
    }

    WorkerChannel channel_;
    std::shared_ptr<SaneLibrary> library_;
    std::unique_ptr<SaneDevice> device_;
    int outstanding_ = 0;
    bool stop_ = false;
};

} // namespace

int RunScannerWorker(int fd)
{
    // A program that died leaves no worker behind: the socket closes and
    // the next read ends it, and the kernel ends it if it is stuck in a
    // driver when its parent goes.
    ::signal(SIGPIPE, SIG_IGN);
    struct sigaction interrupt {};
    interrupt.sa_handler = InterruptRun;
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(SIGUSR1, &interrupt, nullptr);
    return Worker(fd).run();
}

} // namespace billscan
