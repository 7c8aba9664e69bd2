#pragma once

// Pages with known printed words, drawn as a bill is printed and scanned:
// the recognition tests and bench/ocr_bench read them and look for the
// words.

#include "Page.h"

#include <QString>
#include <QStringList>

namespace billscan::test {

enum class PageKind { Bilevel, Grey, Colour };

struct PrintedBillOptions {
    double dpi = 300;
    PageKind kind = PageKind::Colour;
    int variant = 0;          // chooses the supplier, amounts, dates, number
    double skewDegrees = 0;   // the sheet fed in a little askew
    double noise = 0;         // 0..1: grain of the paper and specks
    bool halfPage = false;    // the top half of an A4 sheet only (tests)
};

struct PrintedBill {
    PagePtr page;
    QStringList words;   // every word printed, as a reader should give it
};

// Draws an invoice with Chinese and English headings, a supplier, amounts,
// dates and an invoice number, in "Noto Sans CJK SC".
PrintedBill drawPrintedBill(const PrintedBillOptions& options);

// The share (0..1) of `words` found in `text` when whitespace is ignored
// on both sides; `missing` gets the words not found.
double shareFound(const QStringList& words, const QString& text, QStringList* missing = nullptr);

} // namespace billscan::test
