#pragma once

#include <string>
#include <vector>

namespace billscan {

// The recognition engine as the recognizer drives it, behind a line the
// program does not link across: the engine and what it pulls in (about forty
// libraries, seven milliseconds of every start of the program) are loaded
// from a module of their own the first time a page is to be read. Every
// program that never reads words starts without them.
//
// Built into the module and the program alike from this header only: plain
// values and a table of virtual functions, nothing of the engine's own.
class OcrEngine {
public:
    struct Word {
        std::string utf8;
        float confidence = 0;
        int left = 0, top = 0, right = 0, bottom = 0;   // the word's box
        bool startsLine = false;
        bool hasBaseline = false;                       // of the word's line
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };
    enum class Outcome { Read, Cancelled, Failed };

    virtual ~OcrEngine() = default;

    // Starts with the languages (as the engine names them, "a+b") and the
    // data in its default place (TESSDATA_PREFIX, else the folder it was
    // built to look in). False when the data is missing; *dataFolder then
    // says where it was looked for (empty when the engine does not say).
    virtual bool start(const char* languages, std::string* dataFolder) = 0;
    // Makes the engine's own parallel regions run on the calling thread
    // alone (see the recognizer).
    virtual void runParallelRegionsSerially() = 0;
    // Reads the page: bilevel (bytesPerPixel 0, a 1 bit white), grey (1) or
    // RGB (3), rows bytesPerLine apart. cancel(context) is asked often.
    virtual Outcome read(const unsigned char* bits, int width, int height, int bytesPerPixel, int bytesPerLine,
                         int dpi, bool (*cancel)(void* context), void* context, std::vector<Word>* words) = 0;
};

// The module's one entry point: a new engine, not started.
using MakeOcrEngine = OcrEngine* (*)();
inline constexpr char kMakeOcrEngine[] = "billscan_make_ocr_engine";

} // namespace billscan
