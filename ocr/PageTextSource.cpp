/*
 * Gets page words from the kept results first and from the recognizer otherwise, keeping what it
 * reads. billText() walks a bill page by page through textFor(), handing it the content key and a
 * callback that decodes the page only on demand.
 */
#include "PageTextSource.h"

#include "BillReader.h"
#include "Failure.h"
#include "Recognizer.h"

namespace billscan {

PageTextSource::PageTextSource(const QString& batchFolder) : results_(batchFolder) {}

PageTextSource::~PageTextSource() = default;

std::optional<PageText> PageTextSource::textFor(const QString& key, const std::function<PagePtr()>& pixels,
                                                const std::function<bool()>& cancelled)
{
    if (std::optional<PageText> kept = results_.words(key))
        return kept;
    const PagePtr page = pixels();
    // Made after the pixels are there, so a page that fails to decode starts no engine. If the
    // constructor throws, the pointer stays empty and the next call tries again.
    if (!recognizer_)
        recognizer_ = std::make_unique<Recognizer>();
    std::optional<PageText> text = recognizer_->recognise(*page, cancelled);
    if (text) {
        try {
            results_.keepWords(key, *text);
        } catch (const Failure&) {
            // Kept or not, the caller has the words; the next export reads
            // the page again.
        }
    }
    return text;
}

std::optional<std::vector<PageText>> PageTextSource::billText(const QString& billPath,
                                                              const std::function<void(int, int)>& progress,
                                                              const std::function<bool()>& cancelled)
{
    BillReader reader(billPath);
    std::vector<PageText> pages;
    for (int page = 1; page <= reader.pageCount(); ++page) {
        if (progress)
            progress(page, reader.pageCount());
        reader.seek(page);
        // The callback decodes whichever page the reader stands on, so it must run before the next
        // seek; textFor() calls it at once or not at all.
        std::optional<PageText> text = textFor(reader.pageKey(), [&] { return reader.decode(); }, cancelled);
        if (!text)
            return std::nullopt;
        pages.push_back(std::move(*text));
    }
    return pages;
}

} // namespace billscan
