// How Tesseract's OpenMP threads are kept from spinning: recognises one
// drawn bill page with the engine as Debian builds it, the thread set up in
// one of several ways, and prints wall, user and system seconds.
//
//   ocr_threads default|num-threads|dynamic|active-levels [dpi]
//
// Run it once as is and once under OMP_THREAD_LIMIT=1 (which libgomp reads
// when it is loaded) to compare the runtime's own limit with the calls.

#include "PrintedBill.h"

#include <QGuiApplication>
#include <QImage>

#include <tesseract/baseapi.h>

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

double seconds(const timeval& t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const char* mode = argc > 1 ? argv[1] : "default";
    const double dpi = argc > 2 ? std::atof(argv[2]) : 300;
    if (!std::strcmp(mode, "num-threads"))
        omp_set_num_threads(1);
    else if (!std::strcmp(mode, "dynamic"))
        omp_set_dynamic(1);
    else if (!std::strcmp(mode, "active-levels"))
        omp_set_max_active_levels(0);
    else if (std::strcmp(mode, "default")) {
        std::fprintf(stderr, "usage: ocr_threads default|num-threads|dynamic|active-levels [dpi]\n");
        return 2;
    }
    billscan::test::PrintedBillOptions options;
    options.dpi = dpi;
    options.kind = billscan::test::PageKind::Colour;
    const QImage image = billscan::test::drawPrintedBill(options).page->image;

    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0)
        return 1;
    api.SetVariable("debug_file", "/dev/null");
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    api.SetImage(image.constBits(), image.width(), image.height(), 3, int(image.bytesPerLine()));
    api.SetSourceResolution(int(dpi));
    api.Recognize(nullptr);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    const char* limit = std::getenv("OMP_THREAD_LIMIT");
    std::printf("%-14s OMP_THREAD_LIMIT=%-6s wall %.2f s  user %.2f s  system %.2f s\n", mode, limit ? limit : "unset",
                wall, seconds(after.ru_utime) - seconds(before.ru_utime),
                seconds(after.ru_stime) - seconds(before.ru_stime));
    api.End();
    return 0;
}
