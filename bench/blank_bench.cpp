// The blank-page decision that drops blank backs of two-page bills, on
// generated 300 dpi A4 backs of every kind the scan tests know (blank:
// scanner noise and dust, bleed-through, punch holes, a dark scanner edge,
// coloured paper, all at once; with a mark of their own: faint pencil, a
// small date stamp, a light blue signature, a small red seal, among the same
// artefacts), each scanned bilevel, grey and colour. Prints per page kind
// the share of blank backs dropped, the share of marked backs kept (must be
// all) and the decision's cost a page, and per back kind what became of it;
// then, for heavier artefacts and fainter pencil, where the limits lie.
//
// usage: blank_bench [SHEETS_PER_KIND]

#include "BackPageFixtures.h"
#include "BarcodeFixtures.h"
#include "BillAssembler.h"
#include "BlankPage.h"
#include "Globals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace billscan;
using namespace billscan::test;

namespace {

struct Tally {
    int pages = 0;
    int dropped = 0;
    double ms = 0;
    double slowest = 0;
    void add(bool blank, double taken)
    {
        ++pages;
        dropped += blank;
        ms += taken;
        slowest = std::max(slowest, taken);
    }
};

const char* kindName(int depth)
{
    return depth == 1 ? "bilevel" : depth == 8 ? "grey" : "colour";
}

const BackKind& kindNamed(const char* name)
{
    for (const BackKind& k : BackKinds())
        if (std::string(k.name) == name)
            return k;
    std::abort();
}

// ms a page for two-page bills through the bill assembler, as a scan run
// hands them over (barcode search on the front, files written and flushed).
double handlingMs(const std::vector<PagePtr>& pages, bool dropBlankBacks, const QString& batch)
{
    QDir(batch).removeRecursively();
    QDir().mkpath(batch);
    AssemblyOptions options;
    options.batchFolder = batch;
    options.pagesPerBill = 2;
    options.dropBlankBacks = dropBlankBacks;
    BillAssembler assembler(options);
    assembler.startRun();
    QElapsedTimer timer;
    timer.start();
    for (const PagePtr& page : pages)
        if (assembler.add(page).failed())
            std::abort();
    return timer.nsecsElapsed() / 1e6 / double(pages.size());
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);   // fonts for the fixtures' print
    const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int depths[] = {1, 8, 24};
    const double dpi = 300;
    std::map<int, Tally> blankBacks, markedBacks;
    std::map<std::string, std::map<int, Tally>> byKind;
    std::vector<std::string> missed;   // marked backs dropped
    for (const BackKind& kind : BackKinds()) {
        for (int sheet = 0; sheet < sheets; ++sheet) {
            const unsigned seed = 101 + 7 * unsigned(sheet);
            const QImage drawn = DrawBackSheet(kind, {QSizeF(210, 297), dpi, seed});
            for (const int depth : depths) {
                const PagePtr page = ScannedAs(drawn, dpi, depth);
                // The median of five runs: the decision, less the other
                // work of a machine shared with other programs.
                std::vector<double> times;
                BlankPage verdict;
                for (int run = 0; run < 5; ++run) {
                    QElapsedTimer timer;
                    timer.start();
                    verdict = CheckBlankPage(*page);
                    times.push_back(timer.nsecsElapsed() / 1e6);
                }
                std::sort(times.begin(), times.end());
                const double ms = times[times.size() / 2];
                (kind.blank ? blankBacks : markedBacks)[depth].add(verdict.blank, ms);
                byKind[kind.name][depth].add(verdict.blank, ms);
                if (!kind.blank && verdict.blank)
                    missed.push_back(std::string(kind.name) + " " + kindName(depth) + " seed " + std::to_string(seed));
            }
        }
    }

    std::printf("300 dpi A4 backs, %d sheets a kind\n\n", sheets);
    std::printf("%-8s %15s %15s %10s %10s\n", "pages", "blank dropped", "marked kept", "ms/page", "slowest");
    for (const int depth : depths) {
        const Tally& b = blankBacks[depth];
        const Tally& m = markedBacks[depth];
        std::printf("%-8s %8d of %3d %8d of %3d %10.2f %10.2f\n", kindName(depth), b.dropped, b.pages,
                    m.pages - m.dropped, m.pages, (b.ms + m.ms) / (b.pages + m.pages), std::max(b.slowest, m.slowest));
    }
    std::printf("\n%-26s %-6s %20s %20s %20s\n", "back", "", "bilevel", "grey", "colour");
    for (const BackKind& kind : BackKinds()) {
        std::printf("%-26s %-6s", kind.name, kind.blank ? "blank" : "marked");
        for (const int depth : depths) {
            const Tally& t = byKind[kind.name][depth];
            char cell[64];
            std::snprintf(cell, sizeof cell, "%s %d/%d %5.2f ms", kind.blank ? "dropped" : "kept",
                          kind.blank ? t.dropped : t.pages - t.dropped, t.pages, t.ms / t.pages);
            std::printf(" %20s", cell);
        }
        std::printf("\n");
    }
    for (const std::string& m : missed)
        std::printf("DROPPED A MARKED BACK: %s\n", m.c_str());

    // Where the limits lie: heavier artefacts on blank backs, fainter pencil
    // on marked ones.
    struct Setting {
        std::string name;
        BackKind kind;
    };
    const std::vector<Setting> settings = {
        {"bleed-through 0.10", BleedThroughAt(0.10, 0)},   {"bleed-through 0.17", BleedThroughAt(0.17, 0)},
        {"bleed-through 0.22", BleedThroughAt(0.22, 0)},   {"bleed-through 0.27", BleedThroughAt(0.27, 0)},
        {"grains 0.28/mm2", BleedThroughAt(0.17, 0.28)},   {"grains 0.6/mm2", BleedThroughAt(0.17, 0.6)},
        {"grains 1.2/mm2", BleedThroughAt(0.17, 1.2)},     {"grains 2.4/mm2", BleedThroughAt(0.17, 2.4)},
        {"dust 2.3/cm2", DustAt(2)},                       {"dust 10/cm2", DustAt(10)},
        {"dust 30/cm2", DustAt(30)},                       {"dust 100/cm2", DustAt(100)},
        {"pencil 0.95", PencilAt(0.95)},                   {"pencil 0.75", PencilAt(0.75)},
        {"pencil 0.6", PencilAt(0.6)},                     {"pencil 0.5", PencilAt(0.5)},
        {"pencil 0.42", PencilAt(0.42)},                   {"pencil 0.35", PencilAt(0.35)},
    };
    std::printf("\nlimits, %d sheets a setting: dropped  bilevel  grey  colour\n", sheets);
    for (const Setting& setting : settings) {
        std::map<int, int> dropped;
        for (int sheet = 0; sheet < sheets; ++sheet) {
            const QImage drawn = DrawBackSheet(setting.kind, {QSizeF(210, 297), dpi, 101 + 7 * unsigned(sheet)});
            for (const int depth : depths)
                dropped[depth] += CheckBlankPage(*ScannedAs(drawn, dpi, depth)).blank;
        }
        std::printf("%-36s", setting.name.c_str());
        for (const int depth : depths)
            std::printf(" %4d/%d", dropped[depth], sheets);
        std::printf("\n");
    }

    // What a page costs all told with the option on and off: fronts with
    // print and a barcode, backs blank (scanner noise; all artefacts at
    // once, a dark scanner edge among them) or with a date stamp near an
    // edge (the slowest to keep: no early decision).
    QTemporaryDir dir;
    InitProgramFolder(dir.path());
    gAppTitle = kAppTitle;
    std::printf("\npage handling, two pages a bill, 300 dpi A4, ms a page   option off  option on    added\n");
    for (const int depth : {1, 24}) {
        for (const char* back : {"ScannerNoise", "AllTogether", "SmallDateStamp"}) {
            std::vector<PagePtr> pages;
            for (int bill = 0; bill < 4 * sheets; ++bill) {
                QImage front = billPage(2480, 3508, dpi, 40 + unsigned(bill));
                stamp(front, symbolImage({ZXing::BarcodeFormat::Code128, "BB" + std::to_string(1000 + bill), 3, 0}),
                      QPoint(60, 60));
                pages.push_back(pageOf(front, dpi, depth));
                pages.push_back(ScannedAs(DrawBackSheet(kindNamed(back), {QSizeF(210, 297), dpi, 60 + unsigned(bill)}),
                                            dpi, depth));
            }
            const double off = handlingMs(pages, false, dir.filePath(QStringLiteral("off")));
            const double on = handlingMs(pages, true, dir.filePath(QStringLiteral("on")));
            std::printf("%-7s %-49s %10.1f %10.1f %8.1f\n", kindName(depth), back, off, on, on - off);
        }
    }
    return missed.empty() ? 0 : 1;
}
