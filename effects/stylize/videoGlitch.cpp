// "videoGlitch" (the effect "Video Glitch"): damaged digital video. Glitch events start at chosen
// frames and last a number of frames; while a group's event runs, its stage damages the picture
// with the group's envelope s (0 to 1: rising from the event's start to its peak position and
// falling to its last frame), in this order:
//   - block damage: a run-length walk over a grid of square blocks picks damaged blocks; each shows
//     the source (frozen at the event's start frame with "freezeSource"), blended towards a random
//     colour by one of 64 "mosquito" patterns on whole blocks and finer sub-blocks, its saturation
//     scaled; the layer of damaged blocks is laid over the picture with the block blend mode
//     ("alphaComposite");
//   - shift: runs of lines displaced sideways, slanted, jittered, one line repeated over a run,
//     every other line made partly transparent;
//   - shake: the frame displaced, skewed and rotated about its centre, each colour channel by its
//     own amounts with the RGB split, averaged over steps from rest with the motion blur;
//   - flicker: the frame brightened or darkened and its saturation raised or lowered.
// Then, with "useBackgroundColor", the result is laid over the background colour ("fill", then
// "alphaComposite" in "Normal"), and the curve view draws the four envelopes over a window of
// frames (over the result, or alone on black with "Render Over Black", which runs no stage).
//
// Timing: every random number is a Philox draw from a 64-bit counter of a frame (bits 48..63), a
// seed byte (40..47), a purpose tag (32..39), the global seed (24..31) and an index, so any frame
// renders on its own, in any order, the same. A frame's values (interval, randomness, intensity)
// are read at that frame; an event at frame F is found by walking back to the frame that started
// it, and lasts the interval times "glitchDuration", varied by "durationRandomness". The block
// damage's, shake's and flicker's draws are those of the event's start frame, so one event keeps
// its blocks, direction and change while its strength follows the envelope.
//
// Regions: the shift and the shake read across the frame, so the input is asked for over the
// frame, and a stage that one of them follows renders the whole input (tiles read the same
// picture); the shift pattern and the block grid are made over the full-resolution frame, so tiles
// and render scales see the same runs and blocks. The output covers the request within the input.
// Engines: the CPU rows and the kernels "videoGlitch.blockDamage", "videoGlitch.shift" and
// "videoGlitch.flicker" take the same steps (within 1e-5); both resolve a shifted point beyond the
// picture by the same edge rule ("Reflect" mirrors without repeating the edge pixel). The shake's
// "videoGlitch.shake" takes the same pixels as its CPU rows (the nearest pixel, half away from
// zero, of a point computed with the same fused multiply-adds, and the same edge rule), so a frame
// that the host renders again on the CPU, or tiles from both engines, look the same. The stages
// write new images; the input is never changed in place.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <CL/cl.h>

#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "effects/stylize/MosquitoPatterns.h"
#include "effects/stylize/videoGlitch.h"
#include "effects/stylize/GlitchBlocks.h"
#include "effects/stylize/GlitchShake.h"
#include "effects/stylize/GlitchTiming.h"
#include "effects/stylize/WholeFrame.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/fill.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "imaging/Philox.h"
#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

namespace fxx {

std::uint8_t const* mosquitoPatterns() {
    static std::vector<std::uint8_t> const table = [] {
        int const side = kMosquitoPatternSide, area = side * side;
        std::vector<std::uint8_t> t(std::size_t(kMosquitoPatternCount) * std::size_t(area));
        for (int p = 0; p < kMosquitoPatternCount; ++p) {
            int const k = p % 32, u = k % 7, v = k / 7;
            for (int y = 0; y < side; ++y) {
                double const b = v == 0 ? 0.0 : M_PI * y * std::ldexp(1.0, v - 1) / side;
                double const cb = std::cos(b) * std::cos(b), sb = std::sin(b) * std::sin(b);
                for (int x = 0; x < side; ++x) {
                    double const a = u == 0 ? 0.0 : M_PI * x * std::ldexp(1.0, u - 1) / side;
                    double const ca = std::cos(a) * std::cos(a), sa = std::sin(a) * std::sin(a);
                    double const w = p < 32 ? ca * cb + sa * sb : sa * cb + ca * sb;
                    t[std::size_t(p) * std::size_t(area) + std::size_t(y * side + x)] =
                        std::uint8_t(std::floor(128.0 * std::sqrt(w) + 0.5));
                }
            }
        }
        return t;
    }();
    return table.data();
}

}  // namespace fxx

namespace fxx::op_videoGlitch {
namespace {

// ---- curve view ----

// The frames the curve view shows: `count` frames from `start`, over `seconds` whole seconds, at
// `fps` frames per second (doubled for fields).
struct TimeWindow {
    int start = 0, count = 0, seconds = 0;
    double fps = 0;
};

// The window of the time view centred on the current frame and kept inside the effect.
TimeWindow timeWindow(GlitchState const& st, VG::TimeView view, Operator::OutputContext const& out) {
    static constexpr double kSeconds[] = {-1, 30, 15, 10, 5, 2};
    TimeWindow w;
    w.fps = out.frameRate * (st.fieldFlag ? 2.0 : 1.0);
    if (!(w.fps > 0) || !std::isfinite(w.fps) || !(out.frameRate > 0)) {
        // Without a frame rate there are no seconds: the whole effect, no ticks.
        w.fps = 0, w.count = std::max(st.frameCount, 0);
        return w;
    }
    double const D = std::ceil(std::min(out.duration / out.frameRate, 1e6));
    double T = kSeconds[std::clamp(int(view), 0, 5)];
    if (T < 0) T = D;
    T = std::min(T, D);
    w.seconds = int(std::max(T, 0.0));
    int const W = int(std::trunc(T * w.fps));
    if (W < st.frameCount) {
        int const half = int(std::round(W * 0.5));
        w.start = st.current - half <= 0 ? 0 : std::min(st.current - half, st.frameCount - W);
    }
    w.count = std::max(0, std::min(st.frameCount - w.start, int(std::ceil(T * w.fps))));
    return w;
}

// Rectangles of one colour, collected into one path and drawn with one call.
class RectPath {
public:
    void add(float x0, float y0, float x1, float y1) {
        path_.AddMoveTo(ZPoint{x0, y0});
        path_.AddLineTo(ZPoint{x1, y0});
        path_.AddLineTo(ZPoint{x1, y1});
        path_.AddLineTo(ZPoint{x0, y1});
        path_.AddClose();
    }
    void draw(ZRenderer& renderer, ZMatrix const& place, Pixel const& c) {
        path_.AddEnd();
        auto byte = [](float v) { return std::uint8_t(std::lround(255.0f * std::clamp(v, 0.0f, 1.0f))); };
        Pixel32 colour;
        colour.r = byte(c.r), colour.g = byte(c.g), colour.b = byte(c.b), colour.a = byte(c.a);
        ZColorStencil stencil(colour);
        renderer.DrawPath(path_, &place, &stencil, 1);
    }

private:
    ZPath path_;
};

boost::intrusive_ptr<Buffer> upload(char const* op, Engine& engine, void const* data, std::size_t bytes) {
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail(op, "device buffers go to the OpenCL engine only");
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(std::max<std::size_t>(bytes, 1), CL_MEM_READ_ONLY);
    if (bytes == 0) return buffer;
    cl_int const status = clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, data, 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(op) + ": clEnqueueWriteBuffer");
    return buffer;
}

class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        static char const* const kSwitches[kGroups][2] = {
            {"enableBlockDamage", "blockDamage"}, {"enableShift", "shift"}, {"enableShake", "shake"}, {"enableFlicker", "flicker"}};
        for (auto const& s : kSwitches)
            if (id == ID(s[0])) {
                ctx.update(ID(s[1]) + "*");
                return;
            }
        if (id == ID("useBackgroundColor")) return ctx.update(ID("backgroundColor"));
        if (id == ID("curveView")) return ctx.update(ID("curves") + "*");
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        String const group = id.base();
        static char const* const kSwitches[kGroups][2] = {
            {"blockDamage", "enableBlockDamage"}, {"shift", "enableShift"}, {"shake", "enableShake"}, {"flicker", "enableFlicker"}};
        for (auto const& s : kSwitches)
            if (group == String(s[0])) return ctx.setEnabled(id, ctx.getValue(ID(s[1])).toBool());
        if (group == String("curves")) {
            Value const v = ctx.getValue(ID("curveView"));
            bool const number = v.type() == Value::kType_Int || v.type() == Value::kType_UInt || v.type() == Value::kType_Float ||
                                v.type() == Value::kType_Double || v.type() == Value::kType_Bool;
            return ctx.setEnabled(id, number && v.toInt() != 0);
        }
        if (id == ID("backgroundColor")) return ctx.setEnabled(id, ctx.getValue(ID("useBackgroundColor")).toBool());
        UiDefinition::update(id, ctx);
    }
};

// The flicker's arithmetic of a frame: the brightness factor and the saturation change.
struct Flicker {
    float factor = 1;
    bool doSaturation = false;
    float z = 0;
};

class VideoGlitchOperator : public stylize::WholeFrame<VideoGlitchOperator, Params> {
public:
    static constexpr auto& kName = VG::kName;
    // The stages work on straight colour; the output covers the request within the input. A shake
    // that runs first straightens the premultiplied source in its own rows on the CPU (Scene::read);
    // every other stage takes the straightened picture.
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const& kDecl = declaration();

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    // With a frozen source (whether or not the block damage is on) the input is also asked for at
    // the frame where the block damage's event started.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const result = WholeFrame::prepare(output, in, out);
        Params const p = this->params(in);
        if (p.blockDamage.freezeSource) {
            Settings const q = settingsOf(p);
            GlitchState st(q, [&in](double t) { return kDecl.read(in, kName, t); }, out);
            OutputContext request = out;
            request.roi = reads(p, in, out.roi, out);
            request.time = double(st.event(VG::kBlockDamage, st.current).start);
            in.prepareCopy(kit::kInputId, request);
        }
        return result;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, fill_);
        return WholeFrame::init(ctx);
    }


    void render(kit::Scene<Params> const& s) const {
        Settings const p = settingsOf(s.p);
        Engine& engine = s.engine;
        ImagePtr picture = s.src;
        GlitchState st(p, [&in = s.in](double t) { return kDecl.read(in, kName, t); }, s.request());
        bool const overBlack = s.p.curveView == VG::CurveView::RenderOverBlack;
        if (!overBlack) {
            FrameRecord const now = st.record(st.current);
            auto running = [&](int g) { return now.group[g].enabled && st.event(g, st.current).active; };
            auto strength = [&](int g) { return running(g) ? st.envelope(g, st.current) : 0.0f; };
            float const shiftBy = strength(VG::kShift), shakeBy = strength(VG::kShake), flickerBy = strength(VG::kFlicker);
            bool const shifting = shiftBy >= 0.0001f, shaking = shakeBy >= 0.0001f;
            bool const shakesSource = shaking && !shifting && !running(VG::kBlockDamage) && s.read == kit::AlphaRead::Straighten;
            // The block damage's rows straighten a premultiplied source as they read it (blockRowsRead).
            bool const blocksRead = running(VG::kBlockDamage) && blockRowsRead(s);
            if (blocksRead) picture = s.stored;
            else if (!shakesSource) picture = s.converted();
            // A stage that a later one reads across the frame from renders the whole input, so that
            // every tile reads the same picture.
            Box const whole = picture->dod;
            // On the CPU a shift after the block damage straightens the damaged picture as it reads it.
            bool const shiftStraightens = shifting && engine.type() == Engine::kType_CPU;
            if (running(VG::kBlockDamage))
                picture = blockDamage(s, st, picture, shifting || shaking ? whole : s.box, !shiftStraightens, blocksRead);
            if (shifting) picture = shift(st, shiftBy, engine, picture, shaking ? whole : s.box);
            // On the CPU the flicker after the shake flickers each of its last step's rows as it is
            // written (the flicker's tiles of rows start where its rows start them: the same bits).
            Flicker flickered;
            bool const flickers = flickerBy >= 0.0001f && flickerRule(st, flickerBy, flickered);
            bool const flickersShake = flickers && shaking && engine.type() == Engine::kType_CPU;
            if (shaking) picture = shake(s, st, shakeBy, picture, shakesSource, flickersShake ? &flickered : nullptr);
            if (flickers && !flickersShake) picture = flicker(st, flickerBy, engine, picture, s.box);
        } else {
            picture = s.converted();
        }
        if (picture->dod != s.box) picture = engine.copyPadded(picture, s.box);
        s.ctx.image = picture;
        if (!overBlack && s.p.useBackgroundColor && fill_.exists() && composite_.exists()) {
            // The colour is the one at the frame the events are counted in.
            ImagePtr const glitched = s.ctx.image;
            fill_(s.in, {.color = kDecl.read(s.in, kName, double(st.current)).backgroundColor}).input(glitched).run(s.ctx);
            ImagePtr const colour = s.ctx.image;
            composite_(s.in, {.mode = kit::BlendMode::Normal})
                .input(ID("background"), colour)
                .input(ID("foreground"), glitched)
                .run(s.ctx);
        }
        if (s.p.curveView != VG::CurveView::Off) curveView(s, st);
    }

private:
    using ImagePtr = boost::intrusive_ptr<Image>;

    ImagePtr shift(GlitchState& st, float s, Engine& engine, ImagePtr const& src, Box const& box) const {
        std::vector<ShiftLine> const lines = shiftLines(st, s);
        int const edge = st.params().edgeMode, dx = st.downX, dy = st.downY, n = int(lines.size());
        ImagePtr in = engine.convert(src, Image::kFormat_Float, Image::kChannelMask_RGBA);
        // A premultiplied picture (the block damage's, on the CPU) is straightened pixel by pixel as
        // it is read: the engine's straighten arithmetic, without its pass.
        bool const straighten = engine.type() == Engine::kType_CPU && in->channelMask == Image::kChannelMask_RGBA &&
                                (in->alphaType == Image::ALPHA_PREMULT || in->alphaType == Image::ALPHA_UNKNOWN);
        if (engine.type() != Engine::kType_CPU) in = engine.straighten(in);
        Image::Descriptor dd = kit::floatDescriptor(*in, box);
        if (straighten) dd.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr out = engine.create(dd, Image::kType_Engine);
        if (box.isEmpty()) return out;
        if (engine.type() == Engine::kType_OpenCL) {
            boost::intrusive_ptr<Buffer> const rows = upload(kName, engine, lines.data(), lines.size() * sizeof(ShiftLine));
            ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.shift"))
                .args(*in, *out, rows, n, edge, dx, dy)
                .execute(box);
            return out;
        }
        Box const d = in->dod;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
            int const Y = y * dy;
            ShiftLine const line = Y >= 0 && Y < n ? lines[std::size_t(Y)] : ShiftLine{0, 0, 0, 0, Y};
            int const sy = resolve(line.active ? line.sourceY / dy : y, d.y0, d.y1, line.active ? edge : 0);
            int const off = line.active ? line.shift / dx : 0;
            bool const drops = line.active && line.drop;
            auto one = [&](int x, float* to) {
                int const sx = resolve(x + off, d.x0, d.x1, line.active ? edge : 0);
                Pixel v{0, 0, 0, 0};
                if (sx >= 0 && sy >= 0) v = *reinterpret_cast<Pixel const*>(in->pixel(sx, sy));
                if (straighten) v = kit::straightened(v);
                if (drops) v.a *= line.dropAlpha;
                to[0] = v.r, to[1] = v.g, to[2] = v.b, to[3] = v.a;
            };
            // The columns whose source lies in the picture (at a coordinate of at least 0, as the
            // edge rule reads) are the source row's run itself: copied, or straightened and
            // dropped pixel by pixel; the columns either side go by the edge rule.
            int const lo = sy >= 0 ? std::clamp(std::max(d.x0, 0) - off, box.x0, box.x1) : box.x1;
            int const hi = sy >= 0 ? std::clamp(d.x1 - off, lo, box.x1) : box.x1;
            int x = box.x0;
            for (; x < lo; ++x, o += 4) one(x, o);
            if (hi > lo) {
                float const* from = reinterpret_cast<float const*>(in->pixel(lo + off, sy));
                if (!straighten && !drops) {
                    std::memcpy(o, from, std::size_t(hi - lo) * 16);
                    o += std::ptrdiff_t(hi - lo) * 4;
                } else {
                    for (int k = lo; k < hi; ++k, from += 4, o += 4) {
                        Pixel v = kit::pixels::load<4>(from);
                        if (straighten) v = kit::straightened(v);
                        if (drops) v.a *= line.dropAlpha;
                        kit::pixels::store<4>(o, v);
                    }
                }
                x = hi;
            }
            for (; x < box.x1; ++x, o += 4) one(x, o);
        });
        return out;
    }

    // The curve view: the four groups' envelopes over the time window, one band each (block damage
    // at the top), with second ticks, quarter lines, a border and the current frame's marker, on
    // black ("Render Over Black") or over the picture, laid over it with "alphaComposite".
    void curveView(kit::Scene<Params> const& sc, GlitchState& st) const {
        ImagePtr const under = sc.ctx.image;
        if (!under) return;
        Box const box = under->dod;
        int const W = st.width, H = st.height;
        Image::Descriptor const d{sc.request().size, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        ImagePtr const graph(new Image(d));
        std::uint8_t const clear[4] = {0, 0, 0, std::uint8_t(sc.p.curveView == VG::CurveView::RenderOverBlack ? 255 : 0)};
        for (int y = box.y0; y < box.y1; ++y) {
            std::uint8_t* row = graph->row<std::uint8_t>(y);
            for (int x = 0; x < box.width(); ++x) std::copy(clear, clear + 4, row + 4 * x);
        }
        if (!box.isEmpty() && W > 8 && H > 8) {
            ZRenderer renderer;
            renderer.SetBuffer(ZRenderer::Buffer{graph->data, std::uint32_t(box.width()), std::uint32_t(box.height()),
                                                 graph->rowBytes, 4, 1, 4});
            ZMatrix place;  // frame coordinates to the graph's pixels
            place.SetTranslation(ZPoint{-float(box.x0), -float(box.y0)});
            TimeWindow const win = timeWindow(st, sc.p.timeView, sc.request());
            float const gw = float(W - 8), gh = float(H - 8), Q = gh * 0.25f;

            RectPath grid;
            if (win.seconds > 0 && win.fps > 0) {
                float const step = gw / float(win.seconds);
                double const firstSecond = std::trunc(std::ceil(win.start / win.fps) * win.fps);
                int const offset = int(std::trunc((firstSecond - win.start) * step / win.fps));
                for (int i = 0; i < win.seconds; ++i) {
                    int const x = int(std::trunc(float(i) * step)) + offset;
                    if (x == 0 || x == W - 9) continue;
                    if (float(x) >= gw) break;
                    grid.add(float(x + 4), 4, float(x + 5), float(H - 4));
                }
            }
            for (int k = 1; k <= 3; ++k) {
                float const y = std::trunc(float(k) * Q + 4);
                grid.add(4, y, gw + 4, y + 1);
            }
            grid.draw(renderer, place, Pixel{0.8824f, 0.8824f, 0.8824f, 1});

            RectPath border;
            border.add(0, 0, float(W), 4);
            border.add(0, float(H - 4), float(W), float(H));
            border.add(0, 0, 4, float(H));
            border.add(float(W - 4), 0, float(W), float(H));
            border.draw(renderer, place, Pixel{0.2745f, 0.549f, 0.7059f, 1});

            static Pixel const kGroupColours[kGroups] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
            if (win.count > 0) {
                float const S = gw / float(win.count);
                for (int g = 0; g < kGroups; ++g) {
                    if (!st.params().group[g].enabled) continue;
                    RectPath dashes;
                    for (int i = 0; i < win.count; ++i) {
                        float const v = st.envelope(g, win.start + i);
                        float const x = std::trunc(float(i) * S) + 4;
                        float const y = gh - (std::trunc(v * 0.8f * Q) + std::trunc(float(3 - g) * Q));
                        dashes.add(x, y, x + std::ceil(S), y + 4);
                    }
                    dashes.draw(renderer, place, kGroupColours[g]);
                }
                int const rel = st.current - win.start;
                if (rel >= 0 && rel <= win.count) {
                    float const x = std::round(gw / float(win.count) * float(rel)) + 4;
                    RectPath marker;
                    marker.add(x, 4, x + 2, float(H - 4));
                    marker.draw(renderer, place, Pixel{1, 1, 0, 1});
                }
            }
        }
        composite_(sc.in, {.mode = kit::BlendMode::Normal})
            .input(ID("background"), under)
            .input(ID("foreground"), sc.engine.ready(graph))
            .run(sc.ctx);
    }

    // The input at the block damage event's start frame, ready for the engine (none when it gives
    // no picture).
    static ImagePtr frozenSource(kit::Scene<Params> const& sc, GlitchState& st) {
        Operator::EvalContext frozen = sc.ctx;
        frozen.image = nullptr;
        frozen.output.time = double(st.event(VG::kBlockDamage, st.current).start);
        sc.in.eval(kit::kInputId, frozen);
        return frozen.image ? sc.engine.ready(frozen.image) : nullptr;
    }

    // On the CPU: whether the block damage's rows read the source's stored premultiplied pixels
    // themselves (a float RGBA host picture), so that no pass straightens the frame first.
    static bool blockRowsRead(kit::Scene<Params> const& sc) {
        return sc.engine.type() == Engine::kType_CPU && sc.read == kit::AlphaRead::Straighten &&
               sc.stored && rowsReadable(*sc.stored) && !kit::isStraight(*sc.stored);
    }
    // A float RGBA picture in host memory whose pixels are as its alpha state says.
    static bool rowsReadable(Image const& image) {
        return kit::hostFloatRGBA(image) && !dynamic_cast<kit::StraightView const*>(&image);
    }

    // The block damage: the damaged blocks of the (frozen) source drawn into a transparent layer,
    // laid over the picture with the block blend mode ("alphaComposite"), also when none is drawn.
    // With `straighten` the result is straightened; otherwise it is the composite's, premultiplied.
    // With `premultiplied` (blockRowsRead) `current` holds premultiplied pixels, straightened as they
    // are read. On the CPU, over a float RGBA host picture that covers the region, the layer is drawn
    // and laid over a band of rows at a time (blockDamageRows), a frozen source of that kind read in
    // place: the same pixels, without the layer's pass or a straightened copy of either picture.
    ImagePtr blockDamage(kit::Scene<Params> const& sc, GlitchState& st, ImagePtr const& current, Box const& region,
                         bool straighten, bool premultiplied) const {
        Settings const& p = st.params();
        Engine& engine = sc.engine;
        if (engine.type() == Engine::kType_CPU && rowsReadable(*current) && current->dod.contains(region) &&
            !region.isEmpty()) {
            ImagePtr const frozen = p.freezeSource ? frozenSource(sc, st) : nullptr;
            BlockSource source;
            ImagePtr converted;  // a frozen source the rows cannot read in place, converted as before
            if (frozen && rowsReadable(*frozen)) {
                source = BlockSource{frozen.get(), !kit::isStraight(*frozen), region.intersect(frozen->dod)};
            } else if (frozen) {
                converted = engine.convert(engine.straighten(frozen), Image::kFormat_Float, Image::kChannelMask_RGBA);
                source = BlockSource{converted.get(), false, region.intersect(converted->dod)};
            }
            // The composite's output: straight float RGBA over the region.
            Image::Descriptor const d{sc.request().size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                      Image::ALPHA_STRAIGHT, region};
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            kit::BlendMode const mode = blockBlendOf(p.blockBlend);
            // The layers' states as the operator's rows take them (in "None" an unknown state counts
            // as straight); the layer is straight.
            bool const bgStraight = premultiplied || (mode == kit::BlendMode::None ? current->alphaType != Image::ALPHA_PREMULT
                                                                                  : kit::isStraight(*current));
            ops::NormalRow const how =
                ops::normalRowOf(ops::AlphaComposite::Params{.mode = mode}, sc.request().straightAlpha(), true, bgStraight);
            blockDamageRows(blockPlan(st, st.envelope(VG::kBlockDamage, st.current)), *current, premultiplied, source,
                            *out, region, st.downX, st.downY, p.blockSaturation, mode, how);
            return straighten ? engine.straighten(out) : out;
        }
        ImagePtr const I = engine.convert(premultiplied ? engine.straighten(current) : current, Image::kFormat_Float,
                                          Image::kChannelMask_RGBA);
        Image::Descriptor const d = kit::floatDescriptor(*I, region);
        ImagePtr const layer =
            fill_(sc.in, {.color = Pixel{0, 0, 0, 0}}).input(engine.create(d, Image::kType_Engine)).render(sc.ctx, region);
        if (!layer) kit::fail(kName, "the block damage's layer could not be made");
        ImagePtr source = I;
        if (ImagePtr const frozen = p.freezeSource ? frozenSource(sc, st) : nullptr)
            source = engine.convert(engine.straighten(frozen), Image::kFormat_Float, Image::kChannelMask_RGBA);
        BlockPlan const plan = blockPlan(st, st.envelope(VG::kBlockDamage, st.current));
        Box const draw = region.intersect(layer->dod).intersect(source->dod);
        if (!plan.descs.empty() && !draw.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL) {
                std::size_t const patternBytes = std::size_t(kMosquitoPatternCount) * kMosquitoPatternSide * kMosquitoPatternSide;
                boost::intrusive_ptr<Buffer> const patterns = upload(kName, engine, mosquitoPatterns(), patternBytes);
                boost::intrusive_ptr<Buffer> const descs =
                    upload(kName, engine, plan.descs.data(), plan.descs.size() * sizeof(BlockRenderDescriptor));
                std::size_t begin = 0;
                for (std::size_t end : plan.ends) {
                    int const count = int(end - begin);
                    ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.blockDamage"))
                        .args(*layer, *source, patterns, descs, int(begin), count, Point{st.downX, st.downY}, p.blockSaturation)
                        .executeLines(draw, count);
                    begin = end;
                }
            } else {
                drawBlocks(plan, *source, *layer, draw, st.downX, st.downY, p.blockSaturation);
            }
        }
        ImagePtr const out = composite_(sc.in, {.mode = blockBlendOf(p.blockBlend)})
                                 .input(ID("background"), I)
                                 .input(ID("foreground"), layer)
                                 .render(sc.ctx, region);
        if (!out) kit::fail(kName, "the block damage's composite gave no picture");
        ImagePtr const ready = engine.ready(out);
        return engine.convert(straighten ? engine.straighten(ready) : ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
    }

    // The shake: n steps of the jolt from rest to its full extent averaged (one without motion blur),
    // each channel read through its own transform. The accumulator starts as a transparent "fill"
    // on OpenCL, as a row of zeros on the CPU. With `straighten` the source holds premultiplied pixels (a float RGBA host picture) that the
    // rows straighten as they read them.
    ImagePtr shake(kit::Scene<Params> const& sc, GlitchState& st, float s, ImagePtr const& source, bool straighten,
                   Flicker const* then = nullptr) const {
        Settings const& p = st.params();
        Engine& engine = sc.engine;
        Box const box = sc.box;
        ImagePtr const in = engine.convert(source, Image::kFormat_Float, Image::kChannelMask_RGBA);
        Jolts const jolts = shakeJolts(st, s);
        int const W = st.width, H = st.height, n = shakeSteps(jolts, W, H, p.rgbSplit, p.motionBlurStep);
        Image::Descriptor const d = kit::floatDescriptor(*in, box);
        ImagePtr dst = engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return dst;
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        ImagePtr prev;
        // The CPU's first step adds to a row of zeros, the same sums as a cleared accumulator
        // without clearing a picture for it.
        std::vector<float> const zeros(n > 1 && !ocl ? std::size_t(box.width()) * 4 : 0, 0.0f);
        if (n > 1 && ocl) {
            fill_(sc.in, {.color = Pixel{0, 0, 0, 0}}).input(engine.create(d, Image::kType_Engine)).run(sc.ctx);
            prev = sc.ctx.image;
        }
        float const opacity = 1.0f / float(n);
        int const edge = p.edgeMode;
        for (int k = 0; k < n; ++k) {
            Transforms const m = shakeTransforms(jolts, W, H, float(k + 1) / float(n), p.rgbSplit);
            if (ocl) {
                cl_float8 x[4];
                for (int c = 0; c < 4; ++c) std::copy(m[std::size_t(c)].m, m[std::size_t(c)].m + 8, x[c].s);
                ocl::Kernel::Runner(kit::kernel(kName, engine, "videoGlitch.shake"))
                    .args(*dst, *in, prev ? *prev : *in, x[0], x[1], x[2], x[3], opacity, edge)
                    .executePadded(box);
            } else {
                Image const* const before = prev.get();
                ShakeRow const row{m, *in, edge, opacity, straighten};
                bool const last = then && k + 1 == n;
                // Tiles of 256 x 32 pixels: a turned jolt reads across the rows of the picture, and
                // a tile's reads stay within a few of its pages. Bands of a few tiles' height, taken
                // by whichever worker is free: rows whose points leave the picture cost more.
                int const tileW = 256, tileH = 32;
                Parallel::forEachBand(box.y0, box.y1, [&](int b, int e) {
                    for (int ty = b; ty < e; ty += tileH)
                        for (int tx = box.x0; tx < box.x1; tx += tileW)
                            for (int y = ty; y < std::min(ty + tileH, e); ++y) {
                                int const xe = std::min(tx + tileW, box.x1);
                                float* o = reinterpret_cast<float*>(dst->pixel(tx, y));
                                float const* q = before ? reinterpret_cast<float const*>(before->pixel(tx, y))
                                                 : zeros.empty() ? nullptr
                                                                 : zeros.data() + std::size_t(tx - box.x0) * 4;
                                shakeRow(row, y, tx, xe, q, o);
                                if (last) flickerRow(*then, o, xe - tx);
                            }
                }, 4 * Parallel::hardwareThreads() - 1, tileH);
            }
            if (prev) {
                std::swap(dst, prev);
            } else if (n > 1) {
                prev = dst;
                if (k + 1 < n) dst = engine.create(d, Image::kType_Engine);
            }
        }
        return prev ? prev : dst;
    }

    // The flicker of envelope s: false when it changes nothing.
    static bool flickerRule(GlitchState& st, float s, Flicker& rule) {
        Settings const& p = st.params();
        if (p.brightness * s < 0.0001f && p.saturation * s < 0.0001f) return false;
        int const start = st.event(3, st.current).start;
        std::uint32_t const seedByte = std::uint32_t(p.group[3].seed);
        float const Rb = PhiloxRandFloatBipolar(st.counter(start, seedByte, 0x18, 0));
        float const Rs = PhiloxRandFloatBipolar(st.counter(start, seedByte, 0x19, 0));
        float const b = std::clamp((p.brightnessOffset + p.brightnessRandomness * Rb) * p.brightness * s * s, -1.0f, 1.0f);
        float const z = std::clamp((p.saturationOffset + p.saturationRandomness * Rs) * p.saturation * s * s, -1.0f, 1.0f);
        bool const doBrightness = std::fabs(b) >= 0.0001f, doSaturation = std::fabs(z) >= 0.0001f;
        if (!doBrightness && !doSaturation) return false;
        rule = Flicker{doBrightness ? (b + 1.01f) / (1.01f - b) : 1.0f, doSaturation, z};
        return true;
    }

    // n pixels flickered in place, eight at a time as the flicker's rows take them from the row's
    // first pixel, the same operations as flickered.
    static void flickerRow(Flicker const& f, float* row, int n) {
        kit::lanes::detail::quadRow(
            row, row, n,
            [f](kit::lanes::Quad const& q, kit::lanes::Quad& o) LANES_INLINE { flickeredLanes(q, o, f.factor, f.doSaturation, f.z); },
            [f](Pixel const& q) { return flickered(q, f.factor, f.doSaturation, f.z); });
    }

    ImagePtr flicker(GlitchState& st, float s, Engine& engine, ImagePtr const& src, Box const& box) const {
        Flicker rule;
        if (!flickerRule(st, s, rule)) return src;
        float const factor = rule.factor, z = rule.z;
        bool const doSaturation = rule.doSaturation;
        ImagePtr out = engine.create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        if (engine.type() == Engine::kType_CPU) {
            // Eight pixels at a time, the same operations as flickered.
            kit::lanes::mapQuads(
                kName, *src, *out, box,
                [factor, doSaturation, z](kit::lanes::Quad const& q, kit::lanes::Quad& o)
                    LANES_INLINE { flickeredLanes(q, o, factor, doSaturation, z); },
                [factor, doSaturation, z](Pixel const& q) { return flickered(q, factor, doSaturation, z); });
            return out;
        }
        kit::mapPixels(kName, engine, *src, *out, box, "videoGlitch.flicker",
                       [factor, doSaturation, z](Pixel q) { return flickered(q, factor, doSaturation, z); }, factor,
                       std::int32_t(doSaturation), z);
        return out;
    }

    static Pixel flickered(Pixel q, float factor, bool doSaturation, float z) {
        q.r *= factor, q.g *= factor, q.b *= factor;
        if (!doSaturation) return q;
        float* c[3] = {&q.r, &q.g, &q.b};
        // Rank by compare-and-swap: c[0] the smallest ... c[2] the largest.
        auto order = [&](int i, int j) {
            if (*c[i] > *c[j]) std::swap(c[i], c[j]);
        };
        order(0, 1), order(1, 2), order(0, 1);
        float const mx = *c[2], mn = *c[0], mid = *c[1];
        if (mx <= 0.00001f) return q;
        float const sat = (mx - mn) / mx;
        if (sat <= 0.00001f) return q;
        float const mf = (mid - mn) / (mx - mn), newSat = std::clamp(sat + z, 0.0f, 1.0f);
        float const newMin = mx - mx * newSat, newMid = mx * mf - (mf - 1) * newMin;
        *c[0] = newMin, *c[1] = newMid;
        return q;
    }

    // flickered in lanes: the compare-and-swap ranking carries each lane's channel numbers along
    // with its values, so the smallest and the middle value are written back to the channels the
    // one-pixel rule writes them to.
    [[gnu::always_inline]] static void flickeredLanes(kit::lanes::Quad const& q, kit::lanes::Quad& o, float factor,
                                                      bool doSaturation, float z) {
        using F = kit::lanes::Floats;
        o.r = q.r * factor, o.g = q.g * factor, o.b = q.b * factor, o.a = q.a;
        if (!doSaturation) return;
        F v[3] = {o.r, o.g, o.b};
        F k[3] = {F{} + 0.0f, F{} + 1.0f, F{} + 2.0f};
        auto order = [&](int i, int j) LANES_INLINE {
            auto const swap = v[i] > v[j];
            F const vi = v[i], ki = k[i];
            v[i] = swap ? v[j] : vi, v[j] = swap ? vi : v[j];
            k[i] = swap ? k[j] : ki, k[j] = swap ? ki : k[j];
        };
        order(0, 1), order(1, 2), order(0, 1);
        F const mx = v[2], mn = v[0], mid = v[1];
        F const sat = (mx - mn) / mx;
        F const tiny = F{} + 0.00001f;
        auto const keep = (mx <= tiny) | (sat <= tiny);
        F const mf = (mid - mn) / (mx - mn), raised = sat + z;
        F const one = F{} + 1.0f;
        F const newSat = raised < F{} ? F{} : (one < raised ? one : raised);
        F const newMin = mx - mx * newSat, newMid = mx * mf - (mf - one) * newMin;
        F* const c[3] = {&o.r, &o.g, &o.b};
        for (int ch = 0; ch < 3; ++ch) {
            F const was = *c[ch];
            F const channel = F{} + float(ch);
            F const now = k[0] == channel ? newMin : (k[1] == channel ? newMid : was);
            *c[ch] = keep ? was : now;
        }
    }

    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Fill> fill_;
};

kit::Registration<VideoGlitchOperator> const registration("Video Glitch", Cap::Cpu | Cap::OpenCL | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_videoGlitch
