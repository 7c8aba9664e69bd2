#pragma once

#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/Result.h>

namespace billscan {

// Whether a read of a linear code stands up to the rows around it, for the
// symbologies whose own checks can be passed by a wrong number: Codabar and
// Code 39 (no check character as bills use them), ITF (no check digit and no
// start or stop character of its own) and EAN/UPC (one check digit). Code 128
// and Code 93 carry check characters strong enough on their own.
//
// A row through a slanted code that enters and leaves through its long
// edges sees a run of its bars with paper at both ends, which reads as a
// shorter code of ITF or EAN/UPC on that row and a few neighbours, every
// check passed. The paper of a whole code's quiet zones extends across its
// bars' height; the paper before and after such a run is the margin above
// or below the code, with bars a little way across. For ITF and EAN/UPC the
// quiet zones must be paper on the rows around those that read the code,
// unless rows spanning 15 modules read it alike (which such a run's rows do
// not: each row further along crosses other bars).
// A code slanted by more than about 20 degrees fails this too; the
// straightened copy reads it.
//
// And every row through the block of print the code sits in, on either side
// of the rows that read it, is read again: another number of the same kind
// read on two of them fails the read (print over the bars turning a digit
// into another; the read being itself a run of a longer code's bars). Part of
// the number read is no other number: rows leaving a slanted code through an
// edge read that.
//
// The read must come from a search along the rows of view (codes printed
// upright are searched in a copy turned a quarter): zxing-cpp 1.4.0 misplaces
// reads of its own turned search when a bilevel image is read as it is.
// hints are those of the search; each row is read on its own, so no search
// finds one number twice (which aborts zxing-cpp 1.4.0). ink is the same
// pixels as view told into ink (below mid-grey) and paper (the view itself
// when it is bilevel): where print and paper lie is judged on it, and the
// rows are read again on view.
bool LinearReadHolds(const ZXing::ImageView& view, const ZXing::ImageView& ink, const ZXing::Result& read,
                     ZXing::DecodeHints hints);

} // namespace billscan
