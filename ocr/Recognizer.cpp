#include "Recognizer.h"

#include "OcrError.h"

#include <QImage>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace billscan {

namespace {

// Words the engine is less sure of than this are noise it took for letters
// (specks, table rules, the grain of coloured paper); printed words on a
// scanned bill come out far above it.
constexpr float kMinConfidence = 20.0f;
// Without a letter or a digit a word needs more: a lone "|" or "—" read off
// a table's ruling is noise a searcher never looks for.
constexpr float kMinSymbolConfidence = 50.0f;

// Tesseract's parallel loops name their thread count (num_threads), which
// overrides omp_set_num_threads; OMP_THREAD_LIMIT would cap them but libgomp
// reads it once when it is loaded, before main(). A limit of zero active
// levels makes every parallel region run on the thread that meets it alone:
// no team is formed, so no thread spins waiting for work. The recognizer's
// threads are the parallelism (one page each).
void runParallelRegionsSerially()
{
#ifdef _OPENMP
    omp_set_max_active_levels(0);
#endif
}

bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x9FFF)      // radicals, CJK punctuation, kana, unified ideographs
        || (c >= 0xF900 && c <= 0xFAFF)      // compatibility ideographs
        || (c >= 0xFF00 && c <= 0xFFEF)      // full-width forms
        || (c >= 0x20000 && c <= 0x3134F);   // extension planes
}

bool allCjk(const QString& text)
{
    const std::u32string chars = text.toStdU32String();
    return !chars.empty() && std::all_of(chars.begin(), chars.end(), isCjk);
}

bool hasLetterOrDigit(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

struct LineWord {
    PageWord word;
    bool cjk = false;
};

// Chinese has no spaces: the engine's separate "words" of one run of
// characters are one word for a searcher (a search for 发票号码 must find it
// whole), so neighbouring CJK words of a line become one.
void appendMerged(std::vector<LineWord>& line, LineWord next)
{
    if (!line.empty()) {
        PageWord& last = line.back().word;
        const int gap = next.word.left - (last.left + last.width);
        const int size = std::max(last.height, next.word.height);
        if (line.back().cjk && next.cjk && gap < size) {
            const int right = std::max(last.left + last.width, next.word.left + next.word.width);
            const int bottom = std::max(last.top + last.height, next.word.top + next.word.height);
            last.left = std::min(last.left, next.word.left);
            last.top = std::min(last.top, next.word.top);
            last.width = right - last.left;
            last.height = bottom - last.top;
            last.baseline = std::max(last.baseline, next.word.baseline);
            last.text += next.word.text;
            return;
        }
    }
    line.push_back(std::move(next));
}

// The engine's own character set for the page: bilevel with 1 as white,
// grey or RGB bytes; rows as the image holds them.
QImage engineImage(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono: {
        // A bit means black in our pages (either colour table), white for
        // the engine.
        QImage bits = image.copy();
        const bool oneIsBlack = image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
        if (oneIsBlack)
            for (int y = 0; y < bits.height(); ++y) {
                uchar* row = bits.scanLine(y);
                for (qsizetype i = 0; i < bits.bytesPerLine(); ++i)
                    row[i] = uchar(~row[i]);
            }
        return bits;
    }
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
        return image;
    default:
        return image.convertToFormat(QImage::Format_RGB888);
    }
}

int bytesPerPixel(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Mono: return 0;
    case QImage::Format_Grayscale8: return 1;
    default: return 3;
    }
}

bool cancelThunk(void* cancelled, int)
{
    const auto& f = *static_cast<const std::function<bool()>*>(cancelled);
    return f && f();
}

} // namespace

struct Recognizer::State {
    tesseract::TessBaseAPI api;
};

QString Recognizer::languages()
{
    return QStringLiteral("chi_sim+eng");
}

Recognizer::Recognizer() : state_(std::make_unique<State>())
{
    runParallelRegionsSerially();
    tesseract::TessBaseAPI& api = state_->api;
    // Null data path: TESSDATA_PREFIX, else the folder the engine was built
    // to look in.
    if (api.Init(nullptr, languages().toLatin1().constData(), tesseract::OEM_LSTM_ONLY) != 0) {
        const char* where = api.GetDatapath();
        throw OcrError(QStringLiteral("文字识别无法启动：缺少语言数据 %1（%2）")
                           .arg(languages(), where && *where ? QString::fromLocal8Bit(where)
                                                             : QStringLiteral("TESSDATA_PREFIX")));
    }
    // The engine's notes ("Estimating resolution", "Empty page") are for its
    // developers; they would fill a station's terminal and log.
    api.SetVariable("debug_file", "/dev/null");
    // The library's default takes the page for one block of text; a bill's
    // columns, boxes and scattered fields need the page laid out first (what
    // the command-line program does).
    api.SetPageSegMode(tesseract::PSM_AUTO);
}

Recognizer::~Recognizer()
{
    state_->api.End();
}

std::optional<PageText> Recognizer::recognise(const Page& page, const std::function<bool()>& cancelled)
{
    // The worker that made this recognizer may not be the thread that uses
    // it; the limit belongs to the thread that runs the engine.
    runParallelRegionsSerially();
    PageText result;
    result.width = page.width();
    result.height = page.height();
    if (page.image.isNull() || page.width() < 3 || page.height() < 3)
        return result;

    tesseract::TessBaseAPI& api = state_->api;
    const QImage image = engineImage(page.image);
    api.SetImage(image.constBits(), image.width(), image.height(), bytesPerPixel(image), int(image.bytesPerLine()));
    const double dpi = std::clamp(std::round(page.ydpi), 70.0, 2400.0);
    api.SetSourceResolution(int(dpi));

    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelThunk;
    monitor.cancel_this = const_cast<std::function<bool()>*>(&cancelled);
    const int status = api.Recognize(&monitor);
    if (cancelled && cancelled()) {
        api.Clear();
        return std::nullopt;
    }
    if (status != 0) {
        api.Clear();
        // The engine gives no reason; its limits are the usual one.
        throw OcrError(QStringLiteral("文字识别失败：页面 %1×%2 像素（识别引擎只能读取32767像素以内的页面）")
                           .arg(image.width())
                           .arg(image.height()));
    }

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    std::vector<LineWord> line;
    const auto endLine = [&] {
        for (LineWord& w : line)
            result.words.push_back(std::move(w.word));
        line.clear();
    };
    if (it) {
        do {
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
                endLine();
            const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!utf8)
                continue;
            const QString text = QString::fromUtf8(utf8.get()).simplified().remove(u' ');
            const float confidence = it->Confidence(tesseract::RIL_WORD);
            if (text.isEmpty() || confidence < kMinConfidence
                || (confidence < kMinSymbolConfidence && !hasLetterOrDigit(text)))
                continue;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom) || right <= left || bottom <= top)
                continue;
            LineWord w;
            w.word.text = text;
            w.word.left = left;
            w.word.top = top;
            w.word.width = right - left;
            w.word.height = bottom - top;
            w.word.baseline = bottom;
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) {
                // The line's baseline where the word stands (lines on a
                // skewed scan slope).
                const double mid = (left + right) / 2.0;
                const double y = x2 != x1 ? y1 + (y2 - y1) * (mid - x1) / double(x2 - x1) : double(y1);
                w.word.baseline = std::clamp(int(std::lround(y)), top, bottom + w.word.height);
            }
            w.cjk = allCjk(text);
            appendMerged(line, std::move(w));
        } while (it->Next(tesseract::RIL_WORD));
    }
    endLine();
    api.Clear();
    return result;
}

} // namespace billscan
