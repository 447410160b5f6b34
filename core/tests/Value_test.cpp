/*
 * Pins down how a Value holds, prints, reads and converts its kinds. Tables pair a value or a text
 * with the expected kind and text form, and the loops below them run each row. Reading goes two
 * ways: fromString lets the kind already held decide how a text is read, while parse picks a kind
 * from the text alone. The remaining tests use reference counts and body addresses to show when
 * content is shared, replaced or released.
 */
#include "core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace fxx::Value_test {
namespace {

// A custom kind holding a text; "bad" texts make createFromString throw, as a strict parser does.
class Tag : public CustomValueType {
public:
    explicit Tag(std::string text) : text(std::move(text)) {}
    String type() const override { return String("tag"); }
    String toString() const override { return String("tag:" + text); }
    void fromString(String const& t) override { text = t.str(); }
    // Builds a new object and leaves this one untouched, so a throw here cannot leave a
    // half-changed object behind. The intrusive_ptr made from the raw pointer takes the reference
    // that keeps the new Tag alive.
    boost::intrusive_ptr<CustomValueType> createFromString(String const& t) const override {
        if (t == "bad") throw std::runtime_error("tag: bad text");
        return new Tag(t.str());
    }
    std::string text;
};

// Carries nothing but its reference count, which the sharing test reads to see how many holders an
// object has.
struct Counted : intrusive_base {};

std::string text(Value const& v) { return v.toString().str(); }

TEST(Value, TextForms) {
    // A pixel prints its fourth component only when that differs from 1. NaN is unequal to 1, so
    // it has to show up as a fourth number and not be dropped.
    float nan = std::nanf("");
    struct Case {
        Value value;
        char const* expected;  // null: the string without text
    } cases[] = {
        {Value(0.5f), "0.500000"},
        {Value(0.5), "0.5"},
        {Value(1e20), "1e+20"},
        {Value(-3), "-3"},
        {Value(0x80000000u), "-2147483648"},  // unsigned shows as signed
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(Pixel{1, 0, 0, 1}), "(1.000000,0.000000,0.000000)"},
        {Value(Pixel{1, 0, 0, 0.5f}), "(1.000000,0.000000,0.000000,0.500000)"},
        {Value(Pixel{1, 0, 0, nan}), "(1.000000,0.000000,0.000000,nan)"},
        {Value(Point2D{0.5f, 2}), "(0.500000,2.000000)"},
        {Value(Size{640, 480}), "(640,480)"},
        {Value("some text"), "some text"},
        {Value(boost::intrusive_ptr<CustomValueType>(new Tag("x"))), "tag:x"},
        {Value(boost::intrusive_ptr<CustomValueType>()), nullptr},
        {Value(), nullptr},
        {Value(Matrix().scale(2.0f)), nullptr},
        {Value::object(new Counted), nullptr},
    };
    for (auto const& c : cases) {
        String s = c.value.toString();
        if (!c.expected) {
            EXPECT_TRUE(s.empty()) << "kind " << c.value.type() << " gave " << s.c_str();
        } else {
            EXPECT_EQ(s.str(), c.expected) << "kind " << c.value.type();
        }
    }
    String shared("shared");
    // Compares addresses, not characters: a string value must hand back the very body it was
    // given, without a copy.
    EXPECT_EQ(Value(shared).toString().body(), shared.body());
}

TEST(Value, LongFormIsCutAt127Bytes) {
    // 1e38f prints as 38 digits and six decimals, 45 characters, so the whole form takes 4 * 45 +
    // 3 commas + 2 brackets = 185. The cut at 127 falls inside the third number.
    Value v(Pixel{1e38f, 1e38f, 1e38f, 1e38f});
    char full[1024];
    // Widened from the float, so snprintf prints the float's own digits, which differ from those
    // of the double 1e38.
    double c = 1e38f;
    std::snprintf(full, sizeof full, "(%f,%f,%f,%f)", c, c, c, c);
    ASSERT_GT(std::string(full).size(), 127u);
    EXPECT_EQ(text(v), std::string(full, 127));
}

// Numbers are read from the front of the text and the rest is ignored, and a number kind without
// digits becomes 0. Pixels, points and sizes instead keep their old value when too few components
// are found, except that a point takes a single number for both coordinates. A matrix or an empty
// value has no reader of its own and turns into a string.
TEST(Value, FromStringByKind) {
    // In the overflowing row, 99999999999 - 23 * 4294967296 = 1215752191, which is what remains in
    // the low 32 bits.
    struct Case {
        Value start;
        char const* input;
        Value::Type type;
        char const* expected;  // text form afterwards
    } cases[] = {
        {Value(1.0f), "2.5", Value::kType_Double, "2.5"},  // a float becomes a double
        {Value(1.0), "2.5xyz", Value::kType_Double, "2.5"},
        {Value(1.0), "xyz", Value::kType_Double, "0"},
        {Value(3u), "7", Value::kType_Int, "7"},  // unsigned becomes int
        {Value(3), "-12abc", Value::kType_Int, "-12"},
        {Value(3), "99999999999", Value::kType_Int, "1215752191"},  // low 32 bits of the number
        {Value(false), "1", Value::kType_Bool, "true"},
        {Value(false), "true", Value::kType_Bool, "true"},
        {Value(true), "TRUE", Value::kType_Bool, "false"},
        {Value(true), "yes", Value::kType_Bool, "false"},
        {Value(Pixel{0, 0, 0, 1}), "#ff8000", Value::kType_Pixel, nullptr},
        {Value(Pixel{0.5f, 0.5f, 0.5f, 1}), "#ff800", Value::kType_Pixel, "(0.500000,0.500000,0.500000)"},
        {Value(Pixel{0.5f, 0.5f, 0.5f, 1}), "#gg0000", Value::kType_Pixel, "(0.500000,0.500000,0.500000)"},
        {Value(Pixel{0, 0, 0, 0}), "(0.1,0.2,0.3)", Value::kType_Pixel, "(0.100000,0.200000,0.300000)"},
        {Value(Pixel{0, 0, 0, 1}), "0.1,0.2,0.3,0.4", Value::kType_Pixel, "(0.100000,0.200000,0.300000,0.400000)"},
        {Value(Pixel{0, 0, 0, 1}), "(1,2)", Value::kType_Pixel, "(0.000000,0.000000,0.000000)"},
        {Value(Point2D{1, 1}), "(3.5)", Value::kType_Point, "(3.500000,3.500000)"},
        {Value(Point2D{1, 1}), " 4 , 5", Value::kType_Point, "(4.000000,4.000000)"},  // "%f,%f" needs "," right after
        {Value(Point2D{1, 1}), "(4,5)", Value::kType_Point, "(4.000000,5.000000)"},
        {Value(Point2D{1, 1}), "abc", Value::kType_Point, "(1.000000,1.000000)"},
        {Value(Size{1, 1}), "(640,480)", Value::kType_Size, "(640,480)"},
        {Value(Size{1, 1}), "0x10,010", Value::kType_Size, "(16,8)"},  // "%i": hexadecimal and octal
        {Value(Size{1, 1}), "(640)", Value::kType_Size, "(1,1)"},
        {Value(Matrix().scale(2.0f)), "anything", Value::kType_String, "anything"},
        {Value(), "text", Value::kType_String, "text"},
        {Value("old"), "new", Value::kType_String, "new"},
    };
    for (auto const& c : cases) {
        Value v = c.start;
        v.fromString(String(c.input));
        EXPECT_EQ(v.type(), c.type) << c.input;
        // A null here means the text is not compared, unlike in TextForms, where it means that
        // there is none. The one such row has its components checked exactly below.
        if (c.expected) {
            EXPECT_EQ(text(v), c.expected) << c.input;
        }
    }
    // Starts with alpha 0, so the 1 expected afterwards proves that the hexadecimal form sets
    // alpha too. Each pair of digits is divided by 255: 80 is 128 / 255.
    Value hex(Pixel{0, 0, 0, 0});
    hex.fromString(String("#ff8000"));
    EXPECT_EQ(hex.toPixel(), (Pixel{1, 128 / 255.0f, 0, 1}));
}

TEST(Value, CustomKindReadsThroughItsObject) {
    auto* original = new Tag("one");
    Value v{boost::intrusive_ptr<CustomValueType>(original)};
    v.fromString(String("two"));
    EXPECT_EQ(text(v), "tag:two");
    // The new Tag is made by the old one, so both exist at once and cannot share an address. The
    // raw pointer is only compared, since its object may be gone by now.
    EXPECT_NE(v.custom().get(), original);
    // A throwing parser leaves the old object in place.
    boost::intrusive_ptr<CustomValueType> before = v.custom();
    EXPECT_THROW(v.fromString(String("bad")), std::runtime_error);
    // Pointer equality: a fresh object with the same text would fail as well.
    EXPECT_EQ(v.custom(), before);
    // Without an object nothing changes.
    Value none{boost::intrusive_ptr<CustomValueType>()};
    none.fromString(String("two"));
    EXPECT_EQ(none.type(), Value::kType_Custom);
    EXPECT_FALSE(none.custom());
}

// Unlike fromString, parse needs the whole text to fit a kind: "42 " with its trailing space stays
// a string, where an int reading "-12abc" takes -12. Anything that fits no kind is kept as a
// string, unchanged.
TEST(Value, Parse) {
    struct Case {
        char const* input;
        Value::Type type;
        char const* expected;
    } cases[] = {
        {"42", Value::kType_Int, "42"},
        {"-7", Value::kType_Int, "-7"},
        {"42.0", Value::kType_Double, "42"},
        {"1e3", Value::kType_Double, "1000"},
        {"42 ", Value::kType_String, "42 "},
        {"(1,2)", Value::kType_Point, "(1.000000,2.000000)"},
        {"(640,480)", Value::kType_Point, "(640.000000,480.000000)"},  // a size parses as a point
        {"(1,2,3)", Value::kType_Pixel, "(1.000000,2.000000,3.000000)"},
        {"(1,2,3,0.5)", Value::kType_Pixel, "(1.000000,2.000000,3.000000,0.500000)"},
        {"(1)", Value::kType_String, "(1)"},
        {"(1,2", Value::kType_String, "(1,2"},
        {"#000000", Value::kType_Pixel, "(0.000000,0.000000,0.000000)"},
        {"#00000", Value::kType_String, "#00000"},
        {"true", Value::kType_Bool, "true"},
        {"false", Value::kType_Bool, "false"},
        {"True", Value::kType_String, "True"},
        {"prism.amount", Value::kType_String, "prism.amount"},
    };
    for (auto const& c : cases) {
        Value v = Value::parse(String(c.input));
        EXPECT_EQ(v.type(), c.type) << c.input;
        EXPECT_EQ(text(v), c.expected) << c.input;
    }
    // A String made without text gives the empty kind, while a zero-length copy still counts as
    // text and gives a string.
    EXPECT_EQ(Value::parse(String()).type(), Value::kType_None);
    EXPECT_EQ(Value::parse(String::copy("x", 0)).type(), Value::kType_String);
    EXPECT_EQ(Value::parse(String("4294967297")).toInt(), 1);  // low 32 bits
    String s("plain words");
    EXPECT_EQ(Value::parse(s).toString().body(), s.body());
}

// Compares text forms, not the values themselves, so digits that a form does not print would go
// unnoticed here.
TEST(Value, TextFormsRoundTrip) {
    Value values[] = {Value(0.25), Value(-3), Value(true), Value(false), Value(Pixel{1, 0.5f, 0.25f, 1}),
                      Value(Pixel{0.125f, 0, 1, 0.75f}), Value(Point2D{-1.5f, 2}), Value(Size{1920, 1080}),
                      Value("words"), Value(1e-7), Value(123456789.0)};
    for (Value const& v : values) {
        std::string form = text(v);
        // The copy is there for its kind: a size's text given to parse would come back as a point.
        Value back = v;  // same kind, then read its own form
        back.fromString(String(form));
        EXPECT_EQ(back.type(), v.type()) << form;
        EXPECT_EQ(text(back), form);
    }
    // A float comes back as the double it prints as.
    Value f(0.75f);
    Value back = f;
    back.fromString(f.toString());
    EXPECT_EQ(back.type(), Value::kType_Double);
    // Exact equality is fair because 0.75 is exact in binary and loses nothing in six decimals.
    EXPECT_EQ(back.toDouble(), 0.75);
}

// No results are compared; the test passes if every call returns. The texts include printf
// directives, runs of 5000 characters, numbers out of range and bytes outside ASCII. None is
// "bad", the one text that Tag throws on.
TEST(Value, BadTextNeverCrashes) {
    std::string junk[] = {"", "(", ")", "()", "#", "#zz", "%n%s%s%s", "(,,,)", "((((1,2))))", "1e999999",
                          "-", "0x", std::string(5000, '9'), std::string(5000, '('), "nan", "(inf,-inf)", "\x01\xff"};
    Value kinds[] = {Value(), Value(1.0f), Value(1.0), Value(1), Value(1u), Value(true), Value(Pixel{}),
                     Value(Point2D{}), Value(Size{}), Value("s"), Value(Matrix().scale(3.0f)),
                     Value(boost::intrusive_ptr<CustomValueType>(new Tag("t")))};
    for (std::string const& j : junk) {
        Value::parse(String(j)).toString();
        for (Value const& k : kinds) {
            // A fresh copy for each text, because a reading can change the kind: a matrix that
            // became a string would no longer test the matrix case.
            Value v = k;
            v.fromString(String(j));
            v.toString();
        }
    }
    SUCCEED();
}

TEST(Value, SharedContentIsCountedAndReleased) {
    boost::intrusive_ptr<Counted> obj(new Counted);
    {
        Value a = Value::object(obj);
        // One reference is held by obj itself, so each Value holding the object adds one to that.
        EXPECT_EQ(obj->referenceCount(), 2);
        Value b = a;
        EXPECT_EQ(obj->referenceCount(), 3);
        b = Value(5);  // overwriting releases
        EXPECT_EQ(obj->referenceCount(), 2);
        EXPECT_EQ(a.object(), obj);
        a.setPixel(Pixel{1, 2, 3, 4});  // changing the kind releases too
        EXPECT_EQ(obj->referenceCount(), 1);
        EXPECT_EQ(a.type(), Value::kType_Pixel);
    }
    String s("counted text");
    {
        Value v(s);
        Value w = v;
        // Held by s, v and w. Reading a new text into w must drop only w's hold and leave the text
        // that s and v share as it was.
        EXPECT_EQ(s.body()->references.load(), 3);
        w.fromString(String("other"));
        EXPECT_EQ(s.body()->references.load(), 2);
    }
    EXPECT_EQ(s.body()->references.load(), 1);
}

TEST(Value, MatrixKind) {
    // Braces, because with parentheses this line would declare a function. The identity must still
    // be stored as a matrix and not as an empty value.
    Value identity{Matrix()};
    EXPECT_EQ(identity.type(), Value::kType_Matrix);
    EXPECT_TRUE(identity.toMatrix() == Matrix::kIdentity);
    Matrix m = Matrix().translate(Point4D{1, 2, 3, 0});
    Value v{m};
    Value copy = v;
    EXPECT_TRUE(copy.toMatrix() == m);
    // A value of another kind reads as the identity; the number is not taken as a scale.
    EXPECT_TRUE(Value(1.0f).toMatrix() == Matrix::kIdentity);
}

// Conversions to int drop the fraction towards zero, stop at the largest int and turn NaN into 0.
// A plain cast of 1e30 or NaN would be undefined, so toInt has to handle both before casting.
TEST(Value, NumericReads) {
    EXPECT_EQ(Value(2.9f).toInt(), 2);
    EXPECT_EQ(Value(-2.9).toInt(), -2);
    EXPECT_EQ(Value(1e30).toInt(), 2147483647);
    EXPECT_EQ(Value(std::nan("")).toInt(), 0);
    EXPECT_EQ(Value(true).toInt(), 1);
    EXPECT_EQ(Value(7u).toInt(), 7);
    // Reads do not parse: a string gives 0 or false whatever it says, and only fromString and
    // parse interpret text.
    EXPECT_EQ(Value("3").toInt(), 0);
    EXPECT_EQ(Value(3).toFloat(), 3.0f);
    EXPECT_EQ(Value(0.1).toFloat(), 0.1f);
    EXPECT_TRUE(Value(true).toBool());
    EXPECT_TRUE(Value(2).toBool());
    EXPECT_FALSE(Value().toBool());
    EXPECT_FALSE(Value("true").toBool());
    EXPECT_EQ(Value(Point2D{1, 2}).toPoint(), (Point2D{1, 2}));
    EXPECT_EQ(Value(Size{3, 4}).toSize(), (Size{3, 4}));
    // A kind that does not match gives a default pixel, not a grey made from the number.
    EXPECT_EQ(Value(1).toPixel(), Pixel{});
}

}  // namespace
}  // namespace fxx::Value_test
