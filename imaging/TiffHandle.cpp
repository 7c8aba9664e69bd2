/*
 * Opens TIFF files by name or over a Qt device and routes libtiff's messages into a state object
 * owned by the handle. Both ways of opening pass through open(), which installs the handlers
 * before libtiff reads the first byte, so a failed open also leaves its reason for message().
 * Writers should call close() and test its result, because the destructor cannot report a failure.
 */
#include "TiffHandle.h"

#include <QFile>
#include <QIODevice>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace billscan {

namespace {

// Some codec paths in libtiff still report through the process-wide handlers
// rather than the per-handle ones; those are silenced once for the process.
void silenceGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

std::string formatMessage(const char* module, const char* fmt, va_list ap)
{
    // A message longer than 1023 characters is cut, not overrun.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    std::string text;
    if (module && *module) {
        text = module;
        text += ": ";
    }
    return text + buffer;
}

// Device-backed I/O for TIFFClientOpen. The device is not owned.
QIODevice* device(thandle_t h) { return static_cast<QIODevice*>(h); }

tmsize_t deviceRead(thandle_t h, void* buf, tmsize_t size)
{
    return device(h)->read(static_cast<char*>(buf), size);
}

tmsize_t deviceWrite(thandle_t h, void* buf, tmsize_t size)
{
    return device(h)->write(static_cast<const char*>(buf), size);
}

// The offset arrives unsigned, so a step back is a huge number until the cast makes it negative
// again: at position 100, an offset of -20 from the current position gives 80.
toff_t deviceSeek(thandle_t h, toff_t off, int whence)
{
    QIODevice* dev = device(h);
    qint64 pos = static_cast<qint64>(off);
    if (whence == SEEK_CUR)
        pos += dev->pos();
    else if (whence == SEEK_END)
        pos += dev->size();
    if (pos < 0 || !dev->seek(pos))
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(pos);
}

// Reports success without touching the device, which its owner closes.
int deviceClose(thandle_t) { return 0; }

toff_t deviceSize(thandle_t h) { return static_cast<toff_t>(device(h)->size()); }

// Returning 0 says that mapping is not available, and libtiff then uses deviceRead.
int deviceMap(thandle_t, void**, toff_t*) { return 0; }

void deviceUnmap(thandle_t, void*, toff_t) {}

// A corrupt directory can announce gigabyte strips; refuse such allocations
// up front instead of letting the process run out of memory.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;

} // namespace

TiffHandle TiffHandle::open(const char* mode,
                            const std::function<TIFF*(TIFFOpenOptions*)>& opener)
{
    silenceGlobalHandlers();
    TiffHandle handle;
    // The state lives on the heap because libtiff keeps its address for the handlers; moving the
    // handle leaves that address unchanged.
    handle.state_ = std::make_unique<State>();
    handle.state_->writing = mode[0] != 'r';
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(
        TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &TiffHandle::onError, handle.state_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &TiffHandle::onWarning,
                                         handle.state_.get());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
    // May be null. The handle is returned all the same, to be tested with its bool operator.
    handle.state_->tif = opener(options.get());
    return handle;
}

TiffHandle TiffHandle::openFile(const QString& path, const char* mode)
{
    return open(mode, [&](TIFFOpenOptions* options) {
#ifdef _WIN32
        return TIFFOpenWExt(reinterpret_cast<const wchar_t*>(path.utf16()), mode, options);
#else
        return TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
#endif
    });
}

TiffHandle TiffHandle::openDevice(QIODevice* dev, const QString& name, const char* mode)
{
    return open(mode, [&](TIFFOpenOptions* options) {
        return TIFFClientOpenExt(name.toUtf8().constData(), mode, dev, deviceRead, deviceWrite,
                                 deviceSeek, deviceClose, deviceSize, deviceMap, deviceUnmap,
                                 options);
    });
}

TiffHandle::~TiffHandle()
{
    // A moved-from handle has no state, and close() resets the pointer, so nothing is closed
    // twice.
    if (state_ && state_->tif)
        TIFFClose(state_->tif);
}

bool TiffHandle::close()
{
    if (!state_ || !state_->tif)
        return true;
    bool ok = true;
    // TIFFClose returns nothing, so the flush is done first for its result. The error text is
    // tested after closing, which catches what libtiff reports while closing, and any earlier
    // error as well.
    if (state_->writing)
        ok = TIFFFlush(state_->tif) == 1;
    TIFFClose(state_->tif);
    state_->tif = nullptr;
    return ok && state_->error.empty();
}

QString TiffHandle::message() const
{
    if (!state_)
        return {};
    return QString::fromStdString(state_->error.empty() ? state_->warning : state_->error);
}

int TiffHandle::onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* state = static_cast<State*>(user);
    // The first error is kept, as later ones are often its consequences. Returning 1 tells libtiff
    // that the message is dealt with.
    if (state->error.empty())
        state->error = formatMessage(module, fmt, ap);
    return 1;
}

int TiffHandle::onWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* state = static_cast<State*>(user);
    state->warning = formatMessage(module, fmt, ap);
    ++state->warningCount;
    return 1;
}

} // namespace billscan
