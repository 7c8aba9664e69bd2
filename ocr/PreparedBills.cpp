#include "PreparedBills.h"

#include "BillReader.h"
#include "Files.h"
#include "TempFiles.h"
#include "ImagingError.h"
#include "KeptFiles.h"
#include "PageKey.h"
#include "PathUtil.h"
#include "PdfBillWriter.h"
#include "PreparedPages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <xxhash.h>

#include <memory>
#include <new>
#include <vector>

namespace billscan {

namespace {

// Bumped whenever the PDF the export writes for the same bill changes, so
// that what an earlier version kept is made again.
const QByteArray kSealHead = "billscan prepared bill 1\n";
constexpr qint64 kMaxSealBytes = 4096;

// What preparing leaves free on the batch's disk, as for prepared pages.
constexpr qint64 kRoomLeftForScans = qint64(256) << 20;

const QString kPdfSuffix = QStringLiteral(".pdf");
const QString kSealSuffix = QStringLiteral(".seal");

class Xxh128 {
public:
    explicit Xxh128(const QString& billKey) : state_(XXH3_createState(), &XXH3_freeState)
    {
        if (!state_ || XXH3_128bits_reset(state_.get()) != XXH_OK)
            throw std::bad_alloc();
        add(kSealHead.constData(), kSealHead.size());
        const QByteArray key = billKey.toLatin1() + '\n';
        add(key.constData(), key.size());
    }
    void add(const char* data, qsizetype size) { XXH3_128bits_update(state_.get(), data, size_t(size)); }
    QByteArray hex() const
    {
        XXH128_canonical_t canonical;
        XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_.get()));
        return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex();
    }

private:
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state_;
};

struct Seal {
    QString billKey;
    int jpegFactor = 0;
    qint64 size = -1;
    QByteArray hash;   // hex

    QByteArray text() const
    {
        return kSealHead + billKey.toLatin1() + '\n' + QByteArray::number(jpegFactor) + '\n'
            + QByteArray::number(size) + '\n' + hash + '\n';
    }
};

std::optional<Seal> readSeal(const QString& path)
{
    const std::optional<QByteArray> bytes = ReadKeptFile(path, kMaxSealBytes);
    if (!bytes || !bytes->startsWith(kSealHead))
        return std::nullopt;
    const QList<QByteArray> lines = bytes->mid(kSealHead.size()).split('\n');
    if (lines.size() != 5 || !lines[4].isEmpty())
        return std::nullopt;
    Seal seal;
    seal.billKey = QString::fromLatin1(lines[0]);
    bool factor = false, number = false;
    seal.jpegFactor = lines[1].toInt(&factor);
    seal.size = lines[2].toLongLong(&number);
    seal.hash = lines[3];
    if (!IsPageKey(seal.billKey) || !factor || !number || seal.size <= 0 || seal.hash.size() != 32)
        return std::nullopt;
    return seal;
}

// The hash of a file's bytes under the bill's seal; nothing when it cannot
// be read whole.
std::optional<QByteArray> sealHash(const QString& billKey, const TakenFile& pdf)
{
    Xxh128 hash(billKey);
    if (!pdf.read([&](const char* data, qsizetype size) { hash.add(data, size); }))
        return std::nullopt;
    return hash.hex();
}

std::optional<QByteArray> sealHash(const QString& billKey, const QString& path, qint64* size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Xxh128 hash(billKey);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    *size = 0;
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return hash.hex();
        hash.add(chunk.constData(), qsizetype(got));
        *size += got;
    }
}

QString billNameOf(const QString& billPath)
{
    return QFileInfo(billPath).fileName();
}

// A page as read off its bill for the PDF: as stored, or its pixels.
struct ReadPage {
    int number = 0;
    std::optional<StoredPage> stored;
    PagePtr pixels;
};

// Reads pages from `first` on, in order, while the bill is open once: up to
// a run's worth (so that a long bill is not walked from its start for every
// page, nor held in memory whole). Sets *pages to the bill's page count.
std::vector<ReadPage> readRun(const QString& billPath, int first, int* pages, const std::function<bool()>& stop)
{
    constexpr int kPagesARun = 32;
    constexpr qsizetype kBytesARun = qsizetype(32) << 20;
    std::vector<ReadPage> run;
    BillReader reader(billPath);
    *pages = reader.pageCount();
    qsizetype bytes = 0;
    for (int page = first; page <= *pages && int(run.size()) < kPagesARun && bytes < kBytesARun; ++page) {
        if (stop && stop())
            break;
        reader.seek(page);
        ReadPage read{page, reader.stored(), nullptr};
        if (read.stored) {
            // Carried into the PDF as stored: a G4 page's code must decode.
            if (read.stored->bitDepth == 1)
                reader.checkDecodes();
            bytes += read.stored->data.size();
        } else {
            read.pixels = reader.decode();
            bytes += read.pixels->image.sizeInBytes();
        }
        run.push_back(std::move(read));
    }
    return run;
}

// The page as the export gives it to the PDF: stored G4 and JPEG pages
// carried over (JPEG requantised to the export's tables), anything else, or
// a stored page that cannot be carried over, decoded.
PdfImage exportImage(const QString& billPath, const ReadPage& page, int jpegFactor)
{
    const auto writer = [&](int bitDepth) {
        return PdfWriter(bitDepth > 1 ? PdfCompression::Jpeg : PdfCompression::Group4, jpegFactor, jpegFactor);
    };
    if (page.pixels)
        return writer(page.pixels->bitDepth()).image(*page.pixels);
    try {
        return writer(page.stored->bitDepth).image(*page.stored);
    } catch (const ImagingError&) {
        // Damaged, or a kind that cannot be carried over: decoding tells.
        // Rare enough that walking to the page again costs nothing.
        BillReader again(billPath);
        again.seek(page.number);
        const PagePtr pixels = again.decode();
        return writer(pixels->bitDepth()).image(*pixels);
    }
}

struct Stopped {};

// A bill file as it lies under its name, told from any file written under
// that name since without reading it: a turn or a rescan writes a new file,
// with its own times. The bill's key alone cannot tell: a page turned and
// turned back leaves the same bytes, while a PDF made meanwhile has the page
// turned.
struct BillStamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    QDateTime changed;

    explicit BillStamp(const QString& path)
    {
        const QFileInfo info(path);
        exists = info.isFile();
        size = info.size();
        modified = info.lastModified();
        changed = info.metadataChangeTime();
    }
    bool operator==(const BillStamp&) const = default;
};

} // namespace

PreparedBills::PreparedBills(const QString& batchFolder)
    : folder_(PathJoin(batchFolder, PreparedPages::folderName()))
{
}

QString PreparedBills::pdfPath(const QString& bill) const
{
    return PathJoin(folder_, bill + kPdfSuffix);
}

QString PreparedBills::sealPath(const QString& bill) const
{
    return PathJoin(folder_, bill + kSealSuffix);
}

bool PreparedBills::mayHold(const QString& bill) const
{
    return !bill.isEmpty() && QFileInfo(sealPath(bill)).isFile();
}

std::unique_ptr<TakenFile> PreparedBills::take(const QString& billPath, int jpegFactor) const
{
    const QString bill = billNameOf(billPath);
    if (bill.isEmpty() || IsLinkedElsewhere(folder_))
        return nullptr;
    const std::optional<Seal> seal = readSeal(sealPath(bill));
    if (!seal || seal->jpegFactor != jpegFactor)
        return nullptr;
    try {
        if (billFileKey(billPath) != seal->billKey)
            return nullptr;
    } catch (const std::exception&) {
        return nullptr;   // the export meets the bill's trouble itself
    }
    std::unique_ptr<TakenFile> pdf = TakenFile::take(pdfPath(bill));
    if (!pdf || pdf->size() != seal->size || sealHash(seal->billKey, *pdf) != seal->hash)
        return nullptr;   // put back, to be made again
    return pdf;
}

bool PreparedBills::holds(const QString& bill, const QString& billKey, int jpegFactor) const
{
    const std::optional<Seal> seal = readSeal(sealPath(bill));
    if (!seal || seal->billKey != billKey || seal->jpegFactor != jpegFactor)
        return false;
    const QFileInfo info(pdfPath(bill));
    if (!info.isFile() || info.isSymLink() || info.size() != seal->size)
        return false;
    qint64 size = 0;
    return sealHash(billKey, pdfPath(bill), &size) == seal->hash && size == seal->size;
}

void PreparedBills::store(const QString& bill, const QString& billKey, int jpegFactor,
                          const std::function<void(const QString& temp)>& write) const
{
    if (bill.isEmpty() || !IsPageKey(billKey))
        throw FileError(QStringLiteral("not a bill to keep a PDF for: ") + bill);
    MakeKeptFolder(folder_);
    // The seal of what was kept before goes first: for a moment nothing is
    // kept, never a seal over another PDF.
    QFile::remove(sealPath(bill));
    Seal seal;
    seal.billKey = billKey;
    seal.jpegFactor = jpegFactor;
    WriteThroughTemp(pdfPath(bill), [&](const QString& temp) {
        write(temp);
        const std::optional<QByteArray> hash = sealHash(billKey, temp, &seal.size);
        if (!hash)
            throw FileError(QStringLiteral("cannot read back ") + temp);
        seal.hash = *hash;
    });
    WriteThroughTemp(sealPath(bill), [&](const QString& temp) { WriteFileContents(temp, seal.text()); });
}

void PreparedBills::forget(const QString& bill) const
{
    if (bill.isEmpty())
        return;
    RemoveKeptFiles(folder_, {sealPath(bill), pdfPath(bill)});
}

void PreparedBills::renumbered(const QString& from, const QString& to) const
{
    if (from.isEmpty() || to.isEmpty() || IsLinkedElsewhere(folder_) || !QFileInfo(folder_).isDir())
        return;
    // The PDF first: a kill between the two leaves a seal with no PDF under
    // the old number, and a PDF with no seal under the new one, neither of
    // which is taken.
    if (RenameIfFree(pdfPath(from), pdfPath(to)) == RenameOutcome::Renamed) {
        RenameIfFree(sealPath(from), sealPath(to));
        SyncFolder(folder_);
    }
    forget(from);
}

int PreparedBills::removeAll() const
{
    int removed = 0;
    if (IsLinkedElsewhere(folder_) || !QFileInfo(folder_).isDir())
        return removed;
    const QDir dir(folder_);
    // Named after a bill file, as nothing else is: whatever else lies here
    // stays.
    QStringList patterns;
    for (const char* bill : {"*.tif", "*.fs"})
        for (const QString& suffix : {kPdfSuffix, kSealSuffix})
            patterns.append(QLatin1String(bill) + suffix);
    for (const QString& name : dir.entryList(patterns, QDir::Files | QDir::Hidden))
        if (QFile::remove(dir.filePath(name)) && name.endsWith(kPdfSuffix))
            ++removed;
    RemoveStaleTempFiles(folder_);
    QDir().rmdir(folder_);
    return removed;
}

int PrepareBillPdf(const QString& billPath, int jpegFactor, const std::function<bool()>& stop)
{
    const QString batch = QFileInfo(billPath).absolutePath();
    const QString bill = billNameOf(billPath);
    const PreparedBills kept(batch);
    // Taken before the key: every page is then read from the file the key
    // was hashed from, or the PDF is not kept.
    const BillStamp stamp(billPath);
    const QString key = billFileKey(billPath);
    if (kept.holds(bill, key, jpegFactor))
        return 0;
    // About the bill's size again, and room for the scans after it.
    const QStorageInfo disk(batch);
    if (disk.isValid() && disk.bytesAvailable() < QFileInfo(billPath).size() + kRoomLeftForScans)
        return 0;   // the export writes what is not kept
    int pages = 0;
    try {
        kept.store(bill, key, jpegFactor, [&](const QString& temp) {
            PdfBillWriter writer(temp);
            // Open only while a run of pages is read, never while they are
            // requantised.
            for (int next = 1, count = 1; next <= count;) {
                const std::vector<ReadPage> run = readRun(billPath, next, &count, stop);
                if (stop && stop())
                    throw Stopped{};
                for (const ReadPage& page : run)
                    writer.add(exportImage(billPath, page, jpegFactor));
                // The run (and a page decoded again) came from the file the
                // key was hashed from only while it still lies there.
                if (BillStamp(billPath) != stamp)
                    throw Stopped{};   // turned, rescanned or renamed meanwhile
                next += int(run.size());
            }
            writer.finish();
            pages = writer.pages();
        });
    } catch (const Stopped&) {
        return 0;
    }
    // Turned, rescanned or gone while it was written: the command that did
    // it dropped what was kept before this PDF was there.
    bool same = false;
    try {
        same = billFileKey(billPath) == key;
    } catch (const std::exception&) {
    }
    if (!same) {
        kept.forget(bill);
        return 0;
    }
    return pages;
}

} // namespace billscan
