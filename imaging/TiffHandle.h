#pragma once

#include <QString>

#include <tiffio.h>

#include <functional>
#include <memory>
#include <string>

class QIODevice;

namespace billscan {

// Owns one open TIFF* and the messages libtiff reported for it. libtiff's
// default handlers print to stderr, which a bill-scanning station must not
// fill with noise for every odd file; the messages are kept here instead so
// the caller can put the reason into the ImagingError's description.
class TiffHandle {
public:
    // Opens a file by name for reading ("r...") or appending ("a").
    static TiffHandle openFile(const QString& path, const char* mode);
    // Opens over a device the caller keeps open for the handle's lifetime:
    // a SystemFile (so a failed write keeps the system's reason) for files,
    // which writers open on the temporary file WriteThroughTemp gives them,
    // an append going into a copy of the old file there; a QBuffer for
    // in-memory encoding.
    static TiffHandle openDevice(QIODevice* device, const QString& name, const char* mode);

    TiffHandle() = default;
    TiffHandle(TiffHandle&&) noexcept = default;
    TiffHandle& operator=(TiffHandle&&) noexcept = default;
    ~TiffHandle();

    TIFF* get() const { return state_ ? state_->tif : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

    // Flushes pending data and closes; false when the last writes failed.
    bool close();

    // The first error libtiff reported on this handle, else the last warning.
    QString message() const;
    bool hasError() const { return state_ && !state_->error.empty(); }
    // Warnings so far; a decoder that warned delivered damaged pixels.
    int warnings() const { return state_ ? state_->warningCount : 0; }

private:
    struct State {
        TIFF* tif = nullptr;
        std::string error;
        std::string warning;
        bool writing = false;
        int warningCount = 0;
    };
    static int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap);
    static int onWarning(TIFF*, void* user, const char* module, const char* fmt, va_list ap);
    static TiffHandle open(const char* mode, const std::function<TIFF*(TIFFOpenOptions*)>& opener);

    std::unique_ptr<State> state_;
};

} // namespace billscan
