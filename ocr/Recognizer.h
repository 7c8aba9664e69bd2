#pragma once

#include "Page.h"
#include "PageText.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace billscan {

// Reads the printed words of a page, Chinese and English, with their boxes.
//
// One recognizer per thread: it holds a Tesseract engine whose start-up
// (loading the language models) costs about a second, so a worker makes one
// and keeps it for every page. Not for use from two threads at once. The
// engine's OpenMP threads are turned off for the thread that recognises:
// with them a page took three times as long on two cores, the threads
// spinning in the kernel.
class Recognizer {
public:
    // The languages read, as Tesseract names them.
    static QString languages();

    // Starts the engine, loading its module the first time. Throws Failure
    // when the module or a language's data is missing.
    Recognizer();
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // The words of the page, boxes in the page's pixels. Nothing when
    // `cancelled` said so, which it is asked often during a page (a page
    // takes seconds). Throws Failure when the engine fails on the page.
    std::optional<PageText> recognise(const Page& page, const std::function<bool()>& cancelled = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace billscan
