#pragma once

#include "LeptonicaPtr.h"

#include <QImage>

namespace billscan {

// What a scanner adds around a sheet narrower or shorter than its scan area,
// or fed askew: its dark backing, showing as a band along an edge of the
// page, or as a wedge along it (thick at one end, running out towards the
// other) when the sheet came in turned. An edge has such a band only when
// all of these hold, so that print running to the edge (letterheads,
// coloured headers, stamps, tables, photographs, full-bleed colour, a grid)
// is never taken for it:
//
//  - it is ink (luminance below mid-grey), nearly uniform and neutral: the
//    luminance of its ink varies by at most 20 (standard deviation), its
//    colour channels lie within 32 of each other on average, and at most 5%
//    of it is lighter (dust on the glass; gaps up to 0.25 mm are bridged);
//  - it lies within the margin: at most 12 mm and at most 8% of the page's
//    size across that edge (on A4: 12 mm everywhere). Dark print reaching
//    further in is no band, nor part of one;
//  - it is at least 2 mm thick at its thickest;
//  - its inner side is straight: on every line across the edge it ends
//    within 0.5 mm of one straight line that slopes at most 10 degrees to
//    the edge, and only where that line runs out (the thin end of a wedge)
//    is there no dark band. At most 2% of the lines may differ (print
//    touching the band keeps what lies beyond the line); lines within the
//    margin of the edges across are not judged (another edge's band may
//    cross there);
//  - it touches the page edge on at least a quarter of its lines; on the
//    others only paper (the white a turn brings in) lies between.
//
// Where an edge has a band, its pixels are in the mask, with the lighter rim
// where the sheet begins (up to 0.5 mm of pixels that are neither ink nor
// paper). Pages of any of the three page formats; resolutions in dpi.
// Returns a 1 bpp mask the size of the page (empty where no edge has a
// band), or null when memory runs short.
PixPtr ScannerBorder(const QImage& image, double xdpi, double ydpi);

} // namespace billscan
