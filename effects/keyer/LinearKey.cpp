#include "effects/keyer/LinearKey.h"

namespace fxx::keyer {

namespace {

// A corner coordinate in pixels, truncated; far-off corners stay within what an int holds.
int cornerPixel(float v, float size) { return int(std::clamp((v + 0.5f) * size, -1.0e9f, 1.0e9f)); }

ID const kOutput("output"), kGelColor("gelColor");

}  // namespace

KeyRegion keyRegion(Finishing const& p, Box const& all, Size frame) {
    KeyRegion g;
    float const W = float(frame.width), H = float(frame.height);
    if (p.region == Region::All) {
        g.left = all.x0, g.top = all.y0, g.right = all.x1, g.bottom = all.y1;
    } else {
        g.left = cornerPixel(p.topLeft.x, W), g.top = cornerPixel(p.topLeft.y, H);
        g.right = cornerPixel(p.botRight.x, W), g.bottom = cornerPixel(p.botRight.y, H);
    }
    g.inside = p.region == Region::InsideRectangle || p.region == Region::InsideOval || p.region == Region::All;
    g.oval = (p.region == Region::InsideOval || p.region == Region::OutsideOval) && g.right > g.left && g.bottom > g.top;
    if (g.oval) {
        float const hh = float(g.bottom - g.top) / 2.0f;
        g.halfHeight2 = hh * hh;
        g.halfWidth = float(g.right - g.left) / 2.0f;
        g.cx = float(g.left + g.right) / 2.0f;
        g.cy = float(g.top + g.bottom) / 2.0f;
    }
    g.makeTransparent = p.outsideregion == Outside::Crop;
    return g;
}

StringList outputItems(bool keepColor) {
    StringList items;
    for (char const* item : {"Key", "Key Invert", "Matte", "Matte Invert", "Gel", "Gel Invert"}) items.push_back(String(item));
    if (keepColor) items.push_back(String("Keep Color"));
    return items;
}

// Typed values go up to 100 while the slider shows 0 to 5; the lowest value stays the slider's 0.
ParamDef gammaDef() {
    ParamDef d = ParamDef(1.0f, 0.0f, 5.0f)
                     .setLabel("Gamma")
                     .setHint("the alpha raised to 1 / value: above 1 fills the soft parts in, below 1 thins them");
    d.maximum = Value(100.0f);
    return d;
}

namespace {

// One row: n pixels of an RGBA source (straightened as they are read when asked) with the
// matte's values as alpha, eight at a time and the rest one by one, the same bits either way.
FXX_CLONES void matteRow(float const* s, float const* m, float* o, int n, bool straighten) {
    namespace lanes = kit::lanes;
    int i = 0;
    for (; i + lanes::kLanes <= n; i += lanes::kLanes, s += 4 * lanes::kLanes, m += lanes::kLanes, o += 4 * lanes::kLanes) {
        lanes::Quad q;
        lanes::load(s, q);
        if (straighten) lanes::straighten(q);
        std::memcpy(&q.a, m, sizeof q.a);
        lanes::store(o, q);
    }
    for (; i < n; ++i, s += 4, ++m, o += 4) {
        Pixel p = kit::pixels::load<4>(s);
        if (straighten) p = kit::straightened(p);
        p.a = *m;
        kit::pixels::store<4>(o, p);
    }
}

}  // namespace

ImagePtr withMatte(char const* op, Engine& engine, Image const& src, bool straighten, Image const& matte, Box const& box) {
    Box const b = box.intersect(src.dod).intersect(matte.dod);
    Image::Descriptor d = kit::outputDescriptor(src, b);
    d.alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    if (b.isEmpty()) return out;
    if (kit::pixels::channelsOf(op, src, b) != 4 || kit::pixels::channelsOf(op, matte, b) != 1 ||
        kit::pixels::channelsOf(op, *out, b) != 4)
        kit::fail(op, "the colour is put back only from an RGBA source with a one-channel matte");
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        matteRow(kit::pixels::at(src, 4, b.x0, y), kit::pixels::at(matte, 1, b.x0, y), kit::pixels::at(*out, 4, b.x0, y),
                 b.width(), straighten);
    });
    return out;
}

kit::EnableRule gelColorRule() {
    return {kGelColor, {kOutput}, [](UiDefinition::UpdateContext const& c) {
                int const v = c.getValue(kOutput).toInt();
                return v == 4 || v == 5;
            }};
}

}  // namespace fxx::keyer
