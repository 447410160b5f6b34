/*
 * Runs the cases of the registered tables through one set of checks, on pictures generated from
 * fixed seeds. addConformance collects the tables, entries() flattens them into pairs of indices,
 * and GoogleTest makes each pair the parameter of the tests below. The fixture looks its table and
 * case up by those indices, builds a Harness with the parameters and pictures, and renders one
 * region at a time for comparison. Inputs are seeded 3, 4, 5 and so on in table order, so a helper
 * or test can make the same picture again instead of passing it around.
 */
#include "tests/support/Conformance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/support/GarbageEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

namespace {

// A function-local static, built on first use, because test files call addConformance from their
// own static initialisers and the order of those between files is not defined.
std::vector<Conformance>& tables() {
    static std::vector<Conformance> all;
    return all;
}

// Indices and not pointers, which would dangle when a later addConformance makes the vector grow.
struct Entry {
    std::size_t table;
    std::size_t item;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter in
// failure messages, instead of dumping the bytes of the two indices.
void PrintTo(Entry const& e, std::ostream* os) { *os << tables()[e.table].op << " " << tables()[e.table].cases[e.item].name; }

// Two tables with two cases and one case give {0,0}, {0,1}, {1,0}.
std::vector<Entry> entries() {
    std::vector<Entry> all;
    for (std::size_t t = 0; t < tables().size(); ++t)
        for (std::size_t c = 0; c < tables()[t].cases.size(); ++c) all.push_back({t, c});
    return all;
}

class OperatorConformance : public ::testing::TestWithParam<Entry> {
protected:
    Conformance const& table() const { return tables()[GetParam().table]; }
    ConformanceCase const& item() const { return table().cases[GetParam().item]; }
    Box frameBox() const { return Box(0, 0, table().frame.width, table().frame.height); }

    // The operator with the case's parameters and, unless told otherwise, its pictures.
    Harness harness(bool withInputs = true) const {
        Harness h(table().op.c_str());
        h.copyInputs();
        for (auto const& [id, value] : item().params) h.param(id.c_str(), value);
        if (withInputs) {
            std::uint32_t seed = 3;
            for (ConformanceInput const& in : table().inputs) h.input(in.id.c_str(), picture(table().frame, seed++, Box(), in.mask));
        }
        return h;
    }

    // The tiles of the frame: a grid that does not divide it evenly.
    std::vector<Box> tiles() const {
        std::vector<Box> all;
        int const w = table().frame.width, h = table().frame.height;
        // For the default 80 x 56 frame tw is 27 and th is 31, so columns start at 0, 27 and 54
        // and rows at 0 and 31; std::min cuts the last column to 26 pixels and the last row to 25.
        int const tw = w / 3 + 1, th = h / 2 + 3;
        for (int y = 0; y < h; y += th)
            for (int x = 0; x < w; x += tw) all.push_back(Box(x, y, std::min(w, x + tw), std::min(h, y + th)));
        return all;
    }

    // A region of the frame, with the table's resources.
    Request tileRequest(Box const& roi) const {
        Request r = Request::tile(table().frame, roi);
        r.resources = table().resources;
        return r;
    }

    // A region that touches no edge of the frame, so pixels exist around it on every side: for 80
    // x 56 it is (20, 18) to (46, 36).
    Box innerTile() const {
        int const w = table().frame.width, h = table().frame.height;
        return Box(w / 4, h / 3, w / 4 + w / 3, h / 3 + h / 3);
    }

    Result render(Harness const& h, Box const& roi, Engine& engine) const {
        Result r = h.eval(tileRequest(roi), engine, table().output.c_str());
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. The failure is recorded, and callers must still test image before they
        // use it.
        EXPECT_TRUE(r.ok && r.image) << table().op << " gave no picture for its region";
        return r;
    }

    // Every input cut to what the operator says it reads for the region, or poisoned outside it.
    Harness withInputsLimitedTo(Box const& roi, bool poison) const {
        // Starts without pictures, but with the case's parameters already set, since the area
        // computeROI declares can depend on them.
        Harness h = harness(false);
        std::uint32_t seed = 3;
        for (ConformanceInput const& in : table().inputs) {
            ImagePtr const full = picture(table().frame, seed++, Box(), in.mask);
            Box const reads = h.computeROI(tileRequest(roi), in.id.c_str());
            if (!poison) {
                // The declared area may reach past the frame, where there is no picture to cut
                // from. If nothing of it lies inside, the input is given as a null image.
                Box const crop = reads.intersect(frameBox());
                // seed has already moved on, so seed - 1 gives the crop the same content as the
                // full picture: 3 for the first input.
                h.input(in.id.c_str(), crop.isEmpty() ? ImagePtr() : picture(table().frame, seed - 1, crop, in.mask));
                continue;
            }
            int const channels = Image::channelCount(in.mask);
            // NaN spreads through arithmetic, so a pixel read from outside the declared area and
            // mixed into the result shows up there. The picture keeps its full extent; only the
            // values change.
            for (int y = 0; y < table().frame.height; ++y)
                for (int x = 0; x < table().frame.width; ++x)
                    if (!reads.contains(x, y))
                        for (int c = 0; c < channels; ++c)
                            reinterpret_cast<float*>(full->pixel(x, y))[c] = std::numeric_limits<float>::quiet_NaN();
            h.input(in.id.c_str(), full);
        }
        return h;
    }
};

TEST_P(OperatorConformance, NoInputNoOutput) {
    if (!table().needsInput) GTEST_SKIP() << "makes pictures of its own";
    auto const cpu = cpuEngine();
    Request whole = Request::whole(table().frame);
    whole.resources = table().resources;
    Result const r = harness(false).eval(whole, *cpu, table().output.c_str());
    // Both a null image and an image with an empty data box count as no output.
    EXPECT_TRUE(!r.image || r.image->dod.isEmpty());
}

TEST_P(OperatorConformance, WritesOnlyTheRequestedRegion) {
    auto const cpu = cpuEngine();
    Box const roi = innerTile();
    Harness const h = harness();
    Result const r = render(h, roi, *cpu);
    if (!r.image) return;
    // Whatever the result holds outside the region must be the input's own pixels; an operator
    // without inputs holds nothing there.
    if (table().inputs.empty()) {
        EXPECT_TRUE(roi.contains(r.image->dod)) << "the result reaches outside the region";
        return;
    }
    // Seed 3 is the one harness() gives the first input, so this equals what the operator was
    // handed. Pixels outside the region are compared with that first input only.
    ImagePtr const input = picture(table().frame, 3, Box(), table().inputs.front().mask);
    for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
        for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
            if (roi.contains(x, y)) continue;
            ASSERT_EQ(maxDifference(*r.image, *input, Box(x, y, x + 1, y + 1)), 0.0)
                << "pixel " << x << "," << y << " outside the region " << roi.x0 << "," << roi.y0 << " " << roi.x1
                << "," << roi.y1;
        }
}

TEST_P(OperatorConformance, TilesEqualTheWholeFrame) {
    if (!table().tilesMatch) GTEST_SKIP() << "its result depends on the extent of the region computed";
    auto const cpu = cpuEngine();
    // The reference has the full inputs, while each tile below gets only its declared crop, so a
    // result that changes with the region and a computeROI that declares too little both show up
    // as differences.
    Result const whole = render(harness(), frameBox(), *cpu);
    if (!whole.image) return;
    for (Box const& tile : tiles()) {
        Result const part = render(withInputsLimitedTo(tile, false), tile, *cpu);
        if (!part.image) return;
        EXPECT_LE(maxDifference(*part.image, *whole.image, tile), table().tileTolerance)
            << "tile " << tile.x0 << "," << tile.y0 << " " << tile.x1 << "," << tile.y1;
    }
}

TEST_P(OperatorConformance, ReadsStayInsideTheDeclaredMargins) {
    auto const cpu = cpuEngine();
    Box const tile = innerTile();
    Result const clean = render(harness(), tile, *cpu);
    Result const poisoned = render(withInputsLimitedTo(tile, true), tile, *cpu);
    if (!clean.image || !poisoned.image) return;
    EXPECT_TRUE(allFinite(*poisoned.image, tile)) << "read a pixel outside what computeROI declared";
    // Catches what the finite check cannot: a comparison or a minimum can swallow a NaN and leave
    // a finite but different value.
    EXPECT_LE(maxDifference(*poisoned.image, *clean.image, tile), table().tileTolerance);
}

TEST_P(OperatorConformance, RecycledMemoryEqualsZeroedMemory) {
    GarbageEngine zeroed(0x00, 0);
    GarbageEngine recycling(0xFF, std::uint64_t(1) << 28);
    Harness const h = harness();
    for (Box const& roi : {frameBox(), innerTile()}) {
        Result const want = render(h, roi, *zeroed.engine);
        // The second pass renders after the first has used and released its buffers.
        for (int pass = 0; pass < 2; ++pass) {
            recycling.allocator.soil();
            Result const got = render(h, roi, *recycling.engine);
            if (!want.image || !got.image) return;
            // Must hold before the rows are compared, as the loop addresses both images by the one
            // box.
            ASSERT_EQ(got.image->dod, want.image->dod);
            Box const b = want.image->dod;
            int const channels = Image::channelCount(want.image->channelMask);
            for (int y = b.y0; y < b.y1; ++y)
                ASSERT_EQ(std::memcmp(got.image->pixel(b.x0, y), want.image->pixel(b.x0, y),
                                      std::size_t(b.width()) * std::size_t(channels) * sizeof(float)),
                          0)
                    << "row " << y << ", pass " << pass;
        }
    }
}

TEST_P(OperatorConformance, OpenCLEqualsTheCpu) {
    if (!table().opencl) GTEST_SKIP() << "no OpenCL path";
    auto const cpu = cpuEngine();
    Harness const h = harness();
    for (Box const& roi : {frameBox(), innerTile()}) {
        Result const want = render(h, roi, *cpu);
        Result const got = render(h, roi, openclEngine());
        if (!want.image || !got.image) return;
        // Only the requested region is compared, as either result may hold input pixels beyond it.
        EXPECT_LE(maxDifference(*got.image, *want.image, roi), table().tolerance);
    }
}

// Gives names such as blur_size20. GoogleTest requires them to be unique, so two cases of one
// operator must not share a name.
std::string nameOf(::testing::TestParamInfo<Entry> const& info) {
    return tables()[info.param.table].op + "_" + tables()[info.param.table].cases[info.param.item].name;
}

// Programs without a table (most of them) run no conformance tests.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(OperatorConformance);
// GoogleTest evaluates entries() when it is initialised in main, not during static initialisation,
// so tables from every source file are already in place.
INSTANTIATE_TEST_SUITE_P(Operators, OperatorConformance, ::testing::ValuesIn(entries()), nameOf);

}  // namespace

// Has to run before GoogleTest is initialised; a table added later gets no tests.
int addConformance(Conformance conformance) {
    tables().push_back(std::move(conformance));
    return int(tables().size());
}

}  // namespace fxx::test
