#pragma once

#include "BarcodeFixtures.h"
#include "BillWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace billscan::test {

// Writes a TIFF file of A4 bill pages at 200 dpi, one a number (a page
// without a barcode for ""), as a scanner that drops files would; seed
// varies the print, so two files of one number differ.
inline void WriteBarcodedPages(const QString& file, const std::vector<std::string>& numbers, unsigned seed = 3)
{
    BillWriter writer(file);
    for (const std::string& number : numbers) {
        QImage bill = billPage(1654, 2339, 200, seed);
        if (!number.empty())
            stamp(bill, symbolImage({ZXing::BarcodeFormat::Code128, number, 3, 0}), QPoint(60, 60));
        writer.add(*pageOf(bill, 200));
    }
    writer.commit();
}

} // namespace billscan::test
