// Recognition against OCRmyPDF on the same scanned-looking bills.
//
// Draws invoices with known printed words (Chinese and English headings,
// suppliers, goods, amounts, dates, invoice numbers) at 200 and 300 dpi,
// bilevel and colour, clean and with paper grain, specks and a little skew;
// stores each as a bill file (G4 or JPEG TIFF, as a scan stores it) and
// reads the bill back, so both sides see the same pixels. Then for each:
//
//   ours    our Recognizer on the page (the engine started once, beforehand),
//           or with --ours-pdf-cmd our own searchable PDF of the bill,
//           through pdftotext like theirs;
//   theirs  ocrmypdf --output-type pdfa -l chi_sim+eng on the same bill
//           file, then pdftotext; timed with OMP_THREAD_LIMIT unset and set
//           to 1 (Tesseract's OpenMP threads spin on two cores).
//
// Prints the share of known words found (whitespace ignored) and seconds a
// page for each, and the ratios ours/theirs.
//
// usage: ocr_bench [--variants N] [--no-peer] [--keep DIR]
//                  [--ours-pdf-cmd 'COMMAND {tif} {pdf}'] [--missing]
//
// --missing also names, for each page, the words each side did not find.

#include "BillReader.h"
#include "ImagingEnums.h"
#include "Failure.h"
#include "PrintedBill.h"
#include "Recognizer.h"
#include "TiffWriter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

using namespace billscan;
using namespace billscan::test;

namespace {

struct Case {
    double dpi;
    PageKind kind;
    bool rough;   // grain, specks and skew
    int variant;

    QString name() const
    {
        return QStringLiteral("%1dpi-%2-%3-%4")
            .arg(int(dpi))
            .arg(kind == PageKind::Bilevel ? QStringLiteral("bilevel") : QStringLiteral("colour"))
            .arg(rough ? QStringLiteral("rough") : QStringLiteral("clean"))
            .arg(variant);
    }
};

struct Measure {
    double share = -1;     // of known words found; < 0 when not run
    double seconds = 0;
    QStringList missing;   // the known words not found
};

QString joinedWords(const PageText& text)
{
    QString all;
    for (const PageWord& w : text.words)
        all += w.text + u' ';
    return all;
}

// Runs a program; its standard output, or nothing when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                              double* seconds = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        return std::nullopt;
    }
    if (seconds)
        *seconds = timer.nsecsElapsed() / 1e9;
    return process.readAllStandardOutput();
}

std::optional<QString> pdfText(const QString& pdf)
{
    const std::optional<QByteArray> out =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")},
            QProcessEnvironment::systemEnvironment());
    return out ? std::optional(QString::fromUtf8(*out)) : std::nullopt;
}

// Our recognition of the page as the bill file holds it.
Measure oursDirect(Recognizer& recognizer, const QString& bill, const QStringList& words)
{
    BillReader reader(bill);
    reader.seek(1);
    const PagePtr page = reader.decode();
    QElapsedTimer timer;
    timer.start();
    const std::optional<PageText> text = recognizer.recognise(*page);
    Measure m;
    m.seconds = timer.nsecsElapsed() / 1e9;
    m.share = text ? shareFound(words, joinedWords(*text), &m.missing) : 0.0;
    return m;
}

// Our searchable PDF of the bill made by a command ({tif} and {pdf} replaced),
// read back as theirs is.
Measure oursThroughPdf(const QString& command, const QString& bill, const QString& pdf, const QStringList& words)
{
    QStringList args = QProcess::splitCommand(command);
    for (QString& a : args)
        a.replace(QStringLiteral("{tif}"), bill).replace(QStringLiteral("{pdf}"), pdf);
    const QString program = args.takeFirst();
    Measure m;
    if (!run(program, args, QProcessEnvironment::systemEnvironment(), &m.seconds))
        return m;
    if (const std::optional<QString> text = pdfText(pdf))
        m.share = shareFound(words, *text, &m.missing);
    return m;
}

// The bill file itself goes to OCRmyPDF: the same bytes as ours, its
// resolution in the file.
Measure theirs(const QString& bill, const QString& pdf, const QStringList& words, bool threadLimit)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMP_THREAD_LIMIT"));
    if (threadLimit)
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    Measure m;
    const QStringList args = {QStringLiteral("--quiet"), QStringLiteral("--output-type"), QStringLiteral("pdfa"),
                              QStringLiteral("-l"),      QStringLiteral("chi_sim+eng"),   bill,
                              pdf};
    if (!run(QStringLiteral("ocrmypdf"), args, env, &m.seconds))
        return m;
    if (const std::optional<QString> text = pdfText(pdf))
        m.share = shareFound(words, *text, &m.missing);
    return m;
}

QString percent(const Measure& m)
{
    return m.share < 0 ? QStringLiteral("   -") : QStringLiteral("%1%").arg(m.share * 100, 3, 'f', 0);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int variants = 1;
    bool peer = true;
    QString keep;
    QString oursPdfCommand;
    bool listMissing = false;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == u"--variants" && !args.isEmpty())
            variants = std::max(1, args.takeFirst().toInt());
        else if (a == u"--no-peer")
            peer = false;
        else if (a == u"--keep" && !args.isEmpty())
            keep = args.takeFirst();
        else if (a == u"--ours-pdf-cmd" && !args.isEmpty())
            oursPdfCommand = args.takeFirst();
        else if (a == u"--missing")
            listMissing = true;
        else {
            std::fprintf(stderr, "usage: ocr_bench [--variants N] [--no-peer] [--keep DIR] "
                                 "[--ours-pdf-cmd 'COMMAND {tif} {pdf}'] [--missing]\n");
            return 2;
        }
    }
    QTemporaryDir tmp;
    const QString dir = keep.isEmpty() ? tmp.path() : keep;
    QDir().mkpath(dir);

    std::optional<Recognizer> recognizer;
    QElapsedTimer startup;
    startup.start();
    try {
        recognizer.emplace();
    } catch (const Failure& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.logText()));
        return 1;
    }
    std::printf("engine start (chi_sim+eng): %.2f s\n", startup.nsecsElapsed() / 1e9);
    std::printf("%-28s %5s %7s | %5s %8s %8s | %6s %6s\n", "page", "ours", "s/page", "peer", "s(omp)", "s(omp=1)",
                "words", "time");

    Measure oursTotal, peerTotal, peerSpinTotal;
    int pages = 0, peerPages = 0;
    double oursWords = 0, peerWords = 0;
    for (double dpi : {200.0, 300.0})
        for (PageKind kind : {PageKind::Bilevel, PageKind::Colour})
            for (bool rough : {false, true})
                for (int v = 0; v < variants; ++v) {
                    const Case c{dpi, kind, rough, v};
                    PrintedBillOptions options;
                    options.dpi = dpi;
                    options.kind = kind;
                    options.variant = v;
                    options.noise = rough ? 0.6 : 0.0;
                    options.skewDegrees = rough ? (v % 2 ? -0.7 : 0.8) : 0.0;
                    const PrintedBill drawn = drawPrintedBill(options);
                    const QString base = dir + u'/' + c.name();
                    const QString bill = base + QStringLiteral(".tif");
                    writeTiffPage(bill, *drawn.page,
                                  kind == PageKind::Bilevel ? TiffCompression::Group4 : TiffCompression::Jpeg, 80,
                                  false);

                    const Measure ours = oursPdfCommand.isEmpty()
                                             ? oursDirect(*recognizer, bill, drawn.words)
                                             : oursThroughPdf(oursPdfCommand, bill, base + QStringLiteral("-ours.pdf"),
                                                              drawn.words);
                    Measure peerMeasure, peerSpin;
                    if (peer) {
                        peerSpin = theirs(bill, base + QStringLiteral("-ocrmypdf-omp.pdf"), drawn.words, false);
                        peerMeasure = theirs(bill, base + QStringLiteral("-ocrmypdf.pdf"), drawn.words, true);
                    }
                    std::printf("%-28s %5s %7.2f | %5s %8.2f %8.2f | %6.2f %6.2f\n", qPrintable(c.name()),
                                qPrintable(percent(ours)), ours.seconds, qPrintable(percent(peerMeasure)),
                                peerSpin.seconds, peerMeasure.seconds,
                                peerMeasure.share > 0 ? ours.share / peerMeasure.share : 0.0,
                                peerMeasure.seconds > 0 ? ours.seconds / peerMeasure.seconds : 0.0);
                    if (listMissing)
                        std::printf("    ours missed: %s\n    OCRmyPDF missed: %s\n",
                                    qPrintable(ours.missing.join(u' ')), qPrintable(peerMeasure.missing.join(u' ')));
                    std::fflush(stdout);
                    ++pages;
                    oursTotal.seconds += ours.seconds;
                    oursWords += std::max(0.0, ours.share);
                    if (peerMeasure.share >= 0) {
                        ++peerPages;
                        peerTotal.seconds += peerMeasure.seconds;
                        peerSpinTotal.seconds += peerSpin.seconds;
                        peerWords += peerMeasure.share;
                    }
                }
    std::printf("\nours: %.1f%% of the words, %.2f s a page (%d pages)\n", 100 * oursWords / pages,
                oursTotal.seconds / pages, pages);
    if (peerPages > 0) {
        std::printf("OCRmyPDF: %.1f%% of the words, %.2f s a page with OMP_THREAD_LIMIT=1, %.2f s without\n",
                    100 * peerWords / peerPages, peerTotal.seconds / peerPages, peerSpinTotal.seconds / peerPages);
        std::printf("ratio ours/theirs: words %.2f, time %.2f (against OMP_THREAD_LIMIT=1), %.2f (without)\n",
                    oursWords / peerWords, oursTotal.seconds / peerTotal.seconds,
                    oursTotal.seconds / peerSpinTotal.seconds);
    }
    return 0;
}
