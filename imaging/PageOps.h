#pragma once

#include "ImagingEnums.h"
#include "Page.h"

#include <QImage>
#include <QRect>

namespace billscan {

// Brings any QImage into one of the three page formats of Page.h: bilevel
// images get the table {0 white, 1 black} (bits flipped where the table was
// the other way round), palettes become grey or RGB, alpha is flattened
// onto white.
QImage normalizedImage(const QImage& image);
// The page in one of those formats, with a usable resolution (kDefaultDpi
// where it has none) and without G4 bytes unless it is bilevel: the page
// itself when it is so already, as any page that comes from our readers and
// operations is. Null for a null page or image.
PagePtr normalizedPage(PagePtr page);

// The operations below return a new page with the same resolution as the
// source (x and y swapped by a quarter turn) and without G4 bytes when the
// pixels changed. They throw ImagingError(kImagBadArgument) for impossible
// arguments.

// AreaAverage gives each target pixel the mean of the source area it covers;
// on a bilevel page that mean is a grey level, so the result is an 8-bit grey
// page (threshold it again with bilevelPage if a bilevel page is needed).
// Nearest keeps the page kind, bilevel included. The resolution changes with
// the pixels, so that the page keeps its size on paper.
PagePtr resizedPage(const Page& page, ResizeMethod method, int width, int height);
PagePtr croppedPage(const Page& page, const QRect& area);
// Fixed threshold at mid-grey on luminance; a bilevel page is returned as is.
PagePtr bilevelPage(const Page& page);
// Threshold against the page's own surroundings: a pixel is ink when it is
// darker than the mean of a square about 4 mm wide around it by a margin
// (8 levels, or 1/12 of that mean where it is more, so that paper grain and
// scanner noise stay paper). Print on unevenly lit, faded, thermal or
// coloured paper stays print where a fixed threshold loses it or blackens
// the paper; the inside of an area of ink much wider than the square turns
// to paper, so this is for finding print (barcodes), not for storing a page.
// A bilevel page is returned as is.
PagePtr locallyThresholdedPage(const Page& page);
// degrees: a multiple of 90, +90 being a quarter turn left (anticlockwise).
PagePtr rotatedPage(const Page& page, int degrees);

} // namespace billscan
