// Menu rows read into enums: kit::menu refuses a value its items do not hold, kit::menuOr reads it
// as its fallback. Both take an item by number or by name, and no value as the declared default.
// A row into a field of a part of the Params (a struct member) reads and writes that field alone.
#include "framework/Kit.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace fxx::KitMenu_test {
namespace {

enum class Fit { None, Stretch, Inside };

struct Params {
    Fit strict = Fit::Inside;
    Fit lenient = Fit::Inside;
};

kit::Decl<Params> const& decl() {
    static kit::Decl<Params> const d{
        kit::param("strict", kit::menu(Fit::Inside, {"None", "Stretch", "Inside"}), &Params::strict),
        kit::menuOr("lenient", kit::menu(Fit::Inside, {"None", "Stretch", "Inside"}), &Params::lenient, Fit::Stretch),
    };
    return d;
}

struct Case {
    char const* name;
    Value value;
    Fit lenient;                // what menuOr reads
    std::optional<Fit> strict;  // what menu reads, none when it refuses the value
};

TEST(KitMenu, MenuAndMenuOrReadEveryKindOfValue) {
    Case const cases[] = {
        {"firstByNumber", Value(std::uint32_t(0)), Fit::None, Fit::None},
        {"lastBySignedNumber", Value(std::int32_t(2)), Fit::Inside, Fit::Inside},
        {"byName", Value(String("None")), Fit::None, Fit::None},
        {"noValueIsTheDefault", Value(), Fit::Inside, Fit::Inside},
        {"pastTheEnd", Value(std::uint32_t(3)), Fit::Stretch, std::nullopt},
        {"negative", Value(std::int32_t(-1)), Fit::Stretch, std::nullopt},
        {"unknownName", Value(String("Outside")), Fit::Stretch, std::nullopt},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto only = [&](char const* id) {
            return [&c, id](ID const& row) { return row == ID(id) ? c.value : Value(); };
        };
        EXPECT_EQ(decl().readFrom(only("lenient"), "probe").lenient, c.lenient);
        if (c.strict) {
            EXPECT_EQ(decl().readFrom(only("strict"), "probe").strict, *c.strict);
        } else {
            try {
                decl().readFrom(only("strict"), "probe");
                ADD_FAILURE() << "a value outside the menu was read";
            } catch (Exception const& e) {
                EXPECT_NE(std::string(e.what()).find("probe: \"strict\""), std::string::npos) << e.what();
            }
        }
    }
}

// A parent writing a menuOr field gives the child the item's position, which reads back as it was.
TEST(KitMenu, MenuOrWritesThePosition) {
    ValueMap values;
    decl().write(Params{.strict = Fit::None, .lenient = Fit::None}, values);
    EXPECT_EQ(values.at(ID("lenient")).toInt(), 0);
    Params const back = decl().readFrom([&](ID const& id) { return values.at(id); }, "probe");
    EXPECT_EQ(back.lenient, Fit::None);
    EXPECT_EQ(back.strict, Fit::None);
}

struct Glow {
    float radius = 10;
    Fit fit = Fit::Inside;
};
struct Grouped {
    Glow glow, halo;
    bool enable = false;
};

TEST(KitParts, ARowFillsItsFieldOfItsPart) {
    static kit::Decl<Grouped> const d{
        kit::param("glow.radius", ParamDef(10.0f, 0.0f, 100.0f), &Grouped::glow, &Glow::radius),
        kit::param("glow.fit", kit::menu(Fit::Inside, {"None", "Stretch", "Inside"}), &Grouped::glow, &Glow::fit),
        kit::param("halo.radius", ParamDef(10.0f, 0.0f, 100.0f), &Grouped::halo, &Glow::radius),
        kit::param("enable", ParamDef::boolean(false), &Grouped::enable),
    };
    std::map<std::string, Value> const given = {{"glow.radius", Value(25.0f)}, {"glow.fit", Value(std::uint32_t(1))}};
    Grouped const g = d.readFrom(
        [&](ID const& id) {
            auto const it = given.find(id.c_str());
            return it == given.end() ? Value() : it->second;
        },
        "probe");
    EXPECT_FLOAT_EQ(g.glow.radius, 25.0f);
    EXPECT_EQ(g.glow.fit, Fit::Stretch);
    EXPECT_FLOAT_EQ(g.halo.radius, 10.0f);  // no value: the declared default
    EXPECT_FALSE(g.enable);
    ValueMap values;
    d.write(g, values);
    EXPECT_FLOAT_EQ(values.at(ID("glow.radius")).toFloat(), 25.0f);
    EXPECT_EQ(values.at(ID("glow.fit")).toInt(), 1);
    EXPECT_FLOAT_EQ(values.at(ID("halo.radius")).toFloat(), 10.0f);
}

}  // namespace
}  // namespace fxx::KitMenu_test
