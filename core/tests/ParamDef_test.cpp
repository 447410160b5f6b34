/*
 * Checks how parameter definitions are built, edited and read back as enum indexes. The largest
 * test is a table in which each row builds one definition and lists the type, flags, default and
 * slider range it must end up with. Later tests clamp enum defaults, chain edits on a finished
 * definition and follow reference counts through the hard limits. The helper tests at the end turn
 * a value into an item index and put a scope in front of item names.
 */
#include "core/ParamDef.h"

#include <gtest/gtest.h>

namespace fxx::ParamDef_test {
namespace {

// Keeps an unset value apart from one whose text is empty: the path row expects "" because its
// default is an empty string, while the button row expects "<empty>" because it has no default at
// all.
std::string text(Value const& v) { return v.empty() ? "<empty>" : v.toString().str(); }

// The rows name flags by number, so changing the value of a flag constant breaks them even if the
// constructors stay the same.
TEST(ParamDef, ConstructorsAndFactories) {
    StringList rgb{"Red", "Green", "Blue"};
    struct Case {
        char const* name;
        // The argument types pick the constructor: 0.5f, 0.25, 3, true and 1u with a list each
        // reach a different one, so dropping the f suffix from a literal changes what the row
        // tests.
        ParamDef def;
        ParamDef::Type type;
        // These are the resulting flags, not the ones passed in. Bool, int and enum definitions
        // add 0x1, so ParamDef(true, 0x4) ends at 0x5. gangedScale adds 0x50 to the 0x2 it is
        // given and ends at 0x52. Bits are merged by OR, so percent with 0x4000 passed again stays
        // at 0x4000. The two top bits are dropped: 0xffffffff becomes 0x3fffffff.
        std::uint32_t flags;
        // Listed apart from the parameter type because the two can differ: ParamDef(0.25) is a
        // float parameter whose default is held as a double, and an enum holds its unsigned index
        // as a signed int.
        Value::Type defaultKind;
        // The text also shows the stored precision, since floats print six decimals ("0.500000")
        // and doubles print short ("0.25"). Colours with alpha 1 print three components, and alpha
        // 0.5 adds a fourth. Pixel32{255, 0, 0, 255} comes out as (0, 0, 1), so its first byte
        // lands in the third component.
        char const* defaultText;
        // The bounds can have another kind than the default: time(12.5) holds a double, but its
        // range prints as the lowest and highest float. "<empty>" means that no range was given,
        // which differs from the 0 to 0 range of the angle row.
        char const* minText;
        char const* maxText;
    } cases[] = {
        {"empty", ParamDef(), ParamDef::kType_None, 0, Value::kType_None, "<empty>", "<empty>", "<empty>"},
        {"bool", ParamDef(true, 0x4), ParamDef::kType_Bool, 0x5, Value::kType_Bool, "true", "<empty>", "<empty>"},
        {"float", ParamDef(0.5f, 0x2), ParamDef::kType_Float, 0x2, Value::kType_Float, "0.500000", "<empty>", "<empty>"},
        {"float range", ParamDef(1.0f, 0.0f, 10.0f), ParamDef::kType_Float, 0, Value::kType_Float, "1.000000", "0.000000", "10.000000"},
        {"double", ParamDef(0.25), ParamDef::kType_Float, 0, Value::kType_Double, "0.25", "<empty>", "<empty>"},
        {"double range", ParamDef(2.0, -1.0, 4.0), ParamDef::kType_Float, 0, Value::kType_Double, "2", "-1", "4"},
        {"int", ParamDef(3), ParamDef::kType_Int, 0x1, Value::kType_Int, "3", "<empty>", "<empty>"},
        {"int range", ParamDef(3, 0, 8, 0x4), ParamDef::kType_Int, 0x5, Value::kType_Int, "3", "0", "8"},
        {"enum", ParamDef(1u, rgb), ParamDef::kType_Enum, 0x1, Value::kType_Int, "1", "<empty>", "<empty>"},
        {"colour", ParamDef(Pixel{1, 0, 0, 1}), ParamDef::kType_Color, 0, Value::kType_Pixel, "(1.000000,0.000000,0.000000)", "<empty>", "<empty>"},
        {"point", ParamDef(Point2D{0.5f, 0.5f}), ParamDef::kType_Point, 0, Value::kType_Point, "(0.500000,0.500000)", "<empty>", "<empty>"},
        {"pair", ParamDef(Point2D{1, 2}, Point2D{0, 0}, Point2D{5, 5}, 0x10), ParamDef::kType_Pair, 0x10, Value::kType_Point, "(1.000000,2.000000)", "(0.000000,0.000000)", "(5.000000,5.000000)"},
        {"typed", ParamDef(ParamDef::kType_String, Value("txt"), 0x2), ParamDef::kType_String, 0x2, Value::kType_String, "txt", "<empty>", "<empty>"},
        {"angle", ParamDef::angle(45.0f), ParamDef::kType_Angle, 0, Value::kType_Float, "45.000000", "0.000000", "0.000000"},
        {"percent", ParamDef::percent(50.0f), ParamDef::kType_Float, 0x4000, Value::kType_Float, "50.000000", "0.000000", "1.000000"},
        {"percent again", ParamDef::percent(50.0f, 0x4000), ParamDef::kType_Float, 0x4000, Value::kType_Float, "50.000000", "0.000000", "1.000000"},
        {"boolean", ParamDef::boolean(false, 0), ParamDef::kType_Bool, 0x1, Value::kType_Bool, "false", "<empty>", "<empty>"},
        {"point factory", ParamDef::point(Point2D{1, 1}, 0x2), ParamDef::kType_Point, 0x2, Value::kType_Point, "(1.000000,1.000000)", "<empty>", "<empty>"},
        {"colour factory", ParamDef::color(Pixel{0, 0, 0, 0.5f}, 0x2), ParamDef::kType_Color, 0x2, Value::kType_Pixel, "(0.000000,0.000000,0.000000,0.500000)", "<empty>", "<empty>"},
        {"colour from bytes", ParamDef::color(Pixel32{255, 0, 0, 255}), ParamDef::kType_Color, 0, Value::kType_Pixel, "(0.000000,0.000000,1.000000)", "<empty>", "<empty>"},
        {"input", ParamDef::input(ID("matte")), ParamDef::kType_Input, 0, Value::kType_String, "matte", "<empty>", "<empty>"},
        {"gangedBlur", ParamDef::gangedBlur(2, 0, 10), ParamDef::kType_Pair, 0x30, Value::kType_Point, "(2.000000,2.000000)", "(0.000000,0.000000)", "(10.000000,10.000000)"},
        {"gangedScale", ParamDef::gangedScale(1, 0, 4, 0x2), ParamDef::kType_Pair, 0x52, Value::kType_Point, "(1.000000,1.000000)", "(0.000000,0.000000)", "(4.000000,4.000000)"},
        {"gangedSize", ParamDef::gangedSize(1, 0, 10, 0x20), ParamDef::kType_Pair, 0xb0, Value::kType_Point, "(1.000000,1.000000)", "(0.000000,0.000000)", "(10.000000,10.000000)"},
        {"path", ParamDef::path(String("$(IMAGES)"), String("png;jpg"), 0x10), ParamDef::kType_Path, 0x10, Value::kType_String, "", "<empty>", "<empty>"},
        {"button", ParamDef::button(String("Load...")), ParamDef::kType_Button, 0x8, Value::kType_None, "<empty>", "<empty>", "<empty>"},
        {"matrix", ParamDef::matrix(0x4000000), ParamDef::kType_Matrix, 0x4000000, Value::kType_None, "<empty>", "<empty>", "<empty>"},
        {"surface", ParamDef::surface(), ParamDef::kType_Surface, 0, Value::kType_None, "<empty>", "<empty>", "<empty>"},
        {"time", ParamDef::time(12.5), ParamDef::kType_Time, 0, Value::kType_Double, "12.5", "-340282346638528859811704183484516925440.000000", "340282346638528859811704183484516925440.000000"},
        {"duration", ParamDef::duration(30), ParamDef::kType_Duration, 0, Value::kType_Double, "30", "0.000000", "340282346638528859811704183484516925440.000000"},
        {"all flag bits", ParamDef(0.5f, 0xffffffffu), ParamDef::kType_Float, 0x3fffffff, Value::kType_Float, "0.500000", "<empty>", "<empty>"},
        {"all flag bits bool", ParamDef::boolean(true, 0xffffffffu), ParamDef::kType_Bool, 0x3fffffff, Value::kType_Bool, "true", "<empty>", "<empty>"},
    };
    // The row name is added to each check, because a failure inside the loop would otherwise not
    // tell which row it came from.
    for (auto const& c : cases) {
        EXPECT_EQ(c.def.type, c.type) << c.name;
        EXPECT_EQ(c.def.flags, c.flags) << c.name;
        EXPECT_EQ(c.def.defaultValue.type(), c.defaultKind) << c.name;
        EXPECT_EQ(text(c.def.defaultValue), c.defaultText) << c.name;
        EXPECT_EQ(text(c.def.sliderMin), c.minText) << c.name;
        EXPECT_EQ(text(c.def.sliderMax), c.maxText) << c.name;
        // The hard limits stay unset even in rows with a range: ParamDef(1.0f, 0.0f, 10.0f) fills
        // sliderMin and sliderMax and leaves minimum and maximum empty.
        EXPECT_TRUE(c.def.minimum.empty()) << c.name;
        EXPECT_TRUE(c.def.maximum.empty()) << c.name;
    }
}

// The index is clamped as a signed number. With three items, 7 becomes 2, but 0x80000000 is
// negative as an int32 and becomes 0; an unsigned clamp would give 2. An empty list has no last
// item, and there the result is 0.
TEST(ParamDef, EnumerationDefaultIsClamped) {
    StringList three{"a", "b", "c"};
    struct Case {
        std::uint32_t index;
        StringList items;
        std::int32_t expected;
    } cases[] = {
        {7, three, 2}, {2, three, 2}, {1, three, 1}, {0, {}, 0}, {5, {}, 0}, {0x80000000u, three, 0}, {0xffffffffu, three, 0},
    };
    for (auto const& c : cases) {
        ParamDef d(c.index, c.items);
        // The type is checked as well because the index goes in unsigned and must be stored as a
        // signed int.
        EXPECT_EQ(d.defaultValue.type(), Value::kType_Int);
        EXPECT_EQ(d.defaultValue.toInt(), c.expected) << c.index;
        // Clamping changes the index and leaves the list alone, so an empty list stays empty.
        EXPECT_EQ(d.items.size(), c.items.size());
    }
}

TEST(ParamDef, EditsAfterConstruction) {
    ParamDef d = ParamDef(1.0f, 0.0f, 2.0f);
    // setLimits can be chained, and the checks below read d itself, so the chain has to edit d in
    // place and not a temporary copy.
    d.setLimits(Value(-100.0f), Value(100.0f)).setOldProjectValue(Value(0.0f));
    EXPECT_EQ(d.minimum.toFloat(), -100.0f);
    EXPECT_EQ(d.maximum.toFloat(), 100.0f);
    EXPECT_EQ(d.oldProjectValue.toFloat(), 0.0f);
    d.flags |= ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal;
    // A float definition starts with no flags, so this number is exactly the two constants
    // combined.
    EXPECT_EQ(d.flags, 0x4000002u);
    d.label = "Amount";
    ParamDef copy = d;
    EXPECT_EQ(copy.label, "Amount");
    EXPECT_EQ(copy.flags, d.flags);

    ParamDef p = ParamDef::path(String("$(RESOURCES)/luts"), String("cube;3dl"));
    // The root comes back as it was given, with the reference $(RESOURCES) not expanded.
    EXPECT_EQ(p.pathRoot(), "$(RESOURCES)/luts");
    EXPECT_EQ(p.pathExtensions(), "cube;3dl");
    EXPECT_EQ(ParamDef::button(String("Reset")).label, "Reset");
}

// An object that counts its holders and says when the last one let go.
struct Counted : intrusive_base {
    explicit Counted(int* freed) : freed(freed) {}
    // Overriding the destructor needs a virtual one in the base. That lets the last intrusive_base
    // pointer run this code and bump the counter.
    ~Counted() override { ++*freed; }
    // Not owned: the counter must outlive the object, so the test declares it before the pointers.
    int* freed;
};

TEST(ParamDef, HardLimitsAreCopiedValues) {
    int freed = 0;
    // Each object starts with one holder, the test's own pointer, and the counts below are
    // measured from there.
    boost::intrusive_ptr<intrusive_base> lo(new Counted(&freed)), hi(new Counted(&freed));
    ParamDef d(0.0f, -30.0f, 30.0f);
    EXPECT_TRUE(d.minimum.empty() && d.maximum.empty());  // never set: the slider range is the limit
    d.setLimits(Value::object(lo), Value::object(hi));
    // One reference belongs to the test and one to the definition; the temporary values passed to
    // setLimits have already released theirs.
    EXPECT_EQ(lo->referenceCount(), 2);
    EXPECT_EQ(hi->referenceCount(), 2);

    // Its own values passed back: unchanged, the counts balanced.
    d.setLimits(d.minimum, d.maximum);
    // The arguments here are the very fields being overwritten, so the same objects must still be
    // in place afterwards.
    EXPECT_EQ(d.minimum.object(), lo);
    EXPECT_EQ(d.maximum.object(), hi);
    EXPECT_EQ(lo->referenceCount(), 2);
    EXPECT_EQ(hi->referenceCount(), 2);

    // A second pair releases the first: once the test lets go too, both objects are gone.
    d.setLimits(Value(-100.0f), Value(100.0f));
    EXPECT_EQ(lo->referenceCount(), 1);
    EXPECT_EQ(hi->referenceCount(), 1);
    lo.reset();
    hi.reset();
    // Had the definition kept a reference to either object, the counter would stay below 2.
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(d.minimum.type(), Value::kType_Float);
    EXPECT_EQ(d.minimum.toFloat(), -100.0f);
    EXPECT_EQ(d.maximum.toFloat(), 100.0f);

    // One limit set, the other unset: only that side is bounded beyond the slider.
    d.setLimits(Value(), Value(100.0));
    EXPECT_TRUE(d.minimum.empty());
    EXPECT_EQ(d.maximum.type(), Value::kType_Double);
    EXPECT_EQ(d.maximum.toDouble(), 100.0);

    // A copy of the definition holds its own references.
    ParamDef copy = d;
    d.setLimits(Value(String("low")), Value(String("high")));
    // The copy was taken while the maximum was 100.0, so giving the original text limits must not
    // reach it.
    EXPECT_EQ(copy.maximum.toDouble(), 100.0);
    EXPECT_EQ(d.minimum.toString(), "low");
}

// Text is looked up among the items, while an integer is taken as the index itself without a range
// check: 7 stays 7 although there are three items.
TEST(ParamHelper, GetEnum) {
    StringList rgb{"Red", "Green", "Blue"};
    char const* array[] = {"Red", "Green", "Blue"};
    struct Case {
        Value value;
        // The two forms differ when the text is not found: "Cyan" gives -1 with a list and 0 with
        // an array, so a 0 from the array form can mean the first item or no match.
        std::int32_t list, arrayForm;
    } cases[] = {
        {Value("Blue"), 2, 2},
        {Value("Cyan"), -1, 0},
        {Value(7), 7, 7},
        {Value(1u), 1, 1},
        {Value(2.0), 0, 0},  // only integer values count as indexes
        {Value(), 0, 0},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(ParamHelper::getEnum(c.value, rgb), c.list) << c.value.toString().c_str();
        EXPECT_EQ(ParamHelper::getEnum(c.value, array, 3), c.arrayForm) << c.value.toString().c_str();
    }
    // "Red" is in the array, but a count of 0 hides it, so this 0 is the answer for no match.
    EXPECT_EQ(ParamHelper::getEnum(Value("Red"), array, 0), 0);
}

TEST(ParamHelper, ScopedList) {
    StringList scoped = ParamHelper::scopedList(ID("glow"), StringList{"a", "b"});
    EXPECT_EQ(scoped, (StringList{"glow.a", "glow.b"}));
    // An empty scope adds no dot either: the result is "a" and not ".a".
    EXPECT_EQ(ParamHelper::scopedList(ID(), StringList{"a", "b"}), (StringList{"a", "b"}));
    char const* items[] = {"x", "y"};
    EXPECT_EQ(ParamHelper::scopedList(ID("blur"), items, 2), (StringList{"blur.x", "blur.y"}));
}

}  // namespace
}  // namespace fxx::ParamDef_test
