/*
 * Checks input port definitions, live parameters and the set that holds them. A parameter is built
 * from a definition, which gives its first value and visibility, and then changes through its
 * setters. A table shows how set() treats text and other values depending on what the parameter
 * holds.
 */
#include "core/Param.h"

#include <gtest/gtest.h>

#include "core/PortDef.h"

namespace fxx::Param_test {
namespace {

// Optional is bit 0x1 of the port flags, so switching it on over 0x6 gives 0x7. The channel mask
// is 15 for rgba, 1 for alpha and 0 for audio.
TEST(PortDef, FactoriesAndFlags) {
    PortDef matte = PortDef::rgba(String("Matte"));
    EXPECT_EQ(matte.label, "Matte");
    EXPECT_EQ(matte.channelMask, 15u);
    EXPECT_EQ(matte.dataType, PortDef::kDataType_Image);
    EXPECT_FALSE(matte.isOptional());
    matte.portFlags |= 0x6;  // bits nobody else touches survive setOptional
    matte.setOptional(true).setOptional(false);
    EXPECT_FALSE(matte.isOptional());
    EXPECT_EQ(matte.portFlags, 0x6u);
    matte.setOptional(true);
    EXPECT_EQ(matte.portFlags, 0x7u);

    PortDef a = PortDef::alpha(String("Mask"));
    EXPECT_EQ(a.channelMask, 1u);
    PortDef sound = PortDef::audio(String("Audio"));
    EXPECT_EQ(sound.channelMask, 0u);
    EXPECT_EQ(sound.dataType, PortDef::kDataType_Audio);
    PortDef in = PortDef::rgba(String()).setLabel(String("Input"));
    EXPECT_EQ(in.label, "Input");
    EXPECT_EQ(in.portFlags, 0u);
    PortDef copy = in;
    EXPECT_EQ(copy.label, "Input");
}

TEST(Parameter, StartState) {
    // The hidden flag affects visibility alone; the parameter still starts enabled.
    Parameter hidden(ID("h"), ParamDef(1.0f, ParamDef::kFlag_Hidden), nullptr);
    EXPECT_FALSE(hidden.isVisible());
    EXPECT_TRUE(hidden.isEnabled());
    boost::intrusive_ptr<ParamGroup> outer(new ParamGroup(ID("glow"), String("Glow"), nullptr, true));
    boost::intrusive_ptr<ParamGroup> inner(new ParamGroup(ID("glow.advanced"), String("Advanced"), outer, false));
    Parameter shown(ID("glow.advanced.radius"), ParamDef(5.0f), inner);
    EXPECT_TRUE(shown.isVisible());
    EXPECT_TRUE(shown.isEnabled());
    EXPECT_EQ(shown.value.toFloat(), 5.0f);
    EXPECT_EQ(shown.group->parent, outer);
    // One reference is the test's pointer and the other is the parent link of the inner group, so
    // a group keeps its parent alive.
    EXPECT_EQ(outer->referenceCount(), 2);
    shown.setEnabled(false);
    shown.setVisible(false);
    EXPECT_FALSE(shown.isEnabled());
    EXPECT_FALSE(shown.isVisible());
}

// Text is converted to suit the parameter, so "0.5" becomes a float or a double after the default.
// Other input replaces value and kind: 7 put into a float parameter is held as an int.
TEST(Parameter, Set) {
    StringList rgb{"Red", "Green", "Blue"};
    struct Case {
        char const* name;
        ParamDef def;
        Value input;
        // The kind shows whether an enum was set: "Blue" is found and stored as unsigned 2, while
        // "Cyan" is not found and leaves the default, a signed 1.
        Value::Type kind;
        char const* text;
    } cases[] = {
        {"enum by item", ParamDef(0u, rgb), Value("Blue"), Value::kType_UInt, "2"},
        {"enum unknown item", ParamDef(1u, rgb), Value("Cyan"), Value::kType_Int, "1"},
        {"float from text", ParamDef(1.0f), Value("0.5"), Value::kType_Float, "0.500000"},
        {"double from text", ParamDef(1.0), Value("0.5"), Value::kType_Double, "0.5"},
        {"colour from text", ParamDef(Pixel{0, 0, 0, 1}), Value("#ff0000"), Value::kType_Pixel, "(1.000000,0.000000,0.000000)"},
        {"string replaced", ParamDef(ParamDef::kType_String, Value("old")), Value("new"), Value::kType_String, "new"},
        {"non-text copied", ParamDef(1.0f), Value(7), Value::kType_Int, "7"},
        {"bool from text", ParamDef(false), Value("true"), Value::kType_Bool, "true"},
    };
    for (auto const& c : cases) {
        Parameter p(ID("p"), c.def, nullptr);
        p.set(c.input);
        EXPECT_EQ(p.value.type(), c.kind) << c.name;
        EXPECT_EQ(p.value.toString().str(), c.text) << c.name;
    }
    Parameter self(ID("s"), ParamDef(2.0f), nullptr);
    // The argument is a reference to the member being written, so set() must cope with input that
    // aliases its own value.
    self.set(self.value);
    EXPECT_EQ(self.value.toFloat(), 2.0f);
}

// Adding a second parameter with the same ID redirects find() to it, but the list keeps both in
// the order they were added.
TEST(ParamSet, LaterParameterTakesTheIndex) {
    ParamSet set;
    boost::intrusive_ptr<Parameter> first(new Parameter(ID("amount"), ParamDef(1.0f), nullptr));
    boost::intrusive_ptr<Parameter> second(new Parameter(ID("amount"), ParamDef(2.0f), nullptr));
    set.add(first);
    set.add(second);
    EXPECT_EQ(set.find(ID("amount")), second);
    ASSERT_EQ(set.list.size(), 2u);
    EXPECT_EQ(set.list[0], first);
    EXPECT_EQ(set.list[1], second);
    EXPECT_FALSE(set.find(ID("missing")));
}

}  // namespace
}  // namespace fxx::Param_test
