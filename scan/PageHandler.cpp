#include "PageHandler.h"

#include "BatchFolder.h"
#include "FileOps.h"
#include "Globals.h"
#include "PageWriters.h"
#include "PathUtil.h"
#include "WriteLog.h"

#include "TiffWriter.h"

#include <QFileInfo>

#include <future>

namespace billscan {

namespace {

void AdvanceSequence()
{
    gUnrecognizedSeq = gUnrecognizedSeq == 32767 ? std::int16_t(0) : std::int16_t(gUnrecognizedSeq + 1);
}

void Refresh(ScanContext& c)
{
    if (c.refreshView)
        c.refreshView();
}

} // namespace

QString NewUnrecognizedBill(const QString& batchFolder, const QDateTime& when)
{
    for (int tries = 0; tries <= 32767; ++tries) {
        const QString path = PathJoin(batchFolder, UnrecognizedName(when, gUnrecognizedSeq));
        AdvanceSequence();   // used up even when the save then fails
        if (!QFileInfo::exists(path))
            return path;
    }
    throw FileError(QStringLiteral("no free name for an unrecognised bill"));
}

void TwainPRO1_PostScan(ScanContext& c, ScanPosition& p, PagePtr page, bool& cancel)
{
    try {
        ImageControl& view = *c.view;
        if (view.imagError() != 0) {
            view.setAppendOnSave(false);
            view.setSourceFile(QString());
            view.refresh();
            view.clearPicture();
        }
        if (c.showPage)
            c.showPage(page);
        else
            view.setDib(page);
        if (!view.hasImage())
            throw ImagingError(kImagNoImage, QStringLiteral("the scanner delivered no image"));
        if (c.autoIO && c.cleanup) {
            c.cleanup(view);
            Refresh(c);
        }

        if (p.mCurPage != 1 && p.mPageNums != 1) {
            // The back of the bill the page before started: ImgView kept its
            // file as the save path.
            const bool stored = SaveToTIFF_ApplePage(view);
            Refresh(c);
            cancel = !stored;
            if (stored)
                p.mCurPage = p.mCurPage + 1 == p.mPageNums ? std::int16_t(1) : std::int16_t(p.mCurPage + 1);
            return;
        }

        // A bilevel page from the scanner has to be G4-coded, the larger part
        // of its handling: code it on a second core while the barcode is read.
        const PagePtr shown = view.dib();
        std::future<QByteArray> g4;
        if (shown && shown->bitDepth() == 1 && shown->g4Data.isEmpty())
            g4 = std::async(std::launch::async, [image = shown->image] { return encodeG4(image); });

        c.insert->setDib(view.dibCopy());
        const QString number = c.readBarcode ? c.readBarcode(*c.insert) : QString();
        if (g4.valid()) {
            try {
                auto coded = std::make_shared<Page>(*shown);
                coded->g4Data = g4.get();
                view.setDib(std::move(coded));   // the same pixels, with their code
            } catch (const std::exception&) {
                // The writer codes the page itself and reports what fails.
            }
        }
        c.insert->setSourceFile(QString());
        c.insert->clearPicture();

        QString target;
        if (!number.isEmpty() && IsSafeFileName(number)) {
            target = PathJoin(c.batchFolder, number + kRecognisedExt);
            // A rescan replaces the bill of that number; what was scanned
            // before stays recoverable.
            if (QFileInfo::exists(target) && !CopyToTrash(target))
                WriteLog(QStringLiteral("TwainPRO1_PostScan-重扫的单据替换了原文件，原文件未能放入回收站：") + target,
                         gAppTitle + QStringLiteral("[ScanView]"));
        } else {
            if (!number.isEmpty())
                WriteLog(QStringLiteral("TwainPRO1_PostScan-条码不能作为文件名，存为未识别单据：") + number,
                         gAppTitle + QStringLiteral("[ScanView]"));
            target = NewUnrecognizedBill(c.batchFolder, c.clock ? c.clock() : QDateTime::currentDateTime());
        }
        const bool stored = SaveToTIFF(view, target);
        Refresh(c);
        cancel = !stored;
        p.mCurPage = stored ? std::int16_t(0) : std::int16_t(1);
        if (stored && c.billStored)
            c.billStored(target);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("TwainPRO1_PostScan-Err:") + Describe(e), gAppTitle + QStringLiteral("[ScanView]"));
    }
}

} // namespace billscan
