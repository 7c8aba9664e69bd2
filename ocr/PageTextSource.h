#pragma once

#include "KeptPages.h"
#include "Page.h"
#include "PageText.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace billscan {

class Recognizer;

// The words of a batch's pages for a caller that needs them now (the export
// of a searchable PDF): kept results where the background worker has read
// the page already, else read off the page then and kept. The engine starts
// at the first page that needs it, on the thread that asks, and is kept for
// the pages after it. One thread at a time.
class PageTextSource {
public:
    explicit PageTextSource(const QString& batchFolder);
    ~PageTextSource();
    PageTextSource(const PageTextSource&) = delete;
    PageTextSource& operator=(const PageTextSource&) = delete;

    // The words of the page with content key `key` (BillReader::pageKey);
    // `pixels` is called only when they must be read, so a page whose words
    // are kept is never decoded. Nothing when `cancelled` said so. Throws
    // Failure when the engine cannot start and what `pixels` throws; a
    // result that cannot be kept (a full disk) is still returned.
    std::optional<PageText> textFor(const QString& key, const std::function<PagePtr()>& pixels,
                                    const std::function<bool()>& cancelled = {});

    // Every page of one bill file of this batch, in order; `progress(page,
    // pages)` before each. Nothing when cancelled. Throws ImagingError for
    // a bill that cannot be read, Failure as textFor.
    std::optional<std::vector<PageText>> billText(const QString& billPath,
                                                  const std::function<void(int page, int pages)>& progress = {},
                                                  const std::function<bool()>& cancelled = {});

private:
    KeptPages results_;
    std::unique_ptr<Recognizer> recognizer_;
};

} // namespace billscan
