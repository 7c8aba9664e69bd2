#pragma once

// Fixtures for the imaging tests, generated in code: pattern images, TIFF
// files written directly with libtiff (so that variants the control itself
// never writes can be read back), and a little tooling around files and
// external programs.

#include "Page.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <tiffio.h>

#include <functional>
#include <optional>
#include <vector>

namespace billscan::test {

// Deterministic page contents with edges, lines and flat areas.
QImage monoPattern(int width, int height);
QImage greyPattern(int width, int height);
QImage rgbPattern(int width, int height);
PagePtr makePage(const QImage& image, double xdpi, double ydpi);

// One directory of a TIFF fixture. sample(x, y, c) gives the stored sample
// value (0 .. 2^bitsPerSample - 1) of channel c.
struct TiffPage {
    int width = 0;
    int height = 0;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint32_t rowsPerStrip = 0; // 0: one strip
    uint32_t tileSize = 0;     // 0: strips
    std::optional<double> xres;
    std::optional<double> yres;
    uint16_t resolutionUnit = RESUNIT_INCH;
    std::vector<uint16_t> extraSamples;
    std::vector<uint16_t> red, green, blue; // colour map for palette pages
    std::function<unsigned(int x, int y, int c)> sample;
    std::function<void(TIFF*)> moreTags;   // further tags, set before the data
};

void writeTiff(const QString& path, const std::vector<TiffPage>& pages);

// A TIFF page's bilevel pattern as a fixture (1 = black in the image).
TiffPage bilevelTiffPage(const QImage& mono, uint16_t compression,
                         uint16_t fillOrder = FILLORDER_MSB2LSB);

struct TiffFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t predictor = 1;
    uint32_t strips = 0;
    uint32_t rowsPerStrip = 0;
    float xres = 0;
    float yres = 0;
    uint16_t resolutionUnit = 0;
    QByteArray firstRawStrip; // as stored in the file
};
// Tags of page (1-based) of a TIFF, read with libtiff; nullopt if unreadable.
std::optional<TiffFacts> tiffFacts(const QString& path, int page = 1);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);

// Mean absolute sample difference of two images of equal size, compared as
// RGB888; 255 when the sizes differ.
double meanDifference(const QImage& a, const QImage& b);
// The largest sample difference, compared as RGB888; 256 when the sizes differ.
int largestDifference(const QImage& a, const QImage& b);
// Pixel-exact comparison in the pixel's appearance (1-bit pages compared by
// colour, not by index).
bool samePixels(const QImage& a, const QImage& b);

// Runs an external program; nullopt when it is not installed.
struct ToolResult {
    int exitCode = -1;
    QByteArray output; // stdout and stderr
};
std::optional<ToolResult> runTool(const QString& program, const QStringList& arguments);

// Captures what the process writes to stderr while it is alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    QByteArray text(); // stops capturing
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

private:
    int saved_ = -1;
    QString path_;
    bool stopped_ = false;
};

} // namespace billscan::test
