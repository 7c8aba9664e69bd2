#include "JpegRotate.h"

#include "ImagingError.h"
#include "JpegDecoder.h"
#include "JpegTranscode.h"
#include "PageOps.h"

#include <turbojpeg.h>

#include <memory>

namespace billscan {

namespace {

struct TransformerCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Transformer = std::unique_ptr<void, TransformerCloser>;

[[noreturn]] void fail(tjhandle transformer, const QString& what)
{
    throw ImagingError(kImagCorrupt, QStringLiteral("JPEG stream: %1 (%2)")
                                         .arg(what, QString::fromLocal8Bit(tjGetErrorStr2(transformer))));
}

// tjTransform's operation for a number of quarter turns left (1 to 3).
int operationFor(int turnsLeft)
{
    return turnsLeft == 1 ? TJXOP_ROT270 : turnsLeft == 2 ? TJXOP_ROT180 : turnsLeft == 3 ? TJXOP_ROT90 : TJXOP_NONE;
}

// Runs one lossless transform over the whole stream. Every coefficient is
// decoded on the way, so damaged entropy data is found here: a warning from
// the decoder (data ending early, a bad code) stops it.
QByteArray transformed(tjhandle transformer, const QByteArray& stream, int operation)
{
    tjtransform transform{};
    transform.op = operation;
    transform.options = TJXOPT_PERFECT;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjTransform(transformer, reinterpret_cast<const unsigned char*>(stream.constData()),
                               static_cast<unsigned long>(stream.size()), 1, &out, &size, &transform,
                               TJFLAG_STOPONWARNING);
    const std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
    if (rc != 0)
        fail(transformer, QStringLiteral("cannot turn the page"));
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
}

} // namespace

std::optional<TurnedJpeg> turnJpeg(const QByteArray& stream, int quarterTurns)
{
    // Header, size limits and a decodable kind first, before any image memory.
    inspectJpeg(stream);
    const Transformer owner(tjInitTransform());
    tjhandle transformer = owner.get();
    if (!transformer)
        throw ImagingError(kImagCorrupt, QStringLiteral("cannot start the JPEG transformer"));
    int width = 0, height = 0, sampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(transformer, reinterpret_cast<const unsigned char*>(stream.constData()),
                            static_cast<unsigned long>(stream.size()), &width, &height, &sampling, &colourSpace)
        != 0)
        return std::nullopt;   // sampling factors the transformer has no name for
    if (sampling != TJSAMP_GRAY && sampling != TJSAMP_444 && sampling != TJSAMP_420)
        return std::nullopt;

    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool wholeAcross = width % tjMCUWidth[sampling] == 0;
    const bool wholeDown = height % tjMCUHeight[sampling] == 0;
    const bool exact = turns == 0 || (turns == 1 && wholeAcross) || (turns == 3 && wholeDown)
        || (turns == 2 && wholeAcross && wholeDown);
    if (exact)
        return TurnedJpeg{transformed(transformer, stream, operationFor(turns)), nullptr};

    // Partial MCUs on the right edge only: the page is a left turn of the
    // orientation pixels are taken in, and a right turn gets there exactly.
    const bool turnedLeft = !wholeAcross && wholeDown;
    const QByteArray upright = transformed(transformer, stream, turnedLeft ? TJXOP_ROT90 : TJXOP_NONE);
    const PagePtr decoded = decodeJpeg(upright, QString());
    return TurnedJpeg{QByteArray(), rotatedPage(*decoded, 90 * (turns + (turnedLeft ? 1 : 0)))};
}

} // namespace billscan
