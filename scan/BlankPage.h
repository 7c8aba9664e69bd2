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
//    are specks;
//  - specks: dust, scanner noise, such grains; marks at most 0.6 mm across
//    and high. Six or more of them in a chain with gaps of at most 1 mm are
//    no specks: a faint stroke that the scanner's threshold broke up (so a
//    page thick with dust, ten specks a square centimetre, is kept too);
//  - punch holes: solid, round, plain, neutral discs 4 to 10 mm across,
//    darker than the paper by as much as ink, centred within 25 mm of an
//    edge (the scanner's backing seen through the hole);
//  - the scanner's dark border, as ScannerBorder.h finds it (asked only
//    when a mark touches an edge), and the sheet's edge shadow: marks within
//    1.5 mm of an edge.
//
// Every other mark keeps the page: writing, a signature, a stamp, a seal, a
// date, however small or faint, as long as it is darker (or more coloured)
// than bleed-through. So does a page without light paper (the paper's
// luminance, the median of the page, below 160: a dark sheet, a photograph).
// Print as light as bleed-through (a pale tint alone, pencil barely touching
// the paper) is taken for it; a bilevel page holds only what the scanner's
// threshold kept. Otherwise the decision errs on keeping: a page of another
// format, or one that memory runs short for, is not blank.
//
// Any of the three page kinds, at the resolution the page says (200 dpi when
// it says none). Cost: one pass over the page, most of it a comparison of
// whole runs of bytes with the paper's (300 dpi A4: under 1 ms bilevel, 1
// grey, 2 colour); a page with a mark further than 30 mm from every edge
// (where no hole or border lies) is judged at its first such mark. A mark
// touching an edge adds ScannerBorder's look at the edges (7 ms bilevel or
// grey, 25 ms colour).
struct BlankPage {
    bool blank = false;
    // What was found besides paper.
    int specks = 0;
    int holes = 0;
    bool scannerEdge = false;   // a dark border or an edge shadow
    // Not blank: where the first mark of the page's own was found (pixels;
    // empty when the page has no light paper or could not be judged).
    QRect mark;

    // For the log: "斑点3个，孔2个，扫描仪边框"; "只有纸面" for nothing.
    QString describe() const;
};

BlankPage CheckBlankPage(const Page& page);

} // namespace billscan
