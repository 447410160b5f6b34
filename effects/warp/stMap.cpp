// "stMap" (ST Map): remaps a Target Layer ("source") through an ST map: the layer the effect is
// applied to ("input"), or with "Use External ST Map" an EXR or TIFF file chosen by path (with a
// watch folder to look in when the path no longer holds it; effects/warp/StMapFile.h). The map's
// red channel holds for every output pixel the horizontal source coordinate S, its green channel
// the vertical one T, both as fractions of the (pre-cropped) Target Layer.
//
// Remap, per output pixel (x, y) at its integer position, m the map pixel there (straight): with
// the crop box (cx0, cy0, cx1, cy1), the source position is (m.r (cx1 - cx0) + cx0, (1 - m.g)
// (cy1 - cy0) + cy0), no half-pixel offset (S = 1 lands one past the last column, T = 1 on the top
// row). The premultiplied source is read there bilinearly, or bicubically with twice the
// Catmull-Rom weights and a gain of 1/4, each tap outside the crop box continued by the edge mode;
// the result is straightened (all zero below an alpha of 1e-5 on the CPU, 1e-4 on OpenCL), its
// alpha multiplied by m.a, and premultiplied again for the host. OpenCL runs "st.map_bilinear" or
// "st.map_bicubic"; the CPU the same arithmetic in row bands. A filter or edge mode off its menu
// reads as the menu's default (Bilinear, Transparent).
//
// The crop box: (sx0 + trunc(left w / 100), sy0 + trunc(top h / 100), sx0 + trunc((1 - right /
// 100) w), sy0 + trunc((1 - bottom / 100) h)) within the source's box (w x h); an empty one gives a
// transparent frame.
//
// An external map is conformed to the render scale ("resize", Fill, to its size times the scale,
// rounded) and, when two or more pixels smaller than the layer on an axis, centred on it (moved
// by half the difference, rounded down; transparent around it). With OpenCL the file is decoded
// and uploaded once: the upload stays in the resource manager's texture cache under "GPU_" + the
// path, reached through the cache manager (StMapCache.h), which empties the cache after ten idle
// minutes; the CPU asks the resource manager (which keeps the decoded file) on every render. With
// the map layer and no Target Layer, or the external map without a path or whose file does not
// load, the frame shows the message of StMapFile.h in white on black ("textOp" in the error
// style, fxx::ErrorMessageAdapter) instead; "Display Map info" draws the file's name, the watch
// folder and the map's size and bit depth over the picture in the information style
// (fxx::InfoMessageAdapter). The output "map" is the map as the remap reads it.
//
// "Post Transform": the Transform ("dveV2", its parameters under "dve." but the ones it keeps at
// its own defaults, "scale" 0 to 500) moves the remapped picture with the effect's edge mode.
//
// Regions: the Target Layer is asked for everything it has (the map may address any of it), the
// layer for the request when it is the map itself, and for the whole of it under the post
// transform (whose samples reach anywhere) or with the external map (where it stands in for a
// missing Target Layer, and the map is centred on all of it); the output is the request within
// the layer. Messages and the information block are
// laid out on the whole frame, so every tile shows its part of the same text.
#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/Clones.h"
#include "core/Log.h"
#include "effects/warp/StMapCache.h"
#include "effects/warp/StMapFile.h"
#include "effects/warp/stMap.h"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiFields.h"
#include "image/ResourceManager.h"
#include "image/TextureCache.h"
#include "ops/composite/alphaComposite.h"
#include "ops/geometry/DisplacementUi.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/dve.h"
#include "ops/geometry/resize.h"
#include "ops/text/textOp.h"
#include "ui/TextErrorMessage.h"

namespace fxx::op_stMap {
namespace {

using geometry::ImagePtr;
using stmap::Message;

using Filter = ops::StMap::Filter;
using Edge = ops::StMap::Edge;

inline ID const kSource("source", -1, true);
inline ID const kMapOutput("map", -1, true);
inline ID const kDve("dve", -1, true);

// What the effect raises the texture cache's byte limit to: room for a few 4K float maps.
constexpr std::uint64_t kTextureCacheBytes = 524288000;

using Params = ops::StMap::Params;

// The map a render reads: the image, where it stands relative to its own data box, and what the
// information block says of it.
struct MapRecord {
    ImagePtr image;
    int shiftX = 0, shiftY = 0;  // added to the map's coordinates
    Size size;                   // the file's pixel size (the layer's box for the map layer)
    std::int32_t bitDepth = 0;
    Message code = Message::None;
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

// Eight pixels of a bilinear row at once, for maps that address the crop box's inside: the map
// entries at m (four floats each), their positions, fractions and weights eight wide, each pixel's
// taps and result with the one-pixel rule's operations in its order. False, with nothing
// written, unless all eight read their four taps inside the crop box.
using V8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// Red, green and alpha of the eight map entries from p.
[[gnu::always_inline]] inline void split8(float const* p, V8& R, V8& G, V8& A) {
    V8 a, b, c, d;
    std::memcpy(&a, p, sizeof a), std::memcpy(&b, p + 8, sizeof b), std::memcpy(&c, p + 16, sizeof c), std::memcpy(&d, p + 24, sizeof d);
    // __builtin_shufflevector, not __builtin_shuffle: both compilers take it.
    V8 const ab = __builtin_shufflevector(a, b, 0, 4, 8, 12, 1, 5, 9, 13), cd = __builtin_shufflevector(c, d, 0, 4, 8, 12, 1, 5, 9, 13);
    R = __builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11);
    G = __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15);
    V8 const alphaAB = __builtin_shufflevector(a, b, 3, 7, 11, 15, 3, 7, 11, 15);
    V8 const alphaCD = __builtin_shufflevector(c, d, 3, 7, 11, 15, 3, 7, 11, 15);
    A = __builtin_shufflevector(alphaAB, alphaCD, 0, 1, 2, 3, 8, 9, 10, 11);
}

// floor of each lane (|v| < 1e9) as a float and as an integer.
[[gnu::always_inline]] inline void floor8(V8 const& v, V8& f, I8& i) {
    i = __builtin_convertvector(v, I8);
    i += (I8)(__builtin_convertvector(i, V8) > v);  // a true comparison is -1
    f = __builtin_convertvector(i, V8);
}

// Eight map pixels' source positions (the map straightened by the engine's rule when asked: all
// zero below an alpha of 1e-4): false when any lane lies out of range or its taps, from
// (floor - reach) to (floor + reach + 1), leave the crop, so that the one-pixel rule takes them.
struct Lanes {
    V8 A, fx, fy;  // the map's alpha; the positions' fractions
    I8 ix, iy;     // the positions' floors
};
[[gnu::always_inline]] inline bool mapLanes(float const* m, bool straightenMap, Box const& crop, float cw, float ch,
                                            int reach, Lanes& lanes) {
    V8 R, G, A;
    split8(m, R, G, A);
    V8 const zero{}, one = zero + 1.0f;
    if (straightenMap) {
        I8 const keep = A >= zero + 0.0001f;
        R = keep ? R / A : zero;
        G = keep ? G / A : zero;
        A = keep ? A : zero;
    }
    V8 const sx = R * cw + float(crop.x0), sy = (one - G) * ch + float(crop.y0);
    I8 const magnitude = (I8){} + 0x7fffffff;
    I8 ok = ((V8)((I8)sx & magnitude) < zero + 1e9f) & ((V8)((I8)sy & magnitude) < zero + 1e9f);
    for (int l = 0; l < 8; ++l)
        if (!ok[l]) return false;
    V8 fx0, fy0;
    floor8(sx, fx0, lanes.ix);
    floor8(sy, fy0, lanes.iy);
    I8 const& ix = lanes.ix;
    I8 const& iy = lanes.iy;
    ok &= (ix - reach >= crop.x0) & (ix + reach + 1 < crop.x1) & (iy - reach >= crop.y0) & (iy + reach + 1 < crop.y1);
    for (int l = 0; l < 8; ++l)
        if (!ok[l]) return false;
    lanes.A = A;
    lanes.fx = sx - fx0;
    lanes.fy = sy - fy0;
    return true;
}

// A sampled pixel straightened by its own alpha, its alpha weighted by the map's and premultiplied
// again: the sample times the map's alpha (the straightening's division and the premultiplication
// by the sample's own alpha cancel; a division a pixel was a sixth of the remap's time); nothing
// below an alpha of 1e-5.
[[gnu::always_inline]] inline void storeSample(__m128 v, float mapAlpha, float* o) {
    float const va = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 3));
    _mm_storeu_ps(o, va < 1e-5f ? _mm_setzero_ps() : _mm_mul_ps(v, _mm_set1_ps(mapAlpha)));
}

FXX_CLONES bool eightBilinear(float const* m, bool straightenMap, Image const& src, std::ptrdiff_t line, Box const& crop, float cw,
                              float ch, float* o) {
    Lanes lanes;
    if (!mapLanes(m, straightenMap, crop, cw, ch, 0, lanes)) return false;
    V8 const one = V8{} + 1.0f, fx = lanes.fx, fy = lanes.fy;
    V8 const w0 = (one - fx) * (one - fy), w1 = fx * (one - fy), w2 = (one - fx) * fy, w3 = fx * fy;
    for (int l = 0; l < 8; ++l, o += 4) {
        float const* base = reinterpret_cast<float const*>(src.pixel(lanes.ix[l], lanes.iy[l]));
        __m128 v = _mm_setzero_ps();
        v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(base), _mm_set1_ps(w0[l])));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(base + 4), _mm_set1_ps(w1[l])));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(base + line), _mm_set1_ps(w2[l])));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_loadu_ps(base + line + 4), _mm_set1_ps(w3[l])));
        storeSample(v, lanes.A[l], o);
    }
    return true;
}

// The same for the bicubic rule: sixteen taps from (floor - 1, floor - 1), twice the Catmull-Rom
// weights a lane, the rows summed as the one-pixel rule sums them.
FXX_CLONES bool eightBicubic(float const* m, bool straightenMap, Image const& src, std::ptrdiff_t line, Box const& crop, float cw,
                             float ch, float* o) {
    Lanes lanes;
    if (!mapLanes(m, straightenMap, crop, cw, ch, 1, lanes)) return false;
    V8 const zero{}, tx = lanes.fx, ty = lanes.fy;
    // The weights ((2 - t) t - 1) t, (3 t - 5) t^2 + 2, ((4 - 3 t) t + 1) t, (t - 1) t^2.
    V8 const wx[4] = {((zero + 2.0f - tx) * tx - 1.0f) * tx, (tx * 3.0f - 5.0f) * tx * tx + 2.0f,
                      ((zero + 4.0f - tx * 3.0f) * tx + 1.0f) * tx, (tx - 1.0f) * tx * tx};
    V8 const wy[4] = {((zero + 2.0f - ty) * ty - 1.0f) * ty, (ty * 3.0f - 5.0f) * ty * ty + 2.0f,
                      ((zero + 4.0f - ty * 3.0f) * ty + 1.0f) * ty, (ty - 1.0f) * ty * ty};
    for (int l = 0; l < 8; ++l, o += 4) {
        float const* base = reinterpret_cast<float const*>(src.pixel(lanes.ix[l] - 1, lanes.iy[l] - 1));
        __m128 v = _mm_setzero_ps();
        for (int j = 0; j < 4; ++j) {
            float const* taps = base + line * j;
            __m128 row = _mm_setzero_ps();
            for (int i = 0; i < 4; ++i) row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(wx[i][l]), _mm_loadu_ps(taps + 4 * i)));
            v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(wy[j][l]), row));
        }
        storeSample(_mm_mul_ps(v, _mm_set1_ps(0.25f)), lanes.A[l], o);
    }
    return true;
}

// "useExternalMap" switches the file's controls; the post transform's group is switched by its
// check box, and its parameters reach the Transform's own definition under "dve".
class StMapUi : public UiDef {
public:
    explicit StMapUi(UiDefinition const* transform);
    void changed(ID const& id, ChangeContext const& ctx) const override;
    void update(ID const& id, UpdateContext const& ctx) const override;
};

// The Transform's parameters the post transform keeps at the Transform's own defaults.
StringList const& keptInside() {
    static StringList const ids = [] {
        StringList l;
        for (char const* id : {"positionZ", "tumble", "spin", "rotate", "shear", "anchor", "anchorZ", "cameraZ", "cameraPos", "filter",
                               "edgeMode", "top", "bottom", "left", "right", "cp1", "cp2", "cp3", "cp4", "motionBlur.enable",
                               "motionBlur.shutterAngle", "motionBlur.shutterPhase", "motionBlur.samples"})
            l.push_back(String(id));
        return l;
    }();
    return ids;
}

ParamDef pathFor(ParamDef def, Host const* host) {
    if (hostHas(host, HostCap::Bit29)) def.addFlags(0x2u);
    return def;
}

class STMapOperator : public kit::Op<STMapOperator, Params> {
public:
    static constexpr auto& kName = ops::StMap::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::input("source", "Target Layer"),
        kit::output("map", PortDef::alpha(String("ST Map"))),
        kit::param("source", ParamDef::input(ID("source"), 0x10u).setLabel("Target Layer")),
        kit::param("useExternalMap", ParamDef(true, 0x5u).setLabel("Use External ST Map"), &Params::useExternalMap),
        kit::perHost(kit::param("imagePath",
                                ParamDef::path(String(), String("exr,tif,tiff"), ParamDef::kFlag_PathImage | ParamDef::kFlag_ReportChanges)
                                    .setLabel("Select ST Map"),
                                &Params::imagePath),
                     pathFor),
        kit::perHost(kit::param("watchFolder",
                                ParamDef::path(String(), String(), ParamDef::kFlag_PathWatchFolder | ParamDef::kFlag_ReportChanges)
                                    .setLabel("Watch Folder..."),
                                &Params::watchFolder),
                     pathFor),
        kit::param("displayMapInfo", ParamDef(false, 0x1u).setLabel("Display Map info"), &Params::displayMapInfo),
        kit::menuOr("filter", kit::menu(Filter::Bilinear, {"Bilinear", "Bicubic"}).setLabel("Filter"), &Params::filter,
                    Filter::Bilinear),
        kit::menuOr("edgeMode", kit::menu(Edge::Transparent, {"Transparent", "Repeat", "Reflect", "Wrap"}).setLabel("Edge Mode"),
                    &Params::edgeMode, Edge::Transparent),
        kit::group("crop", "Pre Crop Target", Operator::InitContext::kGroup_Collapsed),
        kit::param("crop.top",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Top")
                       .setHint("percent of the target picture's height cut away at the top before it is mapped"),
                   &Params::top),
        kit::param("crop.bottom",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Bottom")
                       .setHint("percent of the target picture's height cut away at the bottom before it is mapped"),
                   &Params::bottom),
        kit::param("crop.left",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Left")
                       .setHint("percent of the target picture's width cut away at the left before it is mapped"),
                   &Params::left),
        kit::param("crop.right",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Right")
                       .setHint("percent of the target picture's width cut away at the right before it is mapped"),
                   &Params::right),
        kit::endGroup(),
        kit::group("dve", "Post Transform", Operator::InitContext::kGroup_Collapsed),
        kit::param("dve.enable", ParamDef(false, 0x5u).setLabel("Enable"), &Params::dveEnable),
        kit::children("dve"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static StmapUiHolder const holder;
        return &holder.ui;
    }

    bool init(InitContext& ctx) override {
        bool const ok = Op::init(ctx);
        kit::create(ctx, composite_, resize_, text_);
        if (ResourceManager const* resources = ctx.resources()) resources->textureCache().setMaxSize(kTextureCacheBytes);
        return ok;
    }

    // The post transform: everything forwarded under "dve." but what it keeps inside.
    void initChildren(InitContext& ctx, ID const&) {
        dve_.params();
        dve_.ignore(keptInside());
        dve_.ignoreGroups(StringList{String("motionBlur"), String("crop"), String("cp")});
        dve_.param(kit::Typed<ops::DveV2>::id(&ops::DveV2::Params::uniformScale),
                   ParamDef(100.0f, 0.0f, 500.0f).setLabel("Scale").setHint("percent size of the mapped picture"));
        Operator::ScopedInitContextDelegate scoped(kDve, ctx, true);
        dve_.init(ID(ops::DveV2::kName), scoped);
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == kSource) return geometry::everything();
        return layerReads(params(in), out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        geometry::prepareInput(in, kSource, out, geometry::everything(), false);
        geometry::prepareInput(in, kit::kInputId, out, layerReads(p, out.roi), true);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Box const request = ctx.output.roi;
        geometry::evalInputOver(in, kit::kInputId, ctx, layerReads(p, request));
        if (!ctx.image) return false;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const layer = engine.ready(ctx.image);
        Box const frame = frameBox(ctx, *layer);

        MapRecord m;
        if (!p.useExternalMap) {
            m.image = layer;
            m.size = Size{layer->dodWidth(), layer->dodHeight()};
        } else if (p.imagePath.empty()) {
            m.code = Message::NoMapFile;
        } else {
            m = external(p, in, ctx, engine);
        }
        if (m.code != Message::None) {
            // The host's user reads the instructions in the picture; a host without a viewer
            // reads which file to give in the log.
            if (Log* log = Log::instance())
                *log << "WARNING: no file for imagePath: " << (m.code == Message::NoMapFile ? "no map file is set" : "the map file is not there or cannot be read")
                     << "\n";
            return message(in, ctx, engine, frame, stmap::messageText(m.code, p.imagePath, p.watchFolder));
        }
        ImagePtr map = m.image;
        if (p.useExternalMap && !layer->dod.isEmpty()) {
            // A map two or more pixels smaller than the layer stands in its middle.
            int const dx = std::max(0, layer->dodWidth() - map->dodWidth()), dy = std::max(0, layer->dodHeight() - map->dodHeight());
            if (dx > 1 || dy > 1) m.shiftX = dx / 2, m.shiftY = dy / 2;
        }
        if (output == kMapOutput) {
            ctx.image = placed(engine, engine.straighten(map), m, layer->dod);
            return true;
        }

        Operator::EvalContext sc = kit::childEval(ctx, geometry::everything());
        in.eval(kSource, sc);
        ImagePtr src = sc.image ? engine.ready(sc.image) : nullptr;
        if (!src && p.useExternalMap) src = layer;
        if (!src) return message(in, ctx, engine, frame, stmap::messageText(Message::NoTargetLayer, p.imagePath, p.watchFolder));
        if (src->format != Image::kFormat_Float || src->channelMask != Image::kChannelMask_RGBA)
            src = engine.ready(engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA));
        if (!ctx.output.straightAlpha()) src = engine.premultiply(src);

        Box const sd = src->dod;
        float const w = float(sd.width()), h = float(sd.height());
        Box const crop = Box(sd.x0 + int(std::trunc(p.left * w / 100.0f)), sd.y0 + int(std::trunc(p.top * h / 100.0f)),
                             sd.x0 + int(std::trunc((1.0f - p.right / 100.0f) * w)), sd.y0 + int(std::trunc((1.0f - p.bottom / 100.0f) * h)))
                             .intersect(sd);
        Box const tile = request.isInfinite() ? layer->dod : request.intersect(layer->dod);
        // Under the post transform the whole layer is remapped: its samples may reach anywhere.
        Box const box = p.dveEnable ? layer->dod : tile;
        Image::Descriptor d = kit::outputDescriptor(*src, box);
        d.size = layer->size;
        d.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty() || crop.isEmpty()) {
            engine.clear(*out);
            return true;
        }
        int const mode = int(p.edgeMode);
        if (engine.type() == Engine::kType_OpenCL) {
            char const* kernel = p.filter == Filter::Bicubic ? "st.map_bicubic" : "st.map_bilinear";
            ocl::Kernel::Runner(kit::kernel(kName, engine, kernel))
                .args(engine.straighten(map), src, out, crop, mode, int(src->channelMask), Point2D{float(m.shiftX), float(m.shiftY)})
                .execute(box);
            ctx.image = engine.premultiply(out);
        } else {
            // The map straightened as it is read and the result premultiplied as it is written: the
            // engine's own arithmetic for both, without the two passes.
            bool const straighten = map->alphaType == Image::ALPHA_PREMULT || map->alphaType == Image::ALPHA_UNKNOWN;
            remap(*map, straighten, *src, *out, box, crop, mode, p.filter == Filter::Bicubic, m.shiftX, m.shiftY);
            out->alphaType = Image::ALPHA_PREMULT;
        }
        if (p.dveEnable) {
            Operator::EvalContext c = kit::childEval(ctx, tile);
            kit::Pass(dve_, kDve, in, ValueMap{{ID("edgeMode"), Value(std::int32_t(p.edgeMode))}}).input(ctx.image).run(c);
            ctx.image = c.image ? engine.copyPadded(engine.ready(c.image), tile) : nullptr;
        }
        if (p.displayMapInfo && p.useExternalMap && ctx.image) info(in, ctx, engine, frame, stmap::infoText(p.imagePath, p.watchFolder, m.size, m.bitDepth));
        return !ctx.aborted() && ctx.image;
    }

private:
    struct StmapUiHolder {
        boost::intrusive_ptr<Operator> transform{Operator::create("dveV2")};
        StMapUi ui{transform ? transform->uiDef() : nullptr};
    };

    // What the effect reads of the layer it is applied to for the request: the request when the
    // layer is the map; all of it when it may be remapped itself (the external map without a Target
    // Layer, which a region's request cannot tell), when the external map is centred on it, and
    // under the post transform.
    static Box layerReads(Params const& p, Box const& request) {
        return p.dveEnable || p.useExternalMap ? geometry::everything() : request;
    }

    // The frame the texts are laid out on: the frame's box, or the layer's when the frame has no size.
    static Box frameBox(EvalContext const& ctx, Image const& layer) {
        Size const s = ctx.output.size;
        return s.width > 0 && s.height > 0 ? Box(0, 0, s.width, s.height) : layer.dod;
    }

    // A transparent picture over the frame: what the texts are drawn on.
    static ImagePtr canvas(Engine& engine, EvalContext const& ctx, Box const& frame) {
        Image::Descriptor const d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, frame};
        ImagePtr const c = engine.create(d, Image::kType_Engine);
        engine.clear(*c);
        return c;
    }

    // The message in place of the picture.
    bool message(InputContext const& in, EvalContext& ctx, Engine& engine, Box const& frame, String const& text) const {
        ErrorMessageAdapter message(text_.adapter(), in);
        setMessageText(message.setDefaultParams(ctx), text).setInput(kit::kInputId, canvas(engine, ctx, frame));
        message.evalOp(kit::kOutputId, ctx);
        return true;
    }

    // The information block over the picture.
    void info(InputContext const& in, EvalContext& ctx, Engine& engine, Box const& frame, String const& text) const {
        InfoMessageAdapter block(text_.adapter(), in);
        Operator::EvalContext c = ctx;
        setMessageText(block.setDefaultParams(ctx), text).setInput(kit::kInputId, canvas(engine, ctx, frame));
        block.evalOp(kit::kOutputId, c);
        if (!c.image) return;
        composite_(in, {.mode = kit::BlendMode::Normal}).input(kit::kForegroundId, c.image).input(kit::kBackgroundId, ctx.image).run(ctx);
        if (ctx.image) ctx.image = engine.premultiply(ctx.image);  // premultiplied, as without the block
    }

    // The external map: from the cache manager with OpenCL, else from the file; float RGBA at the
    // render scale.
    MapRecord external(Params const& p, InputContext const& in, EvalContext const& ctx, Engine& engine) const {
        MapRecord m;
        ResourceManager const* resources = ctx.output.resources;
        if (!resources) {
            if (Log* log = Log::instance()) *log << "ERROR: " << kName << ": no resource manager to load the map file with\n";
            m.code = Message::NotFound;
            return m;
        }
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        String const key = stmap::TextureCacheManager::key(p.imagePath);
        ImagePtr image;
        if (ocl) {
            if ((image = stmap::TextureCacheManager::shared(resources->textureCache()).lookup(key))) {
                m.size = Size{image->dodWidth(), image->dodHeight()};
                m.bitDepth = stmap::bitDepthOf(*image);
            }
        }
        if (!image) {
            stmap::MapFile const f = stmap::loadMapFile(*resources, p.imagePath, p.watchFolder);
            if (f.code != Message::None) {
                m.code = f.code;
                return m;
            }
            image = engine.ready(f.image);
            m.size = f.size;
            m.bitDepth = f.bitDepth;  // as the file stores it; with OpenCL as uploaded
            if (ocl) {
                stmap::TextureCacheManager::shared(resources->textureCache()).store(image, key);
                m.bitDepth = stmap::bitDepthOf(*image);
            }
        }
        image = engine.ready(image);
        if (image->format != Image::kFormat_Float || image->channelMask != Image::kChannelMask_RGBA)
            image = engine.ready(engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA));
        m.image = conform(in, ctx, engine, image);
        if (!m.image) m.code = Message::NotFound;
        return m;
    }

    // The map at the render scale: its size times the scale, rounded ("resize", Fill).
    ImagePtr conform(InputContext const& in, EvalContext const& ctx, Engine& engine, ImagePtr const& map) const {
        Point2D const s = ctx.output.downsample;
        int const w = map->dodWidth(), h = map->dodHeight();
        int const tw = int(std::trunc(float(w) * s.x + 0.5f)), th = int(std::trunc(float(h) * s.y + 0.5f));
        if (tw == w && th == h) return map;
        if (tw <= 0 || th <= 0) return nullptr;
        Operator::EvalContext c = kit::childEval(ctx, Box(0, 0, tw, th));
        c.output.size = Size{tw, th};
        resize_(in, {.p2 = Point2D{float(tw), float(th)}, .method = ops::Resize::Method::Fill}).input(map).run(c);
        return c.image ? engine.straighten(engine.ready(c.image)) : nullptr;
    }

    // The map moved by its shift and cut to the layer's box (the output "map").
    static ImagePtr placed(Engine& engine, ImagePtr const& map, MapRecord const& m, Box const& layerBox) {
        if (m.shiftX == 0 && m.shiftY == 0) return map;
        Box const from = map->dod;
        Box const to = Box(from.x0 + m.shiftX, from.y0 + m.shiftY, from.x1 + m.shiftX, from.y1 + m.shiftY).intersect(layerBox);
        ImagePtr const host = engine.download(map);
        Image::Descriptor d = host->descriptor();
        d.dod = to;
        ImagePtr const moved(new Image(d));
        std::size_t const bytes = std::size_t(moved->dodWidth()) * std::size_t(moved->pixelBytes);
        for (int y = to.y0; y < to.y1; ++y) std::memcpy(moved->pixel(to.x0, y), host->pixel(to.x0 - m.shiftX, y - m.shiftY), bytes);
        return engine.ready(moved);
    }

    // One row of the remap. Taps whose footprint lies inside the crop box (and so inside the
    // source) are read in place, four channels at a time; the others resolve each tap by the edge
    // mode. Both do the same operations in the same order.
    static void remap(Image const& map, bool straightenMap, Image const& src, Image& dst, Box const& box, Box const& crop, int mode,
                      bool bicubic, int shiftX, int shiftY) {
        float const cw = float(crop.width()), ch = float(crop.height());
        int const reach0 = bicubic ? 1 : 0, reach1 = bicubic ? 2 : 1;  // taps left/above and right/below of floor(s)
        bool const rgb = src.channelMask == Image::kChannelMask_RGB;
        bool const four = Image::channelCount(src.channelMask) == 4 && src.format == Image::kFormat_Float;
        std::ptrdiff_t const line = src.rowBytes / std::ptrdiff_t(sizeof(float));  // floats from a row to the next
        bool const mapFour = Image::channelCount(map.channelMask) == 4 && map.format == Image::kFormat_Float;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
            int const my = y - shiftY;
            // The map's row in place where it has one (four floats a pixel).
            float const* mrow = mapFour && my >= map.dod.y0 && my < map.dod.y1 ? reinterpret_cast<float const*>(map.pixel(map.dod.x0, my)) : nullptr;
            // Eight at a time where the map's row holds all eight.
            int const eightFrom = std::max(box.x0, map.dod.x0 + shiftX), eightTo = std::min(box.x1, map.dod.x1 + shiftX);
            bool const eights = mrow && four && !rgb;
            auto const eight = bicubic ? &eightBicubic : &eightBilinear;
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                if (eights && x >= eightFrom && x + 8 <= eightTo && (x - eightFrom) % 8 == 0 &&
                    eight(mrow + 4 * std::ptrdiff_t(x - shiftX - map.dod.x0), straightenMap, src, line, crop, cw, ch, o)) {
                    x += 7, o += 7 * 4;
                    continue;
                }
                float m[4];
                int const mx = x - shiftX;
                if (mrow && mx >= map.dod.x0 && mx < map.dod.x1)
                    std::memcpy(m, mrow + 4 * std::ptrdiff_t(mx - map.dod.x0), sizeof m);
                else
                    geometry::readAsFour(map, mx, my, m);
                if (straightenMap) {
                    // The engine's straightening: all zero below an alpha of 1e-4.
                    if (m[3] >= 0.0001f)
                        m[0] /= m[3], m[1] /= m[3], m[2] /= m[3];
                    else
                        m[0] = m[1] = m[2] = m[3] = 0.0f;
                }
                float const sx = m[0] * cw + float(crop.x0), sy = (1.0f - m[1]) * ch + float(crop.y0);
                if (!(std::fabs(sx) < 1e9f && std::fabs(sy) < 1e9f)) {
                    o[0] = o[1] = o[2] = o[3] = 0.0f;
                    continue;
                }
                float const fx0 = std::floor(sx), fy0 = std::floor(sy);
                float const fx = sx - fx0, fy = sy - fy0;
                std::int64_t const ix = std::int64_t(fx0), iy = std::int64_t(fy0);
                bool const inside = four && !rgb && ix - reach0 >= crop.x0 && ix + reach1 < crop.x1 && iy - reach0 >= crop.y0 &&
                                    iy + reach1 < crop.y1;
                __m128 v = _mm_setzero_ps();
                float const* base = inside ? reinterpret_cast<float const*>(src.pixel(int(ix) - reach0, int(iy) - reach0)) : nullptr;
                if (!bicubic) {
                    float const w0 = (1 - fx) * (1 - fy), w1 = fx * (1 - fy), w2 = (1 - fx) * fy, w3 = fx * fy;
                    __m128 t0, t1, t2, t3;
                    if (base) {
                        t0 = _mm_loadu_ps(base), t1 = _mm_loadu_ps(base + 4);
                        t2 = _mm_loadu_ps(base + line), t3 = _mm_loadu_ps(base + line + 4);
                    } else {
                        t0 = tapOf(src, crop, mode, ix, iy), t1 = tapOf(src, crop, mode, ix + 1, iy);
                        t2 = tapOf(src, crop, mode, ix, iy + 1), t3 = tapOf(src, crop, mode, ix + 1, iy + 1);
                    }
                    // The taps summed in their order from zero, as one channel at a time would.
                    v = _mm_add_ps(v, _mm_mul_ps(t0, _mm_set1_ps(w0)));
                    v = _mm_add_ps(v, _mm_mul_ps(t1, _mm_set1_ps(w1)));
                    v = _mm_add_ps(v, _mm_mul_ps(t2, _mm_set1_ps(w2)));
                    v = _mm_add_ps(v, _mm_mul_ps(t3, _mm_set1_ps(w3)));
                } else {
                    auto weights = [](float s, float* wt) {
                        wt[0] = ((2 - s) * s - 1) * s, wt[1] = (3 * s - 5) * s * s + 2, wt[2] = ((4 - 3 * s) * s + 1) * s,
                        wt[3] = (s - 1) * s * s;
                    };
                    float wx[4], wy[4];
                    weights(fx, wx), weights(fy, wy);
                    for (int j = 0; j < 4; ++j) {
                        __m128 row = _mm_setzero_ps();
                        float const* taps = base ? base + line * j : nullptr;
                        for (int i = 0; i < 4; ++i) {
                            __m128 const t = taps ? _mm_loadu_ps(taps + 4 * i) : tapOf(src, crop, mode, ix + i - 1, iy + j - 1);
                            row = _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(wx[i]), t));
                        }
                        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(wy[j]), row));
                    }
                    v = _mm_mul_ps(v, _mm_set1_ps(0.25f));
                }
                storeSample(v, m[3], o);
            }
        }, 4 * Parallel::hardwareThreads() - 1);
    }

    // A tap resolved by the edge mode within the crop box, as four floats.
    static __m128 tapOf(Image const& src, Box const& crop, int mode, std::int64_t x, std::int64_t y) {
        float t[4];
        tap(src, crop, mode, x, y, t);
        return _mm_loadu_ps(t);
    }

    OpAdapter dve_;
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Resize> resize_;
    kit::Child<ops::TextOp> text_;
};

using F = kit::Fields<STMapOperator>;

// The file's controls, switched by "useExternalMap".
std::array<ID, 3> const& fileControls() {
    static std::array<ID, 3> const ids{F::id(&Params::imagePath), F::id(&Params::watchFolder), F::id(&Params::displayMapInfo)};
    return ids;
}

StMapUi::StMapUi(UiDefinition const* transform) : UiDef({{String(ops::StMap::kDveScope), transform}}) {
    addDisabler(F::id(&Params::dveEnable));
}

void StMapUi::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == F::id(&Params::useExternalMap))
        for (ID const& p : fileControls()) ctx.update(p);
    UiDef::changed(id, ctx);
}

void StMapUi::update(ID const& id, UpdateContext const& ctx) const {
    ctx.setEnabled(id, true);
    for (ID const& p : fileControls())
        if (id == p) ctx.setEnabled(id, F::get(ctx, &Params::useExternalMap));
    ID const base = id.base();
    for (Route const& r : routes())
        if (r.second && r.first == base) r.second->update(id.suffix(), ScopedUpdateContext(base, ctx));
    UiDefinition::update(id, ctx);
}

kit::Registration<STMapOperator> const registration("ST Map", caps::kEngines);

}  // namespace
}  // namespace fxx::op_stMap
