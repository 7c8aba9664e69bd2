#pragma once

#include "BarcodeFixtures.h"
#include "ImageControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace billscan::test {

// Writes a TIFF file of A4 bill pages at 200 dpi, one a number (a page
// without a barcode for ""), as a scanner that drops files would; seed
// varies the print, so two files of one number differ.
inline void WriteBarcodedPages(const QString& file, const std::vector<std::string>& numbers, unsigned seed = 3)
{
    ImageControl c;
    for (size_t i = 0; i < numbers.size(); ++i) {
        QImage bill = billPage(1654, 2339, 200, seed);
        if (!numbers[i].empty())
            stamp(bill, symbolImage({ZXing::BarcodeFormat::Code128, numbers[i], 3, 0}), QPoint(60, 60));
        c.setDib(pageOf(bill, 200));
        c.setSavePath(file);
        c.setAppendOnSave(i > 0);
        c.save();
        ASSERT_EQ(c.imagError(), 0);
    }
}

} // namespace billscan::test
