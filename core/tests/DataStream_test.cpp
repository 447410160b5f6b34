#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DataStream.h"
#include "tests/support/Hex.h"

namespace fxx::DataStream_test {
namespace {

std::string hexOf(DataStream const& s) { return test::toHex(s.data()); }

StringBuffer bufferOf(std::string_view hex) {
    std::vector<std::uint8_t> bytes = test::fromHex(hex);
    return StringBuffer::fromData(bytes.data(), bytes.size());
}

struct Custom : CustomValueType {
    String type() const override { return String("custom"); }
    String toString() const override { return String("x"); }
    void fromString(String const&) override {}
    boost::intrusive_ptr<CustomValueType> createFromString(String const&) const override { return new Custom; }
};

// The byte listing of the stored format, item by item.
constexpr char const* kListing[] = {
    "04 2a 00 00 00",
    "06 01",
    "02 00 00 2c 42",
    "03 00 00 00 00 00 00 46 40",
    "08 00 00 80 3f 00 00 00 40",
    "0a 03 00 00 00 66 6f 6f",
    "64 03 00 00 00 62 61 72",
    "65 02 00 00 00  64 01 00 00 00 61  04 01 00 00 00  64 01 00 00 00 62  0a 04 00 00 00 66 69 7a 7a",
    "07 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 80 3f",
};

TEST(DataStream, WritesTheStoredRecordsAndReadsThemBack) {
    DataStream out;
    std::string want;
    std::vector<std::size_t> ends;
    auto check = [&](int item) {
        want += test::hexText(kListing[item]);
        EXPECT_EQ(hexOf(out), want) << "after item " << item;
    };
    out << 42;
    check(0);
    out << true;
    check(1);
    out << 43.0f;
    check(2);
    out << 44.0;
    check(3);
    out << Point2D{1, 2};
    check(4);
    out << String("foo");
    check(5);
    out.write(ID("bar"));
    check(6);
    out.write(ValueMap{{ID("a"), Value(std::int32_t(1))}, {ID("b"), Value("fizz")}});
    check(7);
    out << Pixel{1, 0, 0, 1};
    check(8);

    DataStream in(out.toBuffer());
    Value v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Int);
    EXPECT_EQ(v.toInt(), 42);
    v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Bool);
    EXPECT_TRUE(v.toBool());
    v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Float);
    EXPECT_EQ(v.toFloat(), 43.0f);
    v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Double);
    EXPECT_EQ(v.toDouble(), 44.0);
    v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Point);
    EXPECT_EQ(v.toPoint(), (Point2D{1, 2}));
    String text;
    in >> text;
    EXPECT_EQ(text, "foo");
    ID id;
    in.read(id);
    EXPECT_EQ(id, "bar");
    ValueMap map;
    in.read(map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[ID("a")].toInt(), 1);
    EXPECT_EQ(map[ID("b")].toString(), "fizz");
    v = in.read();
    EXPECT_EQ(v.type(), Value::kType_Pixel);
    EXPECT_EQ(v.toPixel(), (Pixel{1, 0, 0, 1}));
    EXPECT_EQ(in.cursor(), out.data().size());
    EXPECT_TRUE(in.good());
}

TEST(DataStream, RecordsOfEachKind) {
    struct Case {
        char const* what;
        Value value;
        char const* hex;
        Value::Type readBack;
    } const cases[] = {
        {"empty", Value(), "00", Value::kType_None},
        {"empty string", Value(String()), "0a 00 00 00 00", Value::kType_String},
        {"unsigned", Value(std::uint32_t(7)), "05 07 00 00 00", Value::kType_UInt},
        {"negative int", Value(std::int32_t(-2)), "04 fe ff ff ff", Value::kType_Int},
        {"false", Value(false), "06 00", Value::kType_Bool},
        {"size", Value(Size{640, -1}), "09 80 02 00 00 ff ff ff ff", Value::kType_Size},
        {"text with a zero byte", Value(String("a\0b", 3)), "0a 03 00 00 00 61 00 62", Value::kType_String},
        {"matrix", Value(Matrix()), "", Value::kType_None},
        {"custom", Value(boost::intrusive_ptr<CustomValueType>(new Custom)), "", Value::kType_None},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        DataStream out;
        out.write(c.value);
        EXPECT_EQ(hexOf(out), test::hexText(c.hex));
        if (out.data().empty()) continue;
        DataStream in(out.toBuffer());
        Value v = in.read();
        EXPECT_EQ(v.type(), c.readBack);
        EXPECT_EQ(v.toString(), c.value.toString());
        EXPECT_EQ(in.cursor(), out.data().size());
    }
    // The stored boolean byte is read back by its lowest bit.
    DataStream bits(bufferOf("06 02 06 03"));
    EXPECT_FALSE(bits.read().toBool());
    EXPECT_TRUE(bits.read().toBool());
}

TEST(DataStream, UnknownKindsReadAsNothingWithoutMoving) {
    for (char const* hex : {"64 01 00 00 00 61", "01", "0b", "ff 00"}) {
        DataStream in(bufferOf(hex));
        EXPECT_TRUE(in.read().empty()) << hex;
        EXPECT_EQ(in.cursor(), 0u) << hex;
        EXPECT_TRUE(in.good()) << hex;
    }
}

TEST(DataStream, BuffersOfWritingAndReadingStreams) {
    DataStream empty;
    EXPECT_TRUE(empty.toBuffer().empty());
    StringBuffer input = bufferOf("04 01 00 00 00");
    DataStream in(input);
    EXPECT_EQ(in.toBuffer().body(), input.body());  // the very buffer, not a copy
    EXPECT_EQ(in.read().toInt(), 1);
    in.reset();
    EXPECT_EQ(in.cursor(), 0u);
    EXPECT_EQ(in.read().toInt(), 1);
    // Raw writes and reads.
    DataStream raw;
    raw.write(nullptr, 3);
    raw.write("abc", 0);
    EXPECT_TRUE(raw.data().empty());
    raw.append(9, "xy", 2);
    EXPECT_EQ(hexOf(raw), "097879");
}

TEST(DataStream, MapEntriesWithoutRecordsAreLeftOutSoTheMapReadsBack) {
    ValueMap map{{ID("a"), Value(Matrix())},
                 {ID("b"), Value(std::int32_t(5))},
                 {ID("c"), Value(boost::intrusive_ptr<CustomValueType>(new Custom))}};
    DataStream out;
    out.write(map);
    out << 9;
    EXPECT_EQ(hexOf(out), test::hexText("65 01 00 00 00 64 01 00 00 00 62 04 05 00 00 00 04 09 00 00 00"));
    DataStream in(out.toBuffer());
    ValueMap back{{ID("b"), Value(std::int32_t(1))}, {ID("z"), Value(true)}};
    in.read(back);
    EXPECT_EQ(back.size(), 2u);  // not emptied first; the key present gets the value read
    EXPECT_EQ(back[ID("b")].toInt(), 5);
    EXPECT_EQ(in.read().toInt(), 9);
}

TEST(DataStream, ReadsNeverPassTheEndOfTheInput) {
    struct Case {
        char const* what;
        char const* hex;
    } const cases[] = {
        {"int cut short", "04 2a 00"},
        {"colour cut short", "07 00 00 80 3f 00 00"},
        {"string longer than the data", "0a 10 00 00 00 66 6f 6f"},
        {"negative string length", "0a ff ff ff ff 66 6f 6f"},
        {"huge string length", "0a ff ff ff 7f"},
        {"string count cut short", "0a 03 00"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer data = bufferOf(c.hex);
        DataStream in(data);
        EXPECT_TRUE(in.read().empty());
        EXPECT_FALSE(in.good());
        EXPECT_EQ(in.cursor(), data.size());
        EXPECT_TRUE(in.read().empty());  // and stays at the end
    }
    // Identifiers, maps and raw reads.
    DataStream id(bufferOf("64 05 00 00 00 61 62"));
    ID name("keep");
    id.read(name);
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(id.good());

    DataStream map(bufferOf("65 ff ff ff 7f 64 01 00 00 00 61 04 01 00 00 00 64 01"));
    ValueMap entries;
    map.read(entries);
    ASSERT_EQ(entries.size(), 1u);  // the complete entry before the end
    EXPECT_EQ(entries[ID("a")].toInt(), 1);
    EXPECT_FALSE(map.good());

    DataStream negative(bufferOf("65 ff ff ff ff 04 01 00 00 00"));
    negative.read(entries);
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(negative.read().toInt(), 1);

    DataStream raw(bufferOf("01 02 03"));
    std::uint8_t bytes[4] = {9, 9, 9, 9};
    raw.read(bytes, 4);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_FALSE(raw.good());
}

TEST(DataStream, WritingAfterReadingStaysInsideTheOutput) {
    DataStream s(bufferOf("04 01 00 00 00 04 02 00 00 00"));
    s.read();
    s.read();
    s << 3;  // the cursor is 10, past the empty output
    ASSERT_EQ(s.data().size(), 15u);
    EXPECT_EQ(test::toHex(s.data().data() + 10, 5), "0403000000");
}

}  // namespace
}  // namespace fxx::DataStream_test
