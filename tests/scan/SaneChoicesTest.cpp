/*
 * Checks, without opening a device, how a scan setting is turned into a value the device itself
 * offers. Three tables of cases drive the parameterised tests: one for mode names, one for paper
 * sources, one for numeric options. The first two pass a backend's list of strings and expect one
 * of its entries back letter for letter, since spellings differ between backends. The third passes
 * a range, a list or no constraint at all and expects the nearest permitted number. The cases
 * share no state, so they can run in any order.
 */
#include "SaneChoices.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

namespace billscan {
namespace {

struct ModeCase {
    // Also becomes the end of the test's name, so it must be unique within its table and hold only
    // letters, digits and underscores.
    const char* backend;
    QStringList modes;
    QString blackWhite, grey, colour, halftone;
};

// googletest finds this overload by argument type and prints the backend's name on failure instead
// of the bytes of the struct.
inline void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.backend; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

// Mode lists as real backends offer them.
TEST_P(ModeTest, PicksTheDevicesSpelling)
{
    const ModeCase& c = GetParam();
    EXPECT_EQ(ModeValueFor(PixelType::BlackWhite, c.modes), c.blackWhite);
    EXPECT_EQ(ModeValueFor(PixelType::Grey, c.modes), c.grey);
    EXPECT_EQ(ModeValueFor(PixelType::Colour, c.modes), c.colour);
    EXPECT_EQ(HalftoneModeValue(c.modes), c.halftone);
}

// Position and a matching word are not enough to win: brother lists "Gray[Error Diffusion]" first,
// yet grey must give "True Gray" and the dithered entry counts as halftone. Likewise
// colour_lineart must give "Lineart", not the earlier "Color Lineart".
INSTANTIATE_TEST_SUITE_P(
    Backends, ModeTest,
    ::testing::Values(
        ModeCase{"test", {"Gray", "Color"}, "", "Gray", "Color", ""},
        ModeCase{"fujitsu", {"Lineart", "Halftone", "Gray", "Color"}, "Lineart", "Gray", "Color", "Halftone"},
        ModeCase{"epson", {"Binary", "Gray", "Color"}, "Binary", "Gray", "Color", ""},
        ModeCase{"brother",
                 {"Black & White", "Gray[Error Diffusion]", "True Gray", "24bit Color", "24bit Color[Fast]"},
                 "Black & White", "True Gray", "24bit Color", "Gray[Error Diffusion]"},
        ModeCase{"avision", {"Lineart", "Dithered", "Gray", "16bits Gray", "Color", "16bits Color"},
                 "Lineart", "Gray", "Color", "Dithered"},
        ModeCase{"colour_lineart", {"Color Lineart", "Color Halftone", "Lineart", "Gray", "Color"},
                 "Lineart", "Gray", "Color", ""},
        ModeCase{"unusual", {"Halftone", "Grey 8 bit", "16 bit Grey", "Colour 24 bit"}, "", "Grey 8 bit",
                 "Colour 24 bit", "Halftone"}),
    [](const auto& info) { return std::string(info.param.backend); });

struct SourceCase {
    const char* backend;
    QStringList sources;
    QString feeder, duplex, flatbed;
};

inline void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.backend; }

class SourceTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(SourceTest, PicksTheDevicesSpelling)
{
    const SourceCase& c = GetParam();
    EXPECT_EQ(SourceValueFor(PaperSource::Feeder, c.sources), c.feeder);
    EXPECT_EQ(SourceValueFor(PaperSource::FeederDuplex, c.sources), c.duplex);
    EXPECT_EQ(SourceValueFor(PaperSource::Flatbed, c.sources), c.flatbed);
}

// Feeder and duplex stand in for each other: "test" has no duplex entry, so duplex gives the plain
// feeder, while duplex_only gives "ADF Duplex" for both. With no feeder at all, as in
// flatbed_only, every request ends at "Normal"; the transparency entries are not picked.
INSTANTIATE_TEST_SUITE_P(
    Backends, SourceTest,
    ::testing::Values(
        SourceCase{"test", {"Flatbed", "Automatic Document Feeder"}, "Automatic Document Feeder",
                   "Automatic Document Feeder", "Flatbed"},
        SourceCase{"fujitsu", {"ADF Front", "ADF Back", "ADF Duplex"}, "ADF Front", "ADF Duplex", ""},
        SourceCase{"pixma", {"Flatbed", "ADF", "ADF Duplex"}, "ADF", "ADF Duplex", "Flatbed"},
        SourceCase{"hpaio", {"Flatbed", "ADF", "Duplex"}, "ADF", "Duplex", "Flatbed"},
        SourceCase{"duplex_only", {"Flatbed", "ADF Duplex"}, "ADF Duplex", "ADF Duplex", "Flatbed"},
        SourceCase{"epson_tpu", {"Transparency Unit", "Flatbed", "Automatic Document Feeder"},
                   "Automatic Document Feeder", "Automatic Document Feeder", "Flatbed"},
        SourceCase{"flatbed_only", {"Normal", "Transparency Adapter"}, "Normal", "Normal", "Normal"}),
    [](const auto& info) { return std::string(info.param.backend); });

struct FitCase {
    const char* name;
    ScannerOption option;
    double wanted, fitted;
};

inline void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

ScannerOption Range(double min, double max, double step)
{
    ScannerOption o;
    o.range = ScannerRange{min, max, step};
    return o;
}

// Fills only the choices and leaves the range as ScannerOption sets it up, so a case exercises one
// kind of constraint at a time.
ScannerOption List(QVariantList values)
{
    ScannerOption o;
    o.choices = std::move(values);
    return o;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, NearestAllowedValue)
{
    EXPECT_DOUBLE_EQ(FitToOption(GetParam().option, GetParam().wanted), GetParam().fitted);
}

// Steps count from the minimum, not from zero: 300 in 75..1200 by 50 lies 4.5 steps up, and the
// tie goes to the larger value, 75 + 5 * 50 = 325. For 1200 the 23rd step would be 1225, past the
// maximum, so the 22nd, 1175, is expected. A step of 0 means any value in the range, so 72.5 stays
// as it is.
INSTANTIATE_TEST_SUITE_P(
    Constraints, FitTest,
    ::testing::Values(FitCase{"RangeRounds", Range(50, 600, 1), 75.4, 75},
                      FitCase{"RangeClampsHigh", Range(50, 600, 1), 1000, 600},
                      FitCase{"RangeClampsLow", Range(50, 600, 1), 10, 50},
                      FitCase{"StepsCountFromMinimum", Range(75, 1200, 50), 300, 325},
                      FitCase{"LastStepBelowMaximum", Range(75, 1200, 50), 1200, 1175},
                      FitCase{"RangeTieTakesLarger", Range(100, 1200, 100), 250, 300},
                      FitCase{"RangeWithoutStep", Range(25, 9600, 0), 72.5, 72.5},
                      FitCase{"ListNearest", List({75, 150, 300, 600}), 200, 150},
                      FitCase{"ListTieTakesLarger", List({75, 150, 300, 600}), 225, 300},
                      FitCase{"ListAboveAll", List({75, 150, 300, 600}), 1200, 600},
                      FitCase{"Unconstrained", ScannerOption{}, 123, 123}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace billscan
