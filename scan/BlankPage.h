#pragma once

#include "Page.h"

#include <QRect>
#include <QString>

namespace billscan {

// Whether a scanned page carries anything of its own: what tells the blank
// back of a two-page bill ("去除空白背面") from a back that must be kept.
//
// A page is blank when it holds nothing but paper (of any colour) and what
// scanning and the other side add to it:
//
//  - bleed-through, the other side's print showing through: lighter than
//    ink put on this side, less than 64 levels of luminance below the
//    paper's and less than 64 apart from its colour (per channel, the spread
//    of the differences). Where a bilevel scan kept its darkest grains they
//    are lone specks;
//  - lone specks: dust, scanner noise, such grains; marks at most 0.6 mm
//    across and high. Six or more of them in a chain with gaps of at most
//    0.5 mm are no specks: a faint stroke that a bilevel scan broke up;
//  - punch holes: solid, round, plain, neutral discs 4 to 10 mm across,
//    darker than the paper by as much as ink, centred within 25 mm of an
//    edge (the scanner's backing seen through the hole);
//  - the scanner's dark border where ScannerBorder.h finds one (its rim
//    0.5 mm wider), and the sheet's edge shadow: marks within 1.5 mm of an
//    edge.
//
// Every other mark keeps the page: writing, a signature, a stamp, a seal, a
// date, however small or faint, as long as it is darker (or more coloured)
// than bleed-through. So does a page without light paper (the paper's
// luminance, the median of the page, below 160: a dark sheet, a photograph).
// The decision errs on keeping: a page of another format, or one that memory
// runs short for, is not blank. A bilevel page holds only what the scanner's
// threshold kept; a mark too light for it never reached the page.
//
// Any of the three page kinds, at the resolution the page says (200 dpi when
// it says none). Cost: one pass over the page, most of it a comparison of
// whole runs of bytes with the paper's; a page with a mark further than
// 30 mm from every edge (where no hole or border lies) is judged at its
// first such mark.
struct BlankPage {
    bool blank = false;
    // What was found besides paper.
    int specks = 0;
    int holes = 0;
    bool scannerEdge = false;   // a dark border or an edge shadow
    // Not blank: where the first mark of the page's own was found (pixels;
    // empty when the page has no light paper or could not be judged).
    QRect mark;

    // For the log: "斑点3个，孔2个，扫描仪边框", "纸面无任何印迹" when nothing.
    QString describe() const;
};

BlankPage CheckBlankPage(const Page& page);

} // namespace billscan
