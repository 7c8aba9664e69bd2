// One JPEG stream through everything that inspects, requantises, turns and
// decodes it. The first byte picks the export's factors and the turn.

#include "FuzzSupport.h"
#include "JpegDecoder.h"
#include "JpegRotate.h"
#include "JpegTranscode.h"

#include <cstdio>
#include <exception>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int factor = 10 + (data[0] & 0x3F);
    const int turns = (data[0] >> 6) - 1;
    const QByteArray stream = fuzz::bytesOf(data + 1, size - 1);
    const auto attempt = [](auto&& step) {
        try {
            step();
        } catch (const std::exception&) {
        }
    };
    attempt([&] { (void)inspectJpeg(stream); });
    attempt([&] { (void)jpegNeedsNoRequantizing(stream, factor, factor); });
    attempt([&] { (void)jpegHasQuantTables(stream, factor, 40); });
    QByteArray requantised;
    attempt([&] { requantised = requantizeJpeg(stream, factor, 40); });
    if (!requantised.isEmpty()) {
        // What the export writes must decode.
        try {
            (void)decodeJpeg(requantised, {});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the requantised stream does not decode: %s\n", e.what());
            std::abort();
        }
    }
    attempt([&] { (void)turnJpeg(stream, turns == 0 ? 2 : turns); });
    attempt([&] { (void)decodeJpeg(stream, {}); });
    attempt([&] { (void)mergeJpegTables(stream.left(stream.size() / 2), stream.mid(stream.size() / 2)); });
    return 0;
}
