#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

namespace billscan {

// The words read off one page, placed on the page image: what a searchable
// PDF lays as invisible text over the picture. Boxes are in pixels of the
// stored page as it is (top-left origin, x to the right, y down), the page
// being width x height pixels; a PDF writer scales them by the page's
// resolution.
struct PageWord {
    QString text;        // one word, or a run of CJK characters; never empty
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int baseline = 0;    // y of the text line's baseline; top + height when unknown
};

// The word's baseline: the OCR's when it lies within reach of the box, else
// the box's bottom. Words come from a file kept beside the bills: any int may
// be there, and sums of two must not wrap.
inline double wordBaseline(const PageWord& w)
{
    const qint64 top = w.top;
    const qint64 height = w.height > 1 ? w.height : 1;
    return double(w.baseline > top && w.baseline <= top + 2 * height ? w.baseline : top + height);
}

struct PageText {
    int width = 0;       // the page the boxes refer to, in pixels
    int height = 0;
    std::vector<PageWord> words;   // in reading order

    bool empty() const { return words.empty(); }
};

} // namespace billscan
