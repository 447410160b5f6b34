// "ozone": colour corrections by zone. The range of one picture quantity, "use" (the "extract"
// child's measures: luminance, hue, saturation, average, a channel or a pair; "Alpha" as well
// where the host handles alpha), is divided into eleven zones "zone0" ... "zone10", each with a
// position and width along it and a correction (hue, saturation, brightness, contrast, gamma,
// temperature, cyan/magenta, red, green, blue: the "colorCorrect" child's master settings). Zones
// apply in order, each on the result of those before: the zone's matte is extracted from the input
// as it came, the current result corrected, and the correction composited over the current result
// through the matte ("composite").
//
// A zone whose ten corrections are all 0 costs nothing. The output "zoneN" is zone N's matte,
// whatever its corrections. Without an input there is no output. Regions: what the children read,
// the request itself. The operator computes no pixel; the children run on the render's engine.
#include <cmath>
#include <string>

#include "ops/colour/colorCorrect.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/composite/composite.h"
#include "ops/matte/extract.h"

namespace fxx::op_ozone {
namespace {

using kit::ImagePtr;

constexpr int kZones = 11;

// A zone's settings, slider units.
struct Zone {
    float position = 0, range = 15;
    float hue = 0, saturation = 0, brightness = 0, contrast = 0, gamma = 0, temperature = 0, cyanMagenta = 0;
    float red = 0, green = 0, blue = 0;
};

using Measure = ops::Extract::Measure;

struct Params {
    Measure use = Measure::Luminance;  // the extract child's measure
    Zone zones[kZones];
};

// "zone0" ... "zone10".
StringList const& zones() {
    static StringList const ids = [] {
        StringList list;
        for (int i = 0; i < kZones; ++i) list.push_back(String(("zone" + std::to_string(i)).c_str()));
        return list;
    }();
    return ids;
}

// The extract child's measures, then "Alpha" (its eleventh mode).
StringList const& useItems() {
    static StringList const items{String("Luminance"), String("Hue"),   String("Saturation"), String("Average"),
                                  String("Red"),       String("Green"), String("Blue"),       String("Cyan"),
                                  String("Magenta"),   String("Yellow"), String("Alpha")};
    return items;
}

// "Alpha" only for hosts that hand pictures with alpha (capability bit 0).
ParamDef useFor(ParamDef def, Host const* host) {
    if (!hostHas(host, HostCap::Bit0)) def.items.pop_back();
    return def;
}

kit::Row<Params> zoneParam(int zone, char const* id, ParamDef def, float Zone::*field) {
    std::string const full = zones()[std::size_t(zone)].str() + "." + id;
    kit::Row<Params> row(kit::param(full.c_str(), std::move(def)));
    row.read = [zone, field](Params& p, Value const& v, ParamDef const& d, char const* name) {
        p.zones[zone].*field = kit::detail::read<float>(v, d, name);
    };
    return row;
}

// A zone's group: its position and width, then its correction.
kit::Bundle<Params> zoneRows(int zone) {
    kit::Bundle<Params> rows;
    std::string const label = "Zone " + std::to_string(zone);
    rows.push_back(kit::group(zones()[std::size_t(zone)].c_str(), label.c_str(), Operator::InitContext::kGroup_Collapsed));
    // The stored defaults: zone / 10 and 0.15 in single precision, as percentages.
    rows.push_back(zoneParam(zone, "position", ParamDef(double(float(zone) / 10.0f) * 100.0, 0.0, 100.0).setLabel("Position"),
                             &Zone::position));
    rows.push_back(zoneParam(zone, "range", ParamDef(double(0.15f) * 100.0, 0.0, 100.0).setLabel("Range"), &Zone::range));
    auto number = [&](char const* id, char const* label, double low, double high, float Zone::*field, std::uint32_t marker) {
        rows.push_back(zoneParam(zone, id, ParamDef(0.0, low, high).setLabel(label).addFlags(marker), field));
    };
    number("hue", "Hue", -360, 360, &Zone::hue, 0x200);
    number("saturation", "Saturation", -100, 200, &Zone::saturation, 0);
    number("brightness", "Brightness", -100, 100, &Zone::brightness, 0);
    number("contrast", "Contrast", -100, 100, &Zone::contrast, 0);
    number("gamma", "Gamma", -100, 100, &Zone::gamma, 0);
    number("temperature", "Temperature", -100, 100, &Zone::temperature, 0x400);
    number("cyanMagenta", "Cyan/Magenta", -100, 100, &Zone::cyanMagenta, 0x800);
    number("red", "Red", -200, 200, &Zone::red, 0x10);
    number("green", "Green", -200, 200, &Zone::green, 0x20);
    number("blue", "Blue", -200, 200, &Zone::blue, 0x40);
    rows.push_back(kit::endGroup());
    return rows;
}

// The zone's correction as the colour corrector takes it (no flash tint).
ops::ColorCorrect::Params correction(Zone const& z) {
    return {.hue = z.hue, .saturation = z.saturation, .brightness = z.brightness, .contrast = z.contrast,
            .gamma = z.gamma, .temperature = z.temperature, .cyanMagenta = z.cyanMagenta,
            .red = z.red, .green = z.green, .blue = z.blue};
}

// Any correction not 0 (a NaN counts as one).
bool corrects(Zone const& z) {
    for (float Zone::*field : {&Zone::hue, &Zone::saturation, &Zone::brightness, &Zone::contrast, &Zone::gamma,
                               &Zone::temperature, &Zone::cyanMagenta, &Zone::red, &Zone::green, &Zone::blue})
        if (!(z.*field == 0.0f)) return true;
    return false;
}

ID const kMatte("matte");

class OzoneOperator : public kit::Op<OzoneOperator, Params> {
public:
    static constexpr char kName[] = "ozone";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("zone0", "Zone 0"), kit::output("zone1", "Zone 1"), kit::output("zone2", "Zone 2"),
        kit::output("zone3", "Zone 3"), kit::output("zone4", "Zone 4"), kit::output("zone5", "Zone 5"),
        kit::output("zone6", "Zone 6"), kit::output("zone7", "Zone 7"), kit::output("zone8", "Zone 8"),
        kit::output("zone9", "Zone 9"), kit::output("zone10", "Zone 10"),
        kit::perHost(kit::param("use", kit::menu(Measure::Luminance, useItems()).setLabel("Extract On"), &Params::use), useFor),
        zoneRows(0), zoneRows(1), zoneRows(2), zoneRows(3), zoneRows(4), zoneRows(5),
        zoneRows(6), zoneRows(7), zoneRows(8), zoneRows(9), zoneRows(10),
    };

    bool init(InitContext& ctx) override {
        // Nothing forwarded: every value the children use is set per render.
        extract_.init(static_cast<Host const*>(nullptr));
        colorCorrect_.init(static_cast<Host const*>(nullptr));
        composite_.init(static_cast<Host const*>(nullptr));
        return Op::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (extract_.exists()) extract_(in).prepareOp(kit::kOutputId, out);
        if (colorCorrect_.exists()) colorCorrect_(in).prepareOp(kit::kOutputId, out);
        if (composite_.exists()) composite_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr const input = ctx.image;
        if (!input) return true;
        bool const all = output == kit::kOutputId;
        for (int i = 0; i < kZones; ++i) {
            Zone const& z = p.zones[i];
            bool const asked = output == ID(zones()[std::size_t(i)]);
            if (!(asked || (all && corrects(z)))) continue;
            ImagePtr const current = ctx.image;
            EvalContext matte = ctx;
            extract_(in, {.selection = p.use, .position = z.position, .range = z.range}).input(input).run(matte);
            if (asked) {
                ctx.image = matte.image;
                return true;
            }
            EvalContext corrected = ctx;
            colorCorrect_(in, correction(z)).input(current).run(corrected);
            composite_(in)
                .input(ID("foreground"), corrected.image)
                .input(ID("background"), current)
                .input(kMatte, matte.image)
                .run(ctx);
        }
        return true;
    }

private:
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::ColorCorrect> colorCorrect_;
    kit::Child<ops::Composite> composite_;
};

kit::Registration<OzoneOperator> const registration("Ozone", caps::kBlock);

}  // namespace
}  // namespace fxx::op_ozone
