// The keyer's stored values: the keyer data string laid out byte by byte (written here from the
// layout, not from the writer), its rejections, the default test with signed zeros and NaN, and
// the sample list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/Exception.h"
#include "effects/keyer/CorvaleData.h"
#include "tests/support/Cases.h"

namespace fxx::corvaleData_test {
namespace {

using corvale::CorvaleData;
using corvale::CorvaleDataElement;
using corvale::CorvaleSampleData;

// The 2,400 bytes of a value, assembled from the documented layout.
std::string layout(CorvaleData const& d) {
    // Three elements of three tables with 66 floats each are 9 * 66 * 4 = 2376 bytes, so the
    // tables fill bytes 16 to 2391 and the footer bytes 2392 to 2399.
    std::string s("CORVA001");
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end.
    s += std::string("\x48\x09\x00\x00\x00\x00\x00\x00", 8);
    for (CorvaleDataElement const& e : d.elements)
        for (auto const* t : {&e.inner, &e.middle, &e.outer})
            for (float v : *t) {
                // Shifting the float's bits puts the low byte first whatever the machine's own
                // byte order.
                std::uint32_t bits;
                std::memcpy(&bits, &v, 4);
                for (int b = 0; b < 4; ++b) s += char((bits >> (8 * b)) & 0xff);
            }
    return s + "CORVZ001";
}

CorvaleData oneEntry() {
    CorvaleData d;
    // Its place in the string is 16 + 4 tables * 264 + 7 * 4 = 1100, so a table or element out of
    // order moves it and the comparison with the layout fails.
    d.elements[1].middle[7] = 1234.5f;
    return d;
}

TEST(CorvaleData, OneEntryWritesTheDocumentedBytesAndReadsBack) {
    CorvaleData const d = oneEntry();
    String const text = d.toString();
    ASSERT_EQ(text.length(), 2400);
    EXPECT_EQ(std::string(text.view()), layout(d));
    EXPECT_TRUE(d.isBinary());
    EXPECT_EQ(d.type(), "corvalefixcoef");
    auto const back = d.createFromString(text);
    auto const* read = dynamic_cast<CorvaleData const*>(back.get());
    ASSERT_TRUE(read);
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(read->elements[e] == d.elements[e]) << e;
}

TEST(CorvaleData, DefaultIsEmptyAndEmptyClears) {
    CorvaleData d;
    EXPECT_TRUE(d.isDefault());
    EXPECT_TRUE(d.toString().empty());
    d = oneEntry();
    // The empty string is what a default value writes, so reading it clears the tables, unlike a
    // refused string, which leaves them alone.
    d.fromString(String());
    EXPECT_TRUE(d.isDefault());
}

TEST(CorvaleData, SignedZerosAreDefaultNaNIsNot) {
    CorvaleData d;
    d.elements[0].inner[3] = -0.0f;
    // Index 65 is the last entry of a table, so the default test has to look at whole tables.
    d.elements[2].outer[65] = -0.0f;
    EXPECT_TRUE(d.isDefault());
    EXPECT_TRUE(d.toString().empty());
    EXPECT_FALSE(d.elements[0] == CorvaleDataElement{});  // bytes differ
    // NaN compares unequal to zero, so the value counts as set and is written in full.
    d.elements[1].middle[0] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(d.isDefault());
    EXPECT_EQ(d.toString().length(), 2400);
}

struct Rejected {
    char const* name;
    std::string text;
};

std::string withByte(std::string s, std::size_t at, char v) {
    s[at] = v;
    return s;
}

// Every entry damages a valid string in one way or cuts it short. Byte 15 is the top of the
// eight-byte size, so the whole field must be checked, and 2391 bytes lack just the last byte of
// the tables.
Rejected const kRejected[] = {
    {"headerFirstByte", withByte(layout(oneEntry()), 0, 'X')},
    {"headerLastByte", withByte(layout(oneEntry()), 7, '2')},
    {"sizeField", withByte(layout(oneEntry()), 8, 0x49)},
    {"sizeHighByte", withByte(layout(oneEntry()), 15, 1)},
    {"shortHeader", std::string("CORVA")},
    {"headerOnly", std::string("CORVA001")},
    {"headerAndSize", layout(oneEntry()).substr(0, 16)},
    {"endsInsideLastElement", layout(oneEntry()).substr(0, 2391)},
};

// A refused string leaves the tables as they were; a value made from it (given from outside) is
// refused with the reason rather than made empty.
int const rejected = test::cases("CorvaleData", "RefusedStringsChangeNothing", kRejected, [](Rejected const& c) {
    CorvaleData d;
    // A nonzero entry that oneEntry() leaves at zero shows both a wrongful clearing and a partial
    // read.
    d.elements[0].outer[1] = 99.0f;
    CorvaleData const before = d;
    d.fromString(String(c.text));
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(d.elements[e] == before.elements[e]) << e;
    try {
        d.createFromString(String(c.text));
        ADD_FAILURE() << "made a value";
    } catch (Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("keyer data"), std::string::npos) << e.what();
    }
});

TEST(CorvaleData, TrailingBytesAndFooterAreNotRead) {
    CorvaleData const d = oneEntry();
    std::string text = layout(d);
    // Only the footer's eight bytes are replaced; the tables end right before them.
    text.replace(2392, 8, "whatever");
    text += std::string(100, '\x7f');
    CorvaleData r;
    r.fromString(String(text));
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(r.elements[e] == d.elements[e]) << e;
}

TEST(CorvaleData, RecordsCarryTheTablesAndNothingElse) {
    CorvaleDataElement e;
    // The three tables get separate ranges, 0 to 65, 100 to 165 and 300 to 365, so swapped tables
    // can't pass.
    for (int j = 0; j < corvale::kAxisCount; ++j) e.inner[j] = float(j), e.middle[j] = 100.0f + j, e.outer[j] = 300.0f + j;
    corvale::fixcoef const r = e.toFixcoef();
    corvale::fixcoef fresh;
    corvale::initialize_data(&fresh);
    EXPECT_EQ(std::memcmp(r.shape_in, e.inner.data(), sizeof r.shape_in), 0);
    EXPECT_EQ(std::memcmp(r.shape_out, e.outer.data(), sizeof r.shape_out), 0);
    EXPECT_EQ(r.flags, fresh.flags);
    EXPECT_EQ(r.adjust_grid, fresh.adjust_grid);
    EXPECT_EQ(r.adjust_strength, fresh.adjust_strength);
    // The round trip also covers the middle table, which the byte comparisons above leave out.
    CorvaleDataElement back;
    back.fromFixcoef(r);
    EXPECT_TRUE(back == e);
    corvale::fixcoef const zero = CorvaleDataElement{}.toFixcoef();
    EXPECT_TRUE(CorvaleDataElement::isZero(CorvaleDataElement::Table{}));
    for (float v : zero.shape_mid) EXPECT_EQ(v, 0.0f);
}

struct SampleCase {
    char const* name;
    std::size_t bytes;
    std::size_t samples;
};

// The count is the bytes divided by 16, rounded down: 40 bytes give 2 samples and 8 bytes left
// over.
SampleCase const kSamples[] = {{"empty", 0, 0}, {"short", 15, 0}, {"one", 16, 1}, {"twoAndEight", 40, 2}, {"three", 48, 3}};

int const samples = test::cases("CorvaleSampleData", "WholeSamplesOnly", kSamples, [](SampleCase const& c) {
    std::string text(c.bytes, '\0');
    // The step of 7 repeats no byte value within 256 bytes, so shifted or swapped samples show up.
    for (std::size_t i = 0; i < c.bytes; ++i) text[i] = char(i * 7 + 1);
    CorvaleSampleData d;
    // Five old samples, a count no case expects, prove that reading replaces the list, even when
    // 15 bytes yield none.
    d.samples.assign(5, Pixel{9, 9, 9, 9});
    d.fromString(String(text));
    ASSERT_EQ(d.samples.size(), c.samples);
    // An empty vector's data() may be null, which memcmp must not be given.
    if (c.samples) {
        EXPECT_EQ(std::memcmp(d.samples.data(), text.data(), c.samples * 16), 0);
    }
    EXPECT_EQ(std::string(d.toString().view()), text.substr(0, c.samples * 16));
    // Made from outside, bytes short of a sample are refused instead of dropped.
    if (c.bytes % 16) EXPECT_THROW(d.createFromString(String(text)), Exception);
    else EXPECT_EQ(dynamic_cast<CorvaleSampleData const&>(*d.createFromString(String(text))).samples.size(), c.samples);
});

TEST(CorvaleSampleData, NamesItsType) {
    CorvaleSampleData d;
    EXPECT_TRUE(d.isBinary());
    EXPECT_EQ(d.type(), "corvalesampledata");
    EXPECT_TRUE(d.toString().empty());
}

}  // namespace
}  // namespace fxx::corvaleData_test
