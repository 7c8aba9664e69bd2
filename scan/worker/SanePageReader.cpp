#include "SanePageReader.h"

#include "SaneStatus.h"

#include <QDir>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdint>
#include <cstring>
#include <vector>

namespace billscan {

namespace {

constexpr SANE_Int kChunk = 128 * 1024;
// Wider or longer is no sheet: a metre at 1200 dpi is under 50,000 pixels.
constexpr int kMaxLinePixels = 100000;

const QList<QRgb>& BilevelTable()
{
    static const QList<QRgb> table{qRgb(255, 255, 255), qRgb(0, 0, 0)};
    return table;
}

// Samples of 16 bits come in the machine's own byte order.
inline uint8_t Sample8(const uint8_t* row, int i, int depth)
{
    if (depth == 8)
        return row[i];
    uint16_t v;
    std::memcpy(&v, row + 2 * size_t(i), 2);
    return uint8_t(v >> 8);
}

struct Frame {
    SANE_Parameters params{};
    std::vector<uint8_t> data;
    int lines = 0;
    const uint8_t* row(int y) const { return data.data() + size_t(y) * size_t(params.bytes_per_line); }
};

QImage NewImage(int width, int height, QImage::Format format, const QString& context)
{
    QImage image(width, height, format);
    if (image.isNull())
        throw Failure(QStringLiteral("%1：内存不足，放不下 %2 x %3 像素的页面")
                            .arg(context).arg(width).arg(height));
    return image;
}

QImage GreyImage(const Frame& f, const QString& context)
{
    const int width = f.params.pixels_per_line;
    if (f.params.depth == 1) {
        QImage image = NewImage(width, f.lines, QImage::Format_Mono, context);
        image.setColorTable(BilevelTable());
        const int rowBytes = (width + 7) / 8;
        // Bits past the last pixel are the backend's padding; keep them white.
        const uint8_t lastMask = uint8_t(0xFF << ((8 - width % 8) % 8));
        for (int y = 0; y < f.lines; ++y) {
            uint8_t* dst = image.scanLine(y);
            std::memcpy(dst, f.row(y), size_t(rowBytes));
            dst[rowBytes - 1] &= lastMask;
        }
        return image;
    }
    QImage image = NewImage(width, f.lines, QImage::Format_Grayscale8, context);
    for (int y = 0; y < f.lines; ++y) {
        uint8_t* dst = image.scanLine(y);
        if (f.params.depth == 8) {
            std::memcpy(dst, f.row(y), size_t(width));
        } else {
            for (int x = 0; x < width; ++x)
                dst[x] = Sample8(f.row(y), x, 16);
        }
    }
    return image;
}

QImage RgbImage(const Frame& f, const QString& context)
{
    const int width = f.params.pixels_per_line;
    QImage image = NewImage(width, f.lines, QImage::Format_RGB888, context);
    for (int y = 0; y < f.lines; ++y) {
        uint8_t* dst = image.scanLine(y);
        if (f.params.depth == 8) {
            std::memcpy(dst, f.row(y), size_t(width) * 3);
        } else {
            for (int i = 0; i < width * 3; ++i)
                dst[i] = Sample8(f.row(y), i, 16);
        }
    }
    return image;
}

void PutChannel(QImage& image, int channel, const Frame& f)
{
    const int width = std::min(image.width(), f.params.pixels_per_line);
    const int lines = std::min(image.height(), f.lines);
    for (int y = 0; y < lines; ++y) {
        uint8_t* dst = image.scanLine(y) + channel;
        const uint8_t* src = f.row(y);
        for (int x = 0; x < width; ++x)
            dst[3 * x] = Sample8(src, x, f.params.depth);
    }
}

// Refuses data we cannot lay out, before reading a byte of it.
void CheckParameters(const SANE_Parameters& p, const QString& context)
{
    const bool colourFrame = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN
        || p.format == SANE_FRAME_BLUE;
    if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && !colourFrame)
        throw Failure(QStringLiteral("%1：扫描仪送来的图像帧是本程序无法读取的类型（%2）")
                            .arg(context).arg(int(p.format)));
    const bool depthOk = p.depth == 8 || p.depth == 16 || (p.depth == 1 && p.format == SANE_FRAME_GRAY);
    if (!depthOk)
        throw Failure(QStringLiteral("%1：扫描仪送来 %2 位的采样，本程序无法读取")
                            .arg(context).arg(p.depth));
    const long long channels = p.format == SANE_FRAME_RGB ? 3 : 1;
    const long long needed = p.depth == 1 ? (p.pixels_per_line + 7LL) / 8
                                          : p.pixels_per_line * channels * (p.depth / 8);
    if (p.pixels_per_line <= 0 || p.bytes_per_line < needed)
        throw Failure(QStringLiteral("%1：扫描仪声明每行 %2 像素，却只给 %3 字节")
                            .arg(context).arg(p.pixels_per_line).arg(p.bytes_per_line));
    if (p.pixels_per_line > kMaxLinePixels || (p.lines > 0 && p.lines > kMaxLinePixels)
        || (p.lines > 0 && double(p.lines) * p.bytes_per_line > double(SanePageReader::kMaxPageBytes)))
        throw Failure(QStringLiteral("%1：扫描仪声明的页面大小（%2 x %3 像素）不可能是一张纸")
                            .arg(context).arg(p.pixels_per_line).arg(p.lines));
}

} // namespace

void LetDriverThreadsEnd()
{
    // This process is single-threaded but for the driver's own threads. A
    // driver built on SANE's thread helper (SANE's test device among them)
    // cancels its reader thread asynchronously at the next start or cancel;
    // landing while that thread still frees its buffers (the data is all
    // read by then), the cancel leaves the allocator locked and the process
    // hangs. A reader that has sent its data ends within microseconds: wait
    // for that, briefly.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
        QDir tasks(QStringLiteral("/proc/self/task"));
        if (tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() <= 1)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

SanePageReader::SanePageReader(SANE_Handle handle, const QString& deviceName, double xdpi, double ydpi)
    : handle_(handle), deviceName_(deviceName), xdpi_(xdpi), ydpi_(ydpi)
{
}

QString SanePageReader::context(int pageNumber) const
{
    return QStringLiteral("扫描仪“%1”，第%2页").arg(deviceName_).arg(pageNumber);
}

SanePageReader::Outcome SanePageReader::read(int pageNumber, PagePtr& page)
{
    QImage image;
    std::vector<uint8_t> chunk(static_cast<size_t>(kChunk));
    for (int frameNumber = 0;; ++frameNumber) {
        if (frameNumber > 0 || pageNumber > 1)
            LetDriverThreadsEnd();
        SANE_Status status = sane_start(handle_);
        if (status == SANE_STATUS_NO_DOCS && frameNumber == 0)
            return Outcome::FeederEmpty;
        if (status == SANE_STATUS_CANCELLED)
            return Outcome::Cancelled;
        if (status != SANE_STATUS_GOOD)
            throw SaneError(status, context(pageNumber));

        Frame frame;
        status = sane_get_parameters(handle_, &frame.params);
        if (status != SANE_STATUS_GOOD)
            throw SaneError(status, context(pageNumber));
        CheckParameters(frame.params, context(pageNumber));
        if (frameNumber == 0 && started_)
            started_();
        if (frame.params.lines > 0)
            frame.data.reserve(size_t(frame.params.lines) * size_t(frame.params.bytes_per_line));

        // Of a frame whose size is known, the last byte is asked for alone,
        // once the driver's reader thread has had the moment to end: a
        // driver on SANE's thread helper cancels that thread inside the call
        // that reads the frame's end (see LetDriverThreadsEnd).
        const long long expected = frame.params.lines > 0
            ? (long long)frame.params.lines * frame.params.bytes_per_line
            : -1;
        for (;;) {
            SANE_Int length = 0;
            SANE_Int wanted = kChunk;
            if (expected > 0) {
                const long long left = expected - (long long)frame.data.size();
                if (left > 1 && left <= kChunk)
                    wanted = SANE_Int(left - 1);
                else if (left == 1)
                    LetDriverThreadsEnd();
            }
            status = sane_read(handle_, chunk.data(), wanted, &length);
            if (status == SANE_STATUS_GOOD) {
                if (alive_)
                    alive_();
                frame.data.insert(frame.data.end(), chunk.data(), chunk.data() + std::clamp(length, 0, wanted));
                if (frame.data.size() > size_t(kMaxPageBytes))
                    throw Failure(QStringLiteral("%1：扫描仪送来的数据超过 %2 MB，不可能是一张纸")
                                        .arg(context(pageNumber)).arg(kMaxPageBytes >> 20));
                continue;
            }
            if (status == SANE_STATUS_EOF)
                break;
            // Some feeders find out they are empty only when asked for data.
            if (status == SANE_STATUS_NO_DOCS && frameNumber == 0 && frame.data.empty())
                return Outcome::FeederEmpty;
            if (status == SANE_STATUS_CANCELLED)
                return Outcome::Cancelled;
            throw SaneError(status, context(pageNumber));
        }

        // The lines that came, whatever was announced: unknown heights, and
        // sheets that ended before the announced length.
        frame.lines = int(frame.data.size() / size_t(frame.params.bytes_per_line));
        if (frame.lines == 0)
            throw Failure(QStringLiteral("%1：扫描仪没有送来任何图像行").arg(context(pageNumber)));

        switch (frame.params.format) {
        case SANE_FRAME_GRAY:
            image = GreyImage(frame, context(pageNumber));
            break;
        case SANE_FRAME_RGB:
            image = RgbImage(frame, context(pageNumber));
            break;
        default: {
            if (image.format() != QImage::Format_RGB888) {
                image = NewImage(frame.params.pixels_per_line, frame.lines, QImage::Format_RGB888,
                                 context(pageNumber));
                image.fill(Qt::black);
            }
            const int channel = frame.params.format == SANE_FRAME_RED ? 0
                : frame.params.format == SANE_FRAME_GREEN             ? 1
                                                                      : 2;
            PutChannel(image, channel, frame);
            break;
        }
        }
        if (frame.params.last_frame)
            break;
    }
    auto result = std::make_shared<Page>();
    result->image = std::move(image);
    result->xdpi = xdpi_;
    result->ydpi = ydpi_;
    page = std::move(result);
    return Outcome::Page;
}

} // namespace billscan
