/*
 * Steps through the pages of a bill file, keeping in one State the open TIFF, the current page
 * number and that page's directory. The constructor settles the file's kind and page count; seek()
 * then moves the handle on and reloads the directory, and the calls that read, check or key a page
 * work on what it left, throwing if no page was chosen. A file of another kind has no handle: it
 * counts as one page and is read by its path. readBillPage needs no State and gives failures that
 * carry no code one of their own.
 */
#include "BillReader.h"

#include "ImageFileType.h"
#include "ImagingError.h"
#include "PageKey.h"
#include "RasterFileReader.h"
#include "TiffReader.h"

#include <QFileInfo>

#include <new>

namespace billscan {

// For a file that is not a TIFF, the handle, directory and fileSize keep their defaults, so the
// type must be checked before they are used.
struct BillReader::State {
    QString path;
    ImageFileType type = ImageFileType::Unknown;
    TiffHandle tiff;       // TIFF files only
    TiffDirectory directory;
    qint64 fileSize = 0;
    int count = 0;
    int page = 0;          // 0 before the first seek
};

BillReader::BillReader(const QString& path) : state_(std::make_unique<State>())
{
    State& s = *state_;
    s.path = path;
    s.type = sniffImageFile(path);
    if (s.type != ImageFileType::Tiff) {
        s.count = 1;
        return;
    }
    s.tiff = openTiffForReading(path);
    // seek() reads no directory for page 1, so the handle has to be back at the first one after
    // the count.
    s.count = countTiffPages(s.tiff, path);
    s.fileSize = QFileInfo(path).size();
}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
BillReader::~BillReader() = default;
// A reader moved from has no State left: it may only be destroyed or assigned to.
BillReader::BillReader(BillReader&&) noexcept = default;
BillReader& BillReader::operator=(BillReader&&) noexcept = default;

const QString& BillReader::path() const
{
    return state_->path;
}

int BillReader::pageCount() const
{
    return state_->count;
}

int BillReader::page() const
{
    return state_->page;
}

void BillReader::seek(int page)
{
    State& s = *state_;
    if (page < 1 || page > s.count)
        throw ImagingError(kImagNoSuchPage, s.path,
                           QStringLiteral("page %1 requested, the file has %2").arg(page).arg(s.count));
    // The current page may be asked for again: the loop below then does nothing and its directory
    // is read anew.
    if (page < s.page)
        throw ImagingError(kImagBadArgument, s.path, QStringLiteral("pages are read in order"));
    if (s.type != ImageFileType::Tiff) {
        s.page = page;
        return;
    }
    TIFF* tif = s.tiff.get();
    // Opening the file read the first directory; each later one is the next
    // in the chain the count has already walked.
    while (s.page < page) {
        // From 0 the first pass only counts up; going from page 1 to 3 takes two directory reads.
        if (s.page > 0 && !TIFFReadDirectory(tif)) {
            const QString message = s.tiff.message();
            const QString what = QStringLiteral("cannot read page %1").arg(s.page + 1);
            throw ImagingError(kImagCorrupt, s.path,
                               message.isEmpty() ? what : QStringLiteral("%1 (%2)").arg(what, message));
        }
        ++s.page;
    }
    // The page number has already moved on, so after a page refused here the caller can still seek
    // the next one.
    s.directory = readTiffDirectory(tif);
    checkTiffPageSize(tif, s.path, s.fileSize);
}

// Stops at the first page that fails, with that page's error.
void BillReader::checkWhole(const QString& path)
{
    BillReader reader(path);
    for (int page = 1; page <= reader.pageCount(); ++page) {
        reader.seek(page);
        reader.checkDecodes();
    }
}

std::optional<StoredPage> BillReader::stored() const
{
    const State& s = *state_;
    if (s.page < 1)
        throw ImagingError(kImagNoSuchPage, s.path, QStringLiteral("no page chosen"));
    if (s.type != ImageFileType::Tiff)
        return std::nullopt;
    return storedCurrentTiffPage(s.tiff, s.directory);
}

void BillReader::checkDecodes() const
{
    const State& s = *state_;
    if (s.page < 1)
        throw ImagingError(kImagNoSuchPage, s.path, QStringLiteral("no page chosen"));
    if (s.type != ImageFileType::Tiff)
        (void)readRasterFile(s.path, s.type);
    else
        checkCurrentTiffPageDecodes(s.tiff, s.directory, s.path, s.page);
}

// Before the first seek this gives 0 instead of throwing; no directory lies at 0, where the TIFF
// header is.
quint64 BillReader::directoryOffset() const
{
    const State& s = *state_;
    return s.type == ImageFileType::Tiff && s.page > 0 ? quint64(TIFFCurrentDirOffset(s.tiff.get())) : 0;
}

PagePtr BillReader::decode() const
{
    const State& s = *state_;
    if (s.page < 1)
        throw ImagingError(kImagNoSuchPage, s.path, QStringLiteral("no page chosen"));
    if (s.type != ImageFileType::Tiff)
        return readRasterFile(s.path, s.type);
    return decodeCurrentTiffPage(s.tiff, s.directory, s.path, s.page);
}

QString BillReader::pageKey() const
{
    const State& s = *state_;
    if (s.page < 1)
        throw ImagingError(kImagNoSuchPage, s.path, QStringLiteral("no page chosen"));
    if (s.type != ImageFileType::Tiff)
        return filePageKey(s.path);
    return tiffPageKey(s.tiff, s.path);
}

BillReader::StoredAndKey BillReader::storedAndKey() const
{
    const State& s = *state_;
    if (s.page < 1)
        throw ImagingError(kImagNoSuchPage, s.path, QStringLiteral("no page chosen"));
    // The whole file is the page here, and its key is worked out at once, not left pending.
    if (s.type != ImageFileType::Tiff)
        return {std::nullopt, PendingPageKey(filePageKey(s.path))};
    // Filled while the stored page is read and then handed to the key, so that the same data is
    // not read twice.
    QByteArray strip;
    std::optional<StoredPage> stored = storedCurrentTiffPage(s.tiff, s.directory, &strip);
    // A page that must be decoded has its data read for its key alone.
    PendingPageKey key = stored ? tiffPageKey(s.tiff, s.path, strip) : PendingPageKey(tiffPageKey(s.tiff, s.path));
    return {std::move(stored), std::move(key)};
}

PagePtr readBillPage(const QString& path, int page)
{
    try {
        const ImageFileType type = sniffImageFile(path);
        if (type == ImageFileType::Tiff)
            return readTiffPage(path, page);
        if (page != 1)
            throw ImagingError(kImagNoSuchPage, path, QStringLiteral("page %1 requested, the file has 1").arg(page));
        return readRasterFile(path, type);
    } catch (const Failure& e) {
        // A failure with a code of its own, such as the missing page above, passes unchanged; one
        // with kImagOk would look like success to a caller that goes by the code.
        if (e.code() != kImagOk)
            throw;
        throw ImagingError(kImagCorrupt, path, e.description());
    } catch (const std::bad_alloc&) {
        // Has to stand before the std::exception handler, which would catch it first.
        throw ImagingError(kImagCorrupt, path, QStringLiteral("not enough memory for the page"));
    } catch (const std::exception& e) {
        throw ImagingError(kImagCorrupt, path, Describe(e));
    }
}

} // namespace billscan
