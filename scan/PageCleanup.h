#pragma once

#include "Page.h"

namespace billscan {

// The automatic processing a scanned page gets when the operator asks for it:
// step one, then step two. Neither removes what is on the paper: step one
// turns the whole page, step two whitens only the scanner's background at
// the edges and lone specks. Both keep the page kind (bilevel, grey, colour)
// and its resolution; a page they leave unchanged keeps its scanned G4
// bytes. What is print and what is paper, and what counts as scanner
// background, is told in PageInk.h and ScannerBorder.h.
//
// A step that would change more than 2% of the page's print (outside the
// scanner border; or 1/2000 of the page's area where that is more, so that a
// nearly blank page still loses its dust) is not applied: the page stays as
// scanned, and the log says so ("CleanupStepOne-…"/"CleanupStepTwo-…本页按扫
// 描原样保存"). Each step gives the page it made, or the page itself where
// it changed nothing. No page throws ImagingError(kImagNoImage); any other
// failure leaves the page as it was.

// Step one straightens a page fed askew, turning the whole page about its
// centre and bringing in white. No print is cut: the page keeps its size when
// only paper, scanner background or lone specks (as step two removes them at
// 0.3 mm) turn out of it, and otherwise grows, on the sides needed, to hold
// all its print.
// maxAngle: the largest skew looked for, in degrees either way; 0 (the usual
// value) looks within 7 degrees, as far as a document feeder lets a sheet
// turn. A page whose skew cannot be told with confidence (little print, no
// lines) stays as it is.
PagePtr CleanupStepOne(const PagePtr& scanned, int maxAngle);

// Step two whitens what the scanner adds to a page.
// speckSize: the largest speck removed, in millimetres (0.3 is the usual
// value); a dot of ink no larger than that across and high goes when no other
// print (of any shade) lies within a millimetre of it, so that decimal
// points, dots over letters, punctuation, and the grain of photographs and
// tints stay. 0 or less removes no specks.
// border: 1 also whitens the dark scanner background where it shows along the
// page edges (a sheet narrower than the scan area, or fed askew): a uniform,
// neutral dark band or wedge with a straight inner side, within 12 mm (and 8%
// of the page) of an edge, as ScannerBorder.h tells; 0 leaves the edges. A
// page that is dark all over (SANE's "Solid black") has no border: all of it
// is print and stays.
// Whitened pixels become white (paper on a bilevel page).
PagePtr CleanupStepTwo(const PagePtr& scanned, float speckSize, int border);

// The copy of a page that a second barcode search reads when the first found
// nothing: bilevel, with specks smaller than a module removed, skew up to 15
// degrees straightened, and gaps shorter than a module across the rows
// closed (bars of a code read along the rows broken by scratches or a worn
// print head, pin-holes). Meant for reading only: it changes print. A null
// page in, or a failure, gives the page back as it is.
PagePtr CleanPageForBarcode(const Page& page);

} // namespace billscan
