#include "Recognizer.h"

#include "OcrEngine.h"
#include "Failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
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

bool cancelThunk(void* cancelled)
{
    const auto& f = *static_cast<const std::function<bool()>*>(cancelled);
    return f && f();
}

// The module's file name, as the build and the package place it: beside the
// program (the build tree), else in the package's own library folder.
QStringList engineModulePaths()
{
#ifdef _WIN32
    const QString name = QStringLiteral("billscan-ocr.dll");
#else
    const QString name = QStringLiteral("billscan-ocr.so");
#endif
    const QString program = QCoreApplication::applicationDirPath();
    return {QDir(program).filePath(name), QDir(program).filePath(QStringLiteral("../lib/billscan/modules/") + name)};
}

// Loads the module once per process; later calls give what the first found.
// Throws Failure, naming each place tried, when there is none.
MakeOcrEngine engineMaker()
{
    static std::once_flag once;
    static MakeOcrEngine make = nullptr;
    static QString failures;
    std::call_once(once, [] {
        for (const QString& path : engineModulePaths()) {
            if (!QFileInfo::exists(path)) {
                failures += path + QStringLiteral("：不存在；");
                continue;
            }
            // Kept loaded for the life of the process: engines made from it
            // may outlive any one recognizer.
            auto* module = new QLibrary(path);
            make = reinterpret_cast<MakeOcrEngine>(module->resolve(kMakeOcrEngine));
            if (make)
                return;
            failures += path + QStringLiteral("：") + module->errorString() + QStringLiteral("；");
            delete module;
        }
    });
    if (!make)
        throw Failure(QStringLiteral("文字识别无法启动：找不到识别引擎模块（%1）")
                          .arg(failures.chopped(failures.endsWith(u'；') ? 1 : 0)))
            .during(QStringLiteral("start text recognition"));
    return make;
}

} // namespace

struct Recognizer::State {
    std::unique_ptr<OcrEngine> engine;
};

QString Recognizer::languages()
{
    return QStringLiteral("chi_sim+eng");
}

Recognizer::Recognizer() : state_(std::make_unique<State>())
{
    state_->engine.reset(engineMaker()());
    OcrEngine& engine = *state_->engine;
    engine.runParallelRegionsSerially();
    std::string where;
    if (!engine.start(languages().toLatin1().constData(), &where))
        throw Failure(QStringLiteral("文字识别无法启动：缺少语言数据 %1（%2）")
                          .arg(languages(), !where.empty() ? QString::fromLocal8Bit(where.c_str())
                                                           : QStringLiteral("TESSDATA_PREFIX")))
            .during(QStringLiteral("start text recognition"));
}

Recognizer::~Recognizer() = default;

std::optional<PageText> Recognizer::recognise(const Page& page, const std::function<bool()>& cancelled)
{
    // The worker that made this recognizer may not be the thread that uses
    // it; the limit belongs to the thread that runs the engine.
    OcrEngine& engine = *state_->engine;
    engine.runParallelRegionsSerially();
    PageText result;
    result.width = page.width();
    result.height = page.height();
    if (page.image.isNull() || page.width() < 3 || page.height() < 3)
        return result;

    const QImage image = engineImage(page.image);
    const double dpi = std::clamp(std::round(page.ydpi), 70.0, 2400.0);
    std::vector<OcrEngine::Word> read;
    switch (engine.read(image.constBits(), image.width(), image.height(), bytesPerPixel(image),
                        int(image.bytesPerLine()), int(dpi), &cancelThunk,
                        const_cast<std::function<bool()>*>(&cancelled), &read)) {
    case OcrEngine::Outcome::Cancelled:
        return std::nullopt;
    case OcrEngine::Outcome::Failed:
        // The engine gives no reason; its limits are the usual one.
        throw Failure(QStringLiteral("文字识别失败：页面 %1×%2 像素（识别引擎只能读取32767像素以内的页面）")
                           .arg(image.width())
                           .arg(image.height()));
    case OcrEngine::Outcome::Read:
        break;
    }

    std::vector<LineWord> line;
    const auto endLine = [&] {
        for (LineWord& w : line)
            result.words.push_back(std::move(w.word));
        line.clear();
    };
    for (const OcrEngine::Word& word : read) {
        if (word.startsLine)
            endLine();
        const QString text = QString::fromUtf8(word.utf8).simplified().remove(u' ');
        const float confidence = word.confidence;
        if (text.isEmpty() || confidence < kMinConfidence
            || (confidence < kMinSymbolConfidence && !hasLetterOrDigit(text)))
            continue;
        const int left = word.left, top = word.top, right = word.right, bottom = word.bottom;
        if (right <= left || bottom <= top)
            continue;
        LineWord w;
        w.word.text = text;
        w.word.left = left;
        w.word.top = top;
        w.word.width = right - left;
        w.word.height = bottom - top;
        w.word.baseline = bottom;
        if (word.hasBaseline) {
            const int x1 = word.x1, y1 = word.y1, x2 = word.x2, y2 = word.y2;
            // The line's baseline where the word stands (lines on a skewed
            // scan slope).
            const double mid = (left + right) / 2.0;
            const double y = x2 != x1 ? y1 + (y2 - y1) * (mid - x1) / double(x2 - x1) : double(y1);
            w.word.baseline = std::clamp(int(std::lround(y)), top, bottom + w.word.height);
        }
        w.cjk = allCjk(text);
        appendMerged(line, std::move(w));
    }
    endLine();
    return result;
}

} // namespace billscan
