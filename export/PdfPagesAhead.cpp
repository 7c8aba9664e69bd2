#include "PdfPagesAhead.h"

#include "BillReader.h"
#include "ImagingError.h"
#include "KeptPages.h"
#include "PageTextSource.h"
#include "PageWriters.h"
#include "TiffReader.h"
#include "WorkPool.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace billscan {

namespace {

using Item = PdfPagesAhead::Item;

// Engines reading words at once: each holds a recognizer's memory, and
// reading a page's words takes seconds of a core.
constexpr int kWordReaders = 2;

PdfWriter writerFor(int bitDepth)
{
    return PdfWriter(bitDepth > 1 ? PdfCompression::Jpeg : PdfCompression::Group4, kPdfJpegFactor,
                     kPdfJpegFactor);
}

// With ofd, a bilevel page's OFD image is made there too.
PdfImage decodedImage(const BillReader& reader, std::optional<OfdImage>* ofd = nullptr)
{
    const PagePtr page = reader.decode();
    if (ofd && page->bitDepth() == 1)
        *ofd = OfdBillWriter::bilevelImage(*page);
    return writerFor(page->bitDepth()).image(*page);
}

Item failedPage(int page, const Failure& failure)
{
    Item item;
    item.kind = Item::Kind::PageFailed;
    item.page = page;
    item.failure = failure;
    return item;
}

// Runs one page's preparation, turning what it throws into the page's
// failure as the export reports it.
template <typename Prepare>
Item preparedPage(const QString& path, int page, Prepare prepare)
{
    try {
        Item item;
        item.image = prepare();
        item.kind = Item::Kind::Page;
        item.page = page;
        return item;
    } catch (const Failure& e) {
        if (e.code() != kImagOk)
            return failedPage(page, e);
        // Not the imaging layer's (the text engine, a kept file): the page
        // cannot be made, named as the export names a damaged one.
        return failedPage(page, ImagingError(kImagCorrupt, path, e.description()));
    } catch (const std::bad_alloc&) {
        return failedPage(page, ImagingError(kImagCorrupt, path, QStringLiteral("not enough memory for the page")));
    } catch (const std::exception& e) {
        return failedPage(page, ImagingError(kImagCorrupt, path, Describe(e)));
    }
}

} // namespace

struct PdfPagesAhead::State {
    // One item in the caller's order; a page's item may still be in the
    // converters' hands.
    struct Slot {
        int bill = 0;
        Item item;
        bool ready = true;
    };
    // A page that needs a converter: a stored grey or colour page whose
    // stream is to be requantised, or a page whose words are not kept yet.
    struct Job {
        std::shared_ptr<Slot> slot;
        QString path;
        int page = 0;
        std::optional<StoredPage> stored;   // else image is ready
        PdfImage image;
        QString key;                        // the page's content key, when taken
        // A JPEG page's key, still to be hashed: by the converter, which
        // then looks up what is kept under it and puts it in the bill's keys
        // at keyIndex.
        std::optional<PendingPageKey> pendingKey;
        size_t keyIndex = 0;
        std::optional<PageText> text;       // kept words, when there are
        std::optional<KeptPages> prepared;   // where its stream may be prepared
        // A G4 page that goes as it is stored: its code is decoded before it
        // is let go (the pixels dropped, or made an OFD's image); its
        // directory's place in the file, for opening it there.
        bool checkCode = false;
        quint64 directoryOffset = 0;
    };
    // What the batch folder of the bills in hand keeps of its pages, looked
    // at once for a run of bills in one folder (an export's are all in one).
    struct BatchStores {
        QString folder;
        bool keys = false;                  // the pages' keys are taken
        std::optional<KeptPages> prepared;
        bool words = false;                 // words are kept (a bill's keys drop them)
    };

    std::vector<QString> files;
    Target target = Target::Pdf;
    QString textBatch;                         // words wanted: the batch they are kept in
    std::optional<KeptPages> kept;
    std::optional<BatchStores> stores;         // the reader's
    std::vector<std::optional<std::vector<QString>>> keys;   // per bill, as read
    std::mutex mutex;
    // One for each kind of waiter, so that a change wakes only the thread it
    // concerns: with one for all, every page woke every thread, and the
    // switching took longer than the export's own work.
    std::condition_variable room;              // the reader's: items were taken
    std::condition_variable ready;             // the caller's: an item came or is done
    std::deque<std::shared_ptr<Slot>> items;   // in order
    // Pages whose words are read, in order, by at most kWordReaders jobs of
    // the workers at once, each with an engine of the idle ones or its own.
    std::deque<std::pair<std::shared_ptr<Job>, Item>> wordsWanted;
    std::vector<std::unique_ptr<PageTextSource>> idleEngines;
    int wordReaders = 0;
    int pagesHeld = 0;
    int wanted = 0;                            // the bill the caller is at
    bool quit = false;
    std::thread reader;
    JobGroup converting;   // the pages' jobs, on the program's workers

    // Waits for room for an item of bill `bill`; nothing when told to stop.
    // A slot for a bill the caller has passed by is made but not queued.
    std::optional<std::shared_ptr<Slot>> push(int bill, Item item, bool isReady = true)
    {
        std::unique_lock lock(mutex);
        const bool page = item.kind == Item::Kind::Page;
        room.wait(lock, [&] {
            return quit || (bill < wanted + kBillsAhead && (!page || pagesHeld < kPagesAhead));
        });
        if (quit)
            return std::nullopt;
        auto slot = std::make_shared<Slot>(Slot{bill, std::move(item), isReady});
        if (bill < wanted)
            return slot;
        pagesHeld += page ? 1 : 0;
        items.push_back(slot);
        lock.unlock();
        if (isReady)
            ready.notify_one();
        return slot;
    }

    bool stopping()
    {
        std::lock_guard lock(mutex);
        return quit;
    }

    const BatchStores& storesFor(const QString& bill)
    {
        const QString folder = QFileInfo(bill).absolutePath();
        if (!stores || stores->folder != folder) {
            stores = BatchStores{folder, false, std::nullopt, false};
            if (QFileInfo(KeptPages(folder).imagesFolder()).isDir())
                stores->prepared.emplace(folder);
            stores->words = QFileInfo(KeptPages(folder).wordsFolder()).isDir();
            stores->keys = kept || stores->prepared || stores->words;
        }
        return *stores;
    }

    // Returns false when told to stop.
    bool prepareBill(int bill)
    {
        const QString& path = files[size_t(bill)];
        const BatchStores& batch = storesFor(path);
        if (batch.keys) {
            std::lock_guard lock(mutex);
            keys[size_t(bill)].emplace();
        }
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
            count.failure = AsFailure(e).during(QStringLiteral("count pages"), path);
        }
        const bool counted = count.kind == Item::Kind::Count;
        if (!push(bill, std::move(count)))
            return false;
        if (!counted)
            return true;
        for (int page = 1; page <= reader->pageCount(); ++page) {
            if (stopping())
                return false;
            std::optional<StoredPage> stored;
            QString key;
            std::optional<PendingPageKey> pendingKey;
            std::optional<OfdImage> bilevel;
            bool checkCode = false;
            Item item = preparedPage(path, page, [&] {
                reader->seek(page);
                if (batch.keys) {
                    // One read of the page's data for both. A JPEG page's
                    // key is hashed by the converter that takes the page:
                    // hashed here, one colour page after another, the keys
                    // were much of what the export waited for. A G4 page's
                    // data is small.
                    BillReader::StoredAndKey read = reader->storedAndKey();
                    stored = std::move(read.stored);
                    if (stored && stored->coding == StoredPage::Coding::Jpeg)
                        pendingKey = std::move(read.key);
                    else
                        key = read.key.key();
                } else {
                    stored = reader->stored();
                }
                // A G4 page goes as it is stored, once a converter has seen
                // its code decode to the page's height (damaged fax data
                // would go into the PDF unseen): decoding a page's code takes
                // longer than anything else done to it here.
                if (stored && stored->bitDepth == 1) {
                    checkCode = true;
                    try {
                        PdfImage image = writerFor(1).image(*stored);
                        stored.reset();
                        return image;
                    } catch (const Failure&) {
                        stored.reset();   // decoding tells what is wrong
                    }
                }
                return stored ? PdfImage() : decodedImage(*reader, target == Target::Ofd ? &bilevel : nullptr);
            });
            item.bilevel = std::move(bilevel);
            const bool failed = item.kind == Item::Kind::PageFailed;
            size_t keyIndex = 0;
            if (!failed && batch.keys) {
                if (kept && !pendingKey)
                    item.text = kept->words(key);
                std::lock_guard lock(mutex);
                keyIndex = keys[size_t(bill)]->size();
                keys[size_t(bill)]->push_back(key);
            }
            if (!failed && (stored || checkCode || (kept && !item.text))) {
                Job job{.slot = nullptr,
                        .path = path,
                        .page = page,
                        .stored = std::move(stored),
                        .image = std::move(item.image),
                        .key = key,
                        .pendingKey = std::move(pendingKey),
                        .keyIndex = keyIndex,
                        .text = std::move(item.text),
                        .prepared = batch.prepared,
                        .checkCode = checkCode,
                        .directoryOffset = checkCode ? reader->directoryOffset() : 0};
                Item placeholder;
                placeholder.kind = Item::Kind::Page;
                placeholder.page = page;
                const auto slot = push(bill, std::move(placeholder), false);
                if (!slot)
                    return false;
                job.slot = *slot;
                converting.post([this, shared = std::make_shared<Job>(std::move(job))] { convert(shared); });
                continue;
            }
            if (!push(bill, std::move(item)))
                return false;
            if (failed)
                break;
        }
        return true;
    }

    void readBills()
    {
        for (int bill = 0; bill < int(files.size()); ++bill)
            if (!prepareBill(bill))
                return;
    }

    // The stream prepared for a stored page while the batch waited, when one
    // is kept and fit to stand for the page: what requantising would give,
    // read off the disk.
    static std::optional<PdfImage> preparedImage(const Job& job)
    {
        if (!job.prepared || job.key.isEmpty())
            return std::nullopt;
        const std::optional<QByteArray> stream = job.prepared->image(job.key);
        if (!stream)
            return std::nullopt;
        try {
            return writerFor(job.stored->bitDepth).image(*job.stored, *stream);
        } catch (const Failure&) {
            return std::nullopt;   // made for other tables or another page
        }
    }

    // One page's job: its image (the stream kept for it, its stream
    // requantised, or its code checked) and then its words, when wanted.
    void convert(const std::shared_ptr<Job>& shared)
    {
        Job& job = *shared;
        if (stopping())
            return;
        const int page = job.page;
        std::optional<OfdImage> bilevel;
        Item item = preparedPage(job.path, page, [&] {
            if (job.checkCode && target == Target::Ofd)
                bilevel = OfdBillWriter::bilevelImage(*decodeTiffPageAt(job.path, job.directoryOffset, page));
            else if (job.checkCode)
                checkTiffPageDecodesAt(job.path, job.directoryOffset, page);
            if (job.pendingKey)
                job.key = job.pendingKey->key();
            if (!job.stored)
                return std::move(job.image);
            if (std::optional<PdfImage> image = preparedImage(job))
                return std::move(*image);
            try {
                return writerFor(job.stored->bitDepth).image(*job.stored);
            } catch (const Failure&) {
                // Damaged, or a kind that cannot be requantised: decoding
                // tells.
                const PagePtr pixels = decodedPage(job);
                return writerFor(pixels->bitDepth()).image(*pixels);
            }
        });
        item.bilevel = std::move(bilevel);
        if (job.pendingKey && !job.key.isEmpty()) {
            if (kept)
                job.text = kept->words(job.key);
            std::lock_guard lock(mutex);
            keys[size_t(job.slot->bill)]->at(job.keyIndex) = job.key;
        }
        if (item.kind == Item::Kind::Page && !textBatch.isEmpty()) {
            item.text = std::move(job.text);
            if (!item.text) {
                bool start = false;
                {
                    std::lock_guard lock(mutex);
                    wordsWanted.emplace_back(shared, std::move(item));
                    start = wordReaders < kWordReaders;
                    wordReaders += start ? 1 : 0;
                }
                if (start)
                    converting.post([this] { readWords(); });
                return;
            }
        }
        handOver(job, std::move(item));
    }

    void handOver(Job& job, Item item)
    {
        {
            std::lock_guard lock(mutex);
            job.slot->item = std::move(item);
            job.slot->ready = true;
        }
        ready.notify_one();
    }

    // Rare enough (a page that cannot be requantised, a page's words read
    // for the first time) that walking to the page again costs nothing
    // worth keeping a reader for.
    static PagePtr decodedPage(const Job& job)
    {
        BillReader again(job.path);
        again.seek(job.page);
        return again.decode();
    }

    // Reads the words of the pages that want them, one after another, until
    // none is left.
    void readWords()
    {
        std::unique_ptr<PageTextSource> engine;
        {
            std::lock_guard lock(mutex);
            if (!idleEngines.empty()) {
                engine = std::move(idleEngines.back());
                idleEngines.pop_back();
            }
        }
        for (;;) {
            std::shared_ptr<Job> shared;
            Item item;
            {
                std::lock_guard lock(mutex);
                if (quit || wordsWanted.empty()) {
                    --wordReaders;
                    if (engine)
                        idleEngines.push_back(std::move(engine));
                    return;
                }
                std::tie(shared, item) = std::move(wordsWanted.front());
                wordsWanted.pop_front();
            }
            Job& job = *shared;
            Item read = preparedPage(job.path, job.page, [&] {
                if (!engine)
                    engine = std::make_unique<PageTextSource>(textBatch);
                item.text = engine->textFor(job.key, [&] { return decodedPage(job); }, [this] { return stopping(); });
                return PdfImage();
            });
            if (read.kind == Item::Kind::PageFailed)
                item = std::move(read);
            else if (!item.text)
                continue;   // stopped
            handOver(job, std::move(item));
        }
    }
};

PdfPagesAhead::PdfPagesAhead(std::vector<QString> billFiles, const QString& textBatchFolder, Target target)
    : state_(std::make_unique<State>())
{
    state_->files = std::move(billFiles);
    state_->target = target;
    state_->textBatch = textBatchFolder;
    if (!textBatchFolder.isEmpty())
        state_->kept.emplace(textBatchFolder);
    state_->keys.resize(state_->files.size());
    state_->reader = std::thread([s = state_.get()] { s->readBills(); });
}

PdfPagesAhead::~PdfPagesAhead()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->quit = true;
    }
    state_->room.notify_all();
    state_->ready.notify_all();
    state_->reader.join();
    state_->converting.wait();
}

std::optional<std::vector<QString>> PdfPagesAhead::pageKeys(int bill) const
{
    std::lock_guard lock(state_->mutex);
    if (bill < 0 || size_t(bill) >= state_->keys.size())
        return std::nullopt;
    return state_->keys[size_t(bill)];
}

PdfPagesAhead::Item PdfPagesAhead::next(int bill, const std::function<void()>& whileWaiting)
{
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    const auto drop = [&] {
        s.pagesHeld -= s.items.front()->item.kind == Item::Kind::Page ? 1 : 0;
        s.items.pop_front();
    };
    if (bill != s.wanted) {
        s.wanted = bill;
        while (!s.items.empty() && s.items.front()->bill < bill)
            drop();
        s.room.notify_all();
    }
    const auto isReady = [&] { return !s.items.empty() && s.items.front()->ready; };
    // Reading a page's words takes seconds: the caller keeps its window alive.
    while (!s.ready.wait_for(lock, std::chrono::milliseconds(100), isReady)) {
        if (whileWaiting) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    }
    const std::shared_ptr<State::Slot> front = s.items.front();
    drop();
    Item item = std::move(front->item);
    lock.unlock();
    s.room.notify_all();
    return item;
}

} // namespace billscan
