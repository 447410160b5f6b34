// "stMap" (ST Map): remaps a Target Layer ("source") through an ST map: the layer the effect is
// applied to ("input"), whose red channel holds for every output pixel the horizontal source
// coordinate S and whose green channel the vertical one T, both as fractions of the (pre-cropped)
// Target Layer.
//
// Remap, per output pixel (x, y) at its integer position, m the map pixel there: with the crop box
// (cx0, cy0, cx1, cy1), the source position is (m.r (cx1 - cx0) + cx0, (1 - m.g) (cy1 - cy0) +
// cy0), no half-pixel offset (S = 1 lands one past the last column, T = 1 on the top row). The
// premultiplied source is read there bilinearly, or bicubically with twice the Catmull-Rom
// weights and a gain of 1/4, each tap outside the crop box continued by the edge mode; the result
// is straightened (all zero below an alpha of 1e-5 on the CPU, 1e-4 on OpenCL), its alpha
// multiplied by m.a, and premultiplied again for the host. OpenCL runs "st.map_bilinear" or
// "st.map_bicubic"; the CPU the same arithmetic in row bands.
//
// The crop box: (sx0 + trunc(left w / 100), sy0 + trunc(top h / 100), sx0 + trunc((1 - right /
// 100) w), sy0 + trunc((1 - bottom / 100) h)) within the source's box (w x h); an empty one gives a
// transparent frame.
//
// What does not render yet ("(partial)" in the service): external EXR and TIFF map files, their
// watch folder and information block, and the messages drawn in the frame; with "Use External ST
// Map" on the map layer is handed on unchanged. The Post Transform group is declared by its
// enabler only and does not transform.
//
// Regions: the Target Layer is asked for everything it has (the map may address any of it), the
// map for the request; the output is the request within the map.
#include <cmath>

#include "framework/Caps.h"
#include "framework/Kit.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_stMap {
namespace {

using geometry::ImagePtr;

enum class Filter { Bilinear = 0, Bicubic = 1 };
enum class Edge { Transparent = 0, Repeat = 1, Reflect = 2, Wrap = 3 };

inline ID const kSource("source", -1, true);

struct Params {
    bool useExternalMap = true;
    String imagePath;
    String watchFolder;
    bool displayMapInfo = false;
    Filter filter = Filter::Bilinear;
    Edge edgeMode = Edge::Transparent;
    float top = 0, bottom = 0, left = 0, right = 0;
    bool dveEnable = false;
};

inline std::int64_t posMod(std::int64_t a, std::int64_t b) {
    std::int64_t const r = a % b;
    return r < 0 ? r + b : r;
}

// The source pixel for tap (x, y): false where the edge mode reads nothing.
inline bool tapAt(std::int64_t& x, std::int64_t& y, Box const& c, int mode) {
    std::int64_t const w = std::int64_t(c.x1) - c.x0, h = std::int64_t(c.y1) - c.y0;
    auto axis = [&](std::int64_t& v, std::int64_t lo, std::int64_t n) {
        if (v >= lo && v < lo + n) return true;
        switch (mode) {
        case 1: v = v < lo ? lo : lo + n - 1; return true;
        case 2: {
            std::int64_t const q = posMod(v - lo, 2 * n);
            v = lo + (q >= n ? 2 * n - 1 - q : q);
            return true;
        }
        case 3: v = lo + posMod(v - lo, n); return true;
        default: return false;
        }
    };
    return axis(x, c.x0, w) && axis(y, c.y0, h);
}

inline void tap(Image const& src, Box const& crop, int mode, std::int64_t x, std::int64_t y, float out[4]) {
    if (!tapAt(x, y, crop, mode)) {
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        return;
    }
    geometry::readAsFour(src, int(x), int(y), out);
}

class STMapOperator : public kit::Op<STMapOperator, Params> {
public:
    static constexpr char kName[] = "stMap";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::input("source", "Target Layer"),
        kit::param("source", ParamDef::input(ID("source"), 0x10u).setLabel("Target Layer")),
        kit::param("useExternalMap", ParamDef(true, 0x5u).setLabel("Use External ST Map"), &Params::useExternalMap),
        kit::param("imagePath",
                   ParamDef::path(String(), String("exr,tif,tiff"), ParamDef::kFlag_PathImage | ParamDef::kFlag_ReportChanges)
                       .setLabel("Select ST Map"),
                   &Params::imagePath),
        kit::param("watchFolder",
                   ParamDef::path(String(), String(), ParamDef::kFlag_PathWatchFolder | ParamDef::kFlag_ReportChanges)
                       .setLabel("Watch Folder..."),
                   &Params::watchFolder),
        kit::param("displayMapInfo", ParamDef(false, 0x1u).setLabel("Display Map info"), &Params::displayMapInfo),
        kit::param("filter", kit::menu(Filter::Bilinear, {"Bilinear", "Bicubic"}).setLabel("Filter"), &Params::filter),
        kit::param("edgeMode", kit::menu(Edge::Transparent, {"Transparent", "Repeat", "Reflect", "Wrap"}).setLabel("Edge Mode"),
                   &Params::edgeMode),
        kit::group("crop", "Pre Crop Target", Operator::InitContext::kGroup_Collapsed),
        kit::param("crop.top", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Top"), &Params::top),
        kit::param("crop.bottom", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Bottom"), &Params::bottom),
        kit::param("crop.left", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Left"), &Params::left),
        kit::param("crop.right", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Right"), &Params::right),
        kit::endGroup(),
        kit::group("dve", "Post Transform", Operator::InitContext::kGroup_Collapsed),
        kit::param("dve.enable", ParamDef(false, 0x5u).setLabel("Enable"), &Params::dveEnable),
        kit::endGroup(),
    };

    Box computeROI(ID const& input, InputContext const&, OutputContext const& out) const override {
        return input == kSource ? geometry::everything() : out.roi;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kSource, out, geometry::everything(), false);
        geometry::prepareInput(in, kit::kInputId, out, out.roi, true);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const layer = engine.ready(ctx.image);
        if (p.useExternalMap) {
            ctx.image = layer;  // map files do not render yet: the layer is handed on
            return true;
        }
        EvalContext sc = ctx;
        sc.image = nullptr;
        sc.output.roi = geometry::everything();
        in.eval(kSource, sc);
        if (!sc.image) {
            ctx.image = layer;  // no Target Layer: nothing to remap
            return true;
        }
        ImagePtr src = engine.ready(sc.image);
        if (src->format != Image::kFormat_Float || src->channelMask != Image::kChannelMask_RGBA)
            src = engine.ready(engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA));
        if (!ctx.output.straightAlpha()) src = engine.premultiply(src);

        Box const sd = src->dod;
        float const w = float(sd.x1 - sd.x0), h = float(sd.y1 - sd.y0);
        Box const crop = Box(sd.x0 + int(std::trunc(p.left * w / 100.0f)), sd.y0 + int(std::trunc(p.top * h / 100.0f)),
                             sd.x0 + int(std::trunc((1.0f - p.right / 100.0f) * w)), sd.y0 + int(std::trunc((1.0f - p.bottom / 100.0f) * h)))
                             .intersect(sd);
        Box const box = (ctx.output.roi.isInfinite() ? layer->dod : ctx.output.roi.intersect(layer->dod));
        Image::Descriptor d = kit::outputDescriptor(*src, box);
        d.size = layer->size;
        d.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        engine.clear(*out);
        ctx.image = out;
        if (box.isEmpty() || crop.isEmpty()) return true;
        int const mode = int(p.edgeMode);
        if (engine.type() == Engine::kType_OpenCL) {
            char const* kernel = p.filter == Filter::Bicubic ? "st.map_bicubic" : "st.map_bilinear";
            ocl::Kernel::Runner(kit::kernel(kName, engine, kernel)).args(layer, src, out, crop, mode, int(src->channelMask)).execute(box);
        } else {
            remap(*layer, *src, *out, box, crop, mode, p.filter == Filter::Bicubic);
        }
        ctx.image = engine.premultiply(out);
        return true;
    }

private:
    static void remap(Image const& map, Image const& src, Image& dst, Box const& box, Box const& crop, int mode, bool bicubic) {
        float const cw = float(crop.x1 - crop.x0), ch = float(crop.y1 - crop.y0);
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float m[4];
                geometry::readAsFour(map, x, y, m);
                float const sx = m[0] * cw + float(crop.x0), sy = (1.0f - m[1]) * ch + float(crop.y0);
                if (!(std::fabs(sx) < 1e9f && std::fabs(sy) < 1e9f)) {
                    o[0] = o[1] = o[2] = o[3] = 0.0f;
                    continue;
                }
                float const fx0 = std::floor(sx), fy0 = std::floor(sy);
                float const fx = sx - fx0, fy = sy - fy0;
                std::int64_t const ix = std::int64_t(fx0), iy = std::int64_t(fy0);
                float v[4] = {0, 0, 0, 0}, t[4];
                if (!bicubic) {
                    float const wts[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    for (int k = 0; k < 4; ++k) {
                        tap(src, crop, mode, ix + (k & 1), iy + (k >> 1), t);
                        for (int c = 0; c < 4; ++c) v[c] += t[c] * wts[k];
                    }
                } else {
                    auto weights = [](float s, float* wt) {
                        wt[0] = ((2 - s) * s - 1) * s, wt[1] = (3 * s - 5) * s * s + 2, wt[2] = ((4 - 3 * s) * s + 1) * s,
                        wt[3] = (s - 1) * s * s;
                    };
                    float wx[4], wy[4];
                    weights(fx, wx), weights(fy, wy);
                    for (int j = 0; j < 4; ++j) {
                        float row[4] = {0, 0, 0, 0};
                        for (int i = 0; i < 4; ++i) {
                            tap(src, crop, mode, ix + i - 1, iy + j - 1, t);
                            for (int c = 0; c < 4; ++c) row[c] += wx[i] * t[c];
                        }
                        for (int c = 0; c < 4; ++c) v[c] += wy[j] * row[c];
                    }
                    for (float& c : v) c *= 0.25f;
                }
                if (v[3] < 1e-5f) {
                    o[0] = o[1] = o[2] = o[3] = 0.0f;
                    continue;
                }
                o[0] = v[0] / v[3], o[1] = v[1] / v[3], o[2] = v[2] / v[3], o[3] = v[3] * m[3];
            }
        });
    }
};

kit::Registration<STMapOperator> const registration("ST Map", caps::kEngines);

}  // namespace
}  // namespace fxx::op_stMap
