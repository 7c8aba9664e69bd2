#pragma once

#include "Page.h"

namespace billscan {

class ImageControl;

// The automatic processing a scanned page gets when the operator asks for it:
// step one, then step two. Both keep the page kind (bilevel, grey, colour),
// its size and its resolution; a page they leave unchanged keeps its scanned
// G4 bytes. Nothing held throws ImagingError(kImagNoImage); any other
// failure leaves the page as it was.

// Step one straightens a page fed askew, turning it about its centre (the
// corners that turn out of the page are lost, paper comes in at the others).
// maxAngle: the largest skew looked for, in degrees either way; 0 (the usual
// value) looks within 7 degrees, as far as a document feeder lets a sheet
// turn. A page whose skew cannot be told with confidence (little print, no
// lines) stays as it is.
void CleanupStepOne(ImageControl& image, int maxAngle);

// Step two whitens what the scanner adds to a page.
// speckSize: the largest speck removed, in millimetres (0.3 is the usual
// value); a dot of ink no larger than that across and high goes when no other
// print lies within a millimetre of it, so that decimal points, dots over
// letters and punctuation stay. 0 or less removes no specks.
// border: 1 also whitens the dark scanner background where it shows along the
// page edges (a sheet narrower than the scan area, or fed askew): solid dark
// areas at least 2 mm thick that touch an edge; 0 leaves the edges.
// On grey and colour pages dark means luminance below mid-grey, as when a page
// is made bilevel, and whitened pixels become white.
void CleanupStepTwo(ImageControl& image, float speckSize, int border);

// The copy of a page that a second barcode search reads when the first found
// nothing: bilevel, with specks smaller than a module removed, skew up to 15
// degrees straightened, and gaps shorter than a module across the rows
// closed (bars of a code read along the rows broken by scratches or a worn
// print head, pin-holes). Meant for reading only: it changes print. A null
// page in, or a failure, gives the page back as it is.
PagePtr CleanPageForBarcode(const Page& page);

} // namespace billscan
