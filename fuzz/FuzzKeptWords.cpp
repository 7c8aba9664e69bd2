// A words file kept for a page, read as the searchable export reads it and
// laid over a page as invisible text. What the reader gives back must lie on
// its page, whatever the file said.

#include "FuzzSupport.h"
#include "KeptPages.h"
#include "PdfTextLayer.h"
#include "PdfWriter.h"

#include <QDir>

using namespace billscan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString batch = fuzz::scratchFolder() + QStringLiteral("/Batchs");
    const KeptPages results(batch);
    QDir().mkpath(results.wordsFolder());
    fuzz::writeBytes(results.wordsPath(fuzz::kFuzzKey), fuzz::bytesOf(data, size));
    const std::optional<PageText> text = results.words(fuzz::kFuzzKey);
    if (!text)
        return 0;
    for (const PageWord& w : text->words) {
        if (w.text.isEmpty() || w.left < 0 || w.top < 0 || w.width < 0 || w.height < 0
            || qint64(w.left) + w.width > text->width || qint64(w.top) + w.height > text->height)
            std::abort();
    }
    PdfTextLayer layer;
    // The page as the text has it, and at another size, which scales the boxes.
    (void)layer.operators(PdfImage{{}, {}, {}, text->width, text->height, 300, 300}, *text);
    (void)layer.operators(PdfImage{{}, {}, {}, 1240, 1754, 150, 150}, *text);
    (void)layer.toUnicode();
    return 0;
}
