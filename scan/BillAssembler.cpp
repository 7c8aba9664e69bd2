#include "BillAssembler.h"

#include "Batch.h"
#include "BatchFolder.h"
#include "BillChanges.h"
#include "Batch.h"
#include "BlankPage.h"
#include "Files.h"
#include "TempFiles.h"
#include "Globals.h"
#include "ImagingError.h"
#include "PageCleanup.h"
#include "PathUtil.h"
#include "WorkPool.h"
#include "PageOps.h"
#include "TiffWriter.h"
#include "Trash.h"
#include "UpsideDown.h"
#include "WriteLog.h"

#include <QDir>
#include <QFileInfo>

#include <future>

namespace billscan {

namespace {

void AdvanceSequence()
{
    gUnrecognizedSeq = gUnrecognizedSeq == 32767 ? std::int16_t(0) : std::int16_t(gUnrecognizedSeq + 1);
}

QString ScanViewSource()
{
    return gAppTitle + QStringLiteral("[ScanView]");
}

} // namespace

QString RunSummary::statusText() const
{
    // A run that ended early (a jam, a page not stored) says so here too,
    // as its message does.
    const bool complete = ended && unstored == 0;
    QString text = QStringLiteral("%1：%2页，%3张单据")
                       .arg(complete ? QStringLiteral("扫描完成") : QStringLiteral("扫描没有完成，已保存"))
                       .arg(pages)
                       .arg(bills);
    if (droppedBlank > 0)
        text += QStringLiteral("，已去除空白页 %1 页").arg(droppedBlank);
    return text;
}

QString RunSummary::messageText() const
{
    if (ended && unstored == 0)
        return {};
    QString text = QStringLiteral("扫描没有完成：")
        + (ended ? QStringLiteral("有页面没能保存，详见日志") : ended.reason());
    if (pages > 0)
        text += QStringLiteral("\n已扫描的%1页已保存。").arg(pages);
    if (unstored > 0)
        text += QStringLiteral("\n另有%1页已扫描但没有保存，请重新扫描这些页。").arg(unstored);
    return text;
}

QString NewUnrecognizedBill(const QString& batchFolder, const QDateTime& when)
{
    for (int tries = 0; tries <= 32767; ++tries) {
        const QString path = PathJoin(batchFolder, UnrecognizedName(when, gUnrecognizedSeq));
        AdvanceSequence();   // used up even when the save then fails
        if (!QFileInfo::exists(path))
            return path;
    }
    throw Failure(QStringLiteral("no free name for an unrecognised bill"));
}

BillAssembler::BillAssembler(AssemblyOptions options) : options_(std::move(options)) {}

void BillAssembler::startRun()
{
    // The recognised bills by number without regard to case, read once a run.
    billNames_.clear();
    for (const QString& name : QDir(options_.batchFolder).entryList(QDir::Files | QDir::Hidden)) {
        if (name.endsWith(kRecognisedExt))
            billNames_.insert(name.chopped(kRecognisedExt.size()).toCaseFolded(), name.chopped(kRecognisedExt.size()));
    }
    nextStartsBill_ = true;
    billFile_.clear();
    pageNumber_ = 0;
    summary_ = {};
}

PageOutcome BillAssembler::add(PagePtr page)
{
    PageOutcome outcome;
    outcome.page = ++pageNumber_;
    try {
        store(std::move(page), outcome);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("TwainPRO1_PostScan-Err:") + Describe(e), ScanViewSource());
        outcome.kind = PageOutcome::Kind::NotStored;
        outcome.saved = AsFailure(e).during(QStringLiteral("store page"));
    }
    if (options_.show)
        options_.show(nullptr);
    if (outcome.kind == PageOutcome::Kind::DroppedBlank) {
        ++summary_.droppedBlank;
    } else if (outcome.stored()) {
        ++summary_.pages;
        if (outcome.kind == PageOutcome::Kind::StartedBill)
            ++summary_.bills;
    } else {
        ++summary_.unstored;
        const Failure failure = outcome.saved.failure();
        summary_.ended = Failure(QStringLiteral("第%1页没能保存：%2").arg(outcome.page).arg(failure.description()))
                             .during(failure.operation(), failure.path());
    }
    return outcome;
}

void BillAssembler::store(PagePtr scanned, PageOutcome& outcome)
{
    if (!scanned || scanned->image.isNull())
        throw ImagingError(kImagNoImage, QStringLiteral("扫描仪没有送来图像"));
    PagePtr page = normalizedPage(std::move(scanned));
    if (options_.cleanup) {
        page = CleanupStepOne(page, 0);
        page = CleanupStepTwo(page, 0.3f, 1);
    }
    if (options_.show)
        options_.show(page);

    const auto failed = [&outcome](const Outcome& written) {
        outcome.kind = PageOutcome::Kind::NotStored;
        outcome.saved = written.reason().isEmpty() ? Outcome::Failed(QStringLiteral("写入文件失败，详见日志")) : written;
    };

    if (!nextStartsBill_ && options_.pagesPerBill != 1) {
        // The back of the bill the page before started.
        outcome.billFile = billFile_;
        if (options_.dropBlankBacks) {
            if (const BlankPage blank = CheckBlankPage(*page); blank.blank) {
                // Left out, yet the bill's back all the same: the next page
                // starts the next bill, as after a stored back.
                outcome.kind = PageOutcome::Kind::DroppedBlank;
                nextStartsBill_ = true;
                WriteLog(QStringLiteral("TwainPRO1_PostScan-第%1页是空白背面（%2），已去除，单据只保留正面：%3")
                             .arg(outcome.page)
                             .arg(blank.describe(), billFile_),
                         ScanViewSource());
                return;
            }
        }
        if (const Outcome written = SaveToTIFF_ApplePage(*page, billFile_); !written)
            return failed(written);
        outcome.kind = PageOutcome::Kind::Appended;
        nextStartsBill_ = true;
        return;
    }

    // A bilevel page from the scanner has to be G4-coded, the larger part
    // of its handling: code it on a second core while the barcode is read.
    const PagePtr shown = page;
    std::future<QByteArray> g4;
    if (shown->bitDepth() == 1 && shown->g4Data.isEmpty())
        g4 = WorkPool::shared().run([image = shown->image] { return encodeG4(image); });
    const auto readNumber = [this](const PagePtr& area, bool otherCorner) {
        return options_.readNumber ? options_.readNumber(area)
                                   : GetBarcodeValue(area, options_.searchArea, otherCorner);
    };
    QString number = readNumber(shown, false);
    // Nothing where the code should be: the sheet may have gone in upside
    // down, its code now at the bottom-right corner. Every page without a
    // code (an unrecognised bill) pays for this look, so it is the first
    // search only, without the cleaned copy; and what it reads there names
    // the bill only when a second look agrees.
    bool upsideDown = false;
    if (number.isEmpty()) {
        if (const PagePtr corner = UpsideDownSearchArea(*shown, options_.searchArea)) {
            number = readNumber(corner, true);
            upsideDown = !number.isEmpty();
        }
    }
    if (upsideDown) {
        // Stored the right way up. Turning the pixels loses nothing: the
        // page is coded once, when it is written.
        if (g4.valid())
            g4.wait();
        page = rotatedPage(*shown, 180);
        if (options_.show)
            options_.show(page);
    } else if (g4.valid()) {
        try {
            auto coded = std::make_shared<Page>(*shown);
            coded->g4Data = g4.get();
            page = std::move(coded);   // the same pixels, with their code
        } catch (const std::exception&) {
            // The writer codes the page itself and reports what fails.
        }
    }

    QString earlier;
    outcome.billFile = targetFor(number, &earlier);
    nextStartsBill_ = true;
    if (const Outcome written =
            earlier.isEmpty() ? SaveToTIFF(*page, outcome.billFile)
                              : Batch(options_.batchFolder).replace(earlier, outcome.billFile, [&page](const QString& temp) {
                                    return SaveToTIFF(*page, temp);
                                });
        !written)
        return failed(written);
    outcome.kind = PageOutcome::Kind::StartedBill;
    outcome.turned = upsideDown;
    if (upsideDown)
        WriteLog(QStringLiteral("TwainPRO1_PostScan-单据倒放，条码在页面右下角读出，本页已旋转180度保存：")
                     + outcome.billFile,
                 ScanViewSource());
    billFile_ = outcome.billFile;
    nextStartsBill_ = options_.pagesPerBill == 1;
}

QString BillAssembler::targetFor(const QString& number, QString* earlier)
{
    earlier->clear();
    if (!number.isEmpty() && IsSafeFileName(number)) {
        const QString target = PathJoin(options_.batchFolder, number + kRecognisedExt);
        // A rescan replaces the bill of that number, also one whose number
        // differs in case only (one file on Windows; two bills of one number
        // elsewhere).
        QString replaced = target;
        if (!QFileInfo::exists(target)) {
            const auto twin = billNames_.constFind(number.toCaseFolded());
            replaced = twin == billNames_.constEnd() ? QString()
                                                     : PathJoin(options_.batchFolder, *twin + kRecognisedExt);
        }
        if (!replaced.isEmpty() && QFileInfo::exists(replaced))
            *earlier = replaced;
        billNames_.insert(number.toCaseFolded(), number);
        return target;
    }
    if (!number.isEmpty())
        WriteLog(QStringLiteral("TwainPRO1_PostScan-条码不能作为文件名，存为未识别单据：") + number, ScanViewSource());
    return NewUnrecognizedBill(options_.batchFolder,
                               options_.clock ? options_.clock() : QDateTime::currentDateTime());
}

} // namespace billscan
