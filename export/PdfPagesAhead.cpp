#include "PdfPagesAhead.h"

#include "BillReader.h"
#include "ImagingError.h"
#include "PageTextSource.h"
#include "PageWriters.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace billscan {

namespace {

using Item = PdfPagesAhead::Item;

// Grey and colour pages as JPEG at the export's factors, bilevel pages as G4;
// a stored page is carried over, and decoded only when its stream cannot be.
PdfImage preparePage(const BillReader& reader)
{
    const PdfWriter g4(PdfCompression::Group4, kPdfJpegFactor, kPdfJpegFactor);
    const PdfWriter jpeg(PdfCompression::Jpeg, kPdfJpegFactor, kPdfJpegFactor);
    if (const std::optional<StoredPage> stored = reader.stored()) {
        try {
            return (stored->bitDepth > 1 ? jpeg : g4).image(*stored);
        } catch (const ImagingError&) {
            // Damaged, or a kind that cannot be requantised: decoding tells.
        }
    }
    const PagePtr page = reader.decode();
    return (page->bitDepth() > 1 ? jpeg : g4).image(*page);
}

Item failedPage(int page, int code, const QString& description)
{
    Item item;
    item.kind = Item::Kind::PageFailed;
    item.page = page;
    item.code = code;
    item.description = description;
    return item;
}

} // namespace

struct PdfPagesAhead::State {
    std::vector<QString> files;
    std::optional<PageTextSource> texts;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, Item>> items;   // (bill, item), in order
    int pagesHeld = 0;
    int wanted = 0;                           // the bill the caller is at
    bool quit = false;
    std::thread worker;

    // Waits for room for an item of bill `bill`; false when told to stop.
    bool push(int bill, Item item)
    {
        std::unique_lock lock(mutex);
        const bool page = item.kind == Item::Kind::Page;
        changed.wait(lock, [&] {
            return quit || (bill < wanted + kBillsAhead && (!page || pagesHeld < kPagesAhead));
        });
        if (quit)
            return false;
        if (bill < wanted)
            return true;   // the caller has passed this bill by
        pagesHeld += page ? 1 : 0;
        items.emplace_back(bill, std::move(item));
        changed.notify_all();
        return true;
    }

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return quit;
    }

    // Returns false when told to stop.
    bool prepareBill(int bill)
    {
        const QString& path = files[size_t(bill)];
        std::optional<BillReader> reader;
        Item count;
        try {
            reader.emplace(path);
            // Page numbers are 16-bit in the bill's operations.
            if (reader->pageCount() > 32767)
                throw ImagingError(kImagCorrupt, path, QStringLiteral("Overflow"));
            count.count = reader->pageCount();
        } catch (const std::exception& e) {
            count.kind = Item::Kind::CountFailed;
            count.description = Describe(e);
        }
        const bool counted = count.kind == Item::Kind::Count;
        if (!push(bill, std::move(count)))
            return false;
        if (!counted)
            return true;
        for (int page = 1; page <= reader->pageCount(); ++page) {
            if (stopping())
                return false;
            Item item;
            try {
                reader->seek(page);
                item.image = preparePage(*reader);
                if (texts) {
                    item.text = texts->textFor(reader->pageKey(), [&] { return reader->decode(); },
                                               [this] { return stopping(); });
                    if (!item.text)
                        return false;
                }
                item.kind = Item::Kind::Page;
                item.page = page;
            } catch (const ImagingError& e) {
                item = failedPage(page, e.code(), e.description());
            } catch (const std::bad_alloc&) {
                item = failedPage(page, kImagCorrupt, path + QStringLiteral(": not enough memory for the page"));
            } catch (const std::exception& e) {
                item = failedPage(page, kImagCorrupt, path + QStringLiteral(": ") + Describe(e));
            }
            const bool failed = item.kind == Item::Kind::PageFailed;
            if (!push(bill, std::move(item)))
                return false;
            if (failed)
                break;
        }
        return true;
    }

    void run()
    {
        for (int bill = 0; bill < int(files.size()); ++bill)
            if (!prepareBill(bill))
                return;
    }
};

PdfPagesAhead::PdfPagesAhead(std::vector<QString> billFiles, const QString& textBatchFolder)
    : state_(std::make_unique<State>())
{
    state_->files = std::move(billFiles);
    if (!textBatchFolder.isEmpty())
        state_->texts.emplace(textBatchFolder);
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

PdfPagesAhead::~PdfPagesAhead()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->changed.notify_all();
    state_->worker.join();
}

PdfPagesAhead::Item PdfPagesAhead::next(int bill)
{
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (bill != s.wanted) {
        s.wanted = bill;
        while (!s.items.empty() && s.items.front().first < bill) {
            s.pagesHeld -= s.items.front().second.kind == Item::Kind::Page ? 1 : 0;
            s.items.pop_front();
        }
        s.changed.notify_all();
    }
    s.changed.wait(lock, [&] { return !s.items.empty(); });
    Item item = std::move(s.items.front().second);
    s.items.pop_front();
    s.pagesHeld -= item.kind == Item::Kind::Page ? 1 : 0;
    s.changed.notify_all();
    return item;
}

} // namespace billscan
