// The module that holds the recognition engine (OcrEngine.h); loaded by the
// recognizer the first time a page is read.

#include "OcrEngine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <memory>

namespace billscan {

namespace {

struct Cancel {
    bool (*ask)(void*) = nullptr;
    void* context = nullptr;
};

bool cancelThunk(void* cancel, int)
{
    const Cancel& c = *static_cast<const Cancel*>(cancel);
    return c.ask && c.ask(c.context);
}

class TesseractEngine final : public OcrEngine {
public:
    ~TesseractEngine() override { api_.End(); }

    bool start(const char* languages, std::string* dataFolder) override
    {
        // Null data path: TESSDATA_PREFIX, else the folder the engine was
        // built to look in.
        if (api_.Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) {
            const char* where = api_.GetDatapath();
            *dataFolder = where ? where : "";
            return false;
        }
        // The engine's notes ("Estimating resolution", "Empty page") are for
        // its developers; they would fill a station's terminal and log.
        api_.SetVariable("debug_file", "/dev/null");
        // The library's default takes the page for one block of text; a
        // bill's columns, boxes and scattered fields need the page laid out
        // first (what the command-line program does).
        api_.SetPageSegMode(tesseract::PSM_AUTO);
        return true;
    }

    // Tesseract's parallel loops name their thread count (num_threads),
    // which overrides omp_set_num_threads; OMP_THREAD_LIMIT would cap them
    // but libgomp reads it once when it is loaded. A limit of zero active
    // levels makes every parallel region run on the thread that meets it
    // alone: no team is formed, so no thread spins waiting for work.
    void runParallelRegionsSerially() override
    {
#ifdef _OPENMP
        omp_set_max_active_levels(0);
#endif
    }

    Outcome read(const unsigned char* bits, int width, int height, int bytesPerPixel, int bytesPerLine, int dpi,
                 bool (*cancel)(void*), void* context, std::vector<Word>* words) override
    {
        api_.SetImage(bits, width, height, bytesPerPixel, bytesPerLine);
        api_.SetSourceResolution(dpi);
        Cancel asked{cancel, context};
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = &cancelThunk;
        monitor.cancel_this = &asked;
        const int status = api_.Recognize(&monitor);
        if (cancel && cancel(context)) {
            api_.Clear();
            return Outcome::Cancelled;
        }
        if (status != 0) {
            api_.Clear();
            return Outcome::Failed;
        }
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            do {
                const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
                Word w;
                w.startsLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
                if (!utf8 || !it->BoundingBox(tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom)) {
                    // Nothing to keep, but a line may begin here.
                    if (w.startsLine)
                        words->push_back(std::move(w));
                    continue;
                }
                w.utf8 = utf8.get();
                w.confidence = it->Confidence(tesseract::RIL_WORD);
                w.hasBaseline = it->Baseline(tesseract::RIL_TEXTLINE, &w.x1, &w.y1, &w.x2, &w.y2);
                words->push_back(std::move(w));
            } while (it->Next(tesseract::RIL_WORD));
        }
        api_.Clear();
        return Outcome::Read;
    }

private:
    tesseract::TessBaseAPI api_;
};

} // namespace

} // namespace billscan

#ifdef _WIN32
#define BILLSCAN_EXPORT __declspec(dllexport)
#else
#define BILLSCAN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" BILLSCAN_EXPORT billscan::OcrEngine* billscan_make_ocr_engine()
{
    return new billscan::TesseractEngine();
}
