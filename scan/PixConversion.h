#pragma once

#include "LeptonicaPtr.h"

#include <QImage>
#include <QMargins>
#include <QRect>

namespace billscan {

// Pages' pixels as Leptonica images and back. Leptonica keeps pixels in
// native-endian 32-bit words with the leftmost pixel in the most significant
// bits, QImage in bytes; both pad rows to 32 bits, so bilevel and grey rows
// convert with one byte swap per word.
//
// Format_Mono (either colour table) -> 1 bpp, 1 = ink; Format_Grayscale8 ->
// 8 bpp; Format_RGB888 -> 32 bpp RGB. Other formats, and failures, give null.
PixPtr pixFromImage(const QImage& image);
// The same on a larger white canvas, the image placed `margins` in from its
// edges: one copy of the page where a turn needs room around it.
PixPtr pixFromImage(const QImage& image, const QMargins& margins);
// 1 bpp -> Format_Mono {0 white, 1 black}; 8 bpp -> Format_Grayscale8 (a
// colour map is ignored); 32 bpp -> Format_RGB888. Null image on failure.
QImage imageFromPix(PIX* pix);
// Only the area given (within the pix), without an intermediate copy.
QImage imageFromPix(PIX* pix, const QRect& area);

} // namespace billscan
