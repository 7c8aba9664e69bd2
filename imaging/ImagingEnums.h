#pragma once

namespace billscan {

// Settings of an image control's next save and processing steps; the codecs
// take them too, without needing the control itself.
enum class SaveFormat { Tiff, Jpeg, Pdf };
enum class TiffCompression { Group4, Jpeg, Deflate, Lzw, PackBits, None };
enum class PdfCompression { Group4, Jpeg };
enum class ResizeMethod { AreaAverage, Nearest };

} // namespace billscan
