// "directionalBlur": the Directional Blur effect (the swish pans, a dissolve and the flutter cut
// create it too). It turns the input so that the chosen direction lies along x ("rotate"), blurs
// it with "channelMultiBlur" (by default horizontally only) and turns the result back. The
// channel blur's parameters are the effect's own, with other defaults: "blur" 50, "scaleY" 0,
// red, green and blue at 100 %, and an edge-mode menu without "Wrap". "Direction" 90 blurs
// horizontally without turning; 0 and 180 blur vertically.
//
// The channel blur's rows are this effect's own (ChannelBlurFamily.h), read into its Params and
// handed to the child with each pass.
//
// Regions: turning needs the whole input (what "rotate" asks for); without a turn (along x, or a
// blur of no reach, which is then not turned at all) it reads what the channel blur reads. The
// domain grows by the channel blur's growth turned back into the image's axes:
// ex = ceil(|dx cos a| + |dy sin a|), ey = ceil(|dx sin a| + |dy cos a|).
// The chosen edge mode (Repeat for the Gaussian) holds while the input covers the output's domain
// wherever it is read; otherwise the turned picture is blurred over its box grown by the blur, and
// outside the input reads as transparent. Where the turned frame's box is many times the target (a
// strip, a small tile of a large frame), the target is made in pieces from the parts of the turned
// picture each reads (inPieces): the same pixels to the running sums' rounding, in memory of the
// pieces' size rather than the turned frame's.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/Matrix.h"

#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "effects/blur/directionalBlur.h"
#include "framework/Composite.h"
#include "imaging/EdgeMode.h"
#include "ops/geometry/TransformModal.h"
#include "ops/geometry/rotate.h"

namespace fxx::directionalblur {
namespace {
std::atomic<bool> gPieces{true};
}  // namespace

bool setTurnsInPieces(bool pieces) { return gPieces.exchange(pieces); }

}  // namespace fxx::directionalblur

namespace fxx::op_directionalBlur {
namespace {

using directionalblur::gPieces;

using channelblur::Quality;
using Params = ops::DirectionalBlur::Params;

// The turn that brings the direction onto x, in [0, 360).
float rotation(Params const& p) {
    float r = std::fmod(p.angle - 90.0f, 360.0f);
    return r < 0 ? r + 360.0f : r;
}
bool turns(Params const& p) { return std::abs(rotation(p)) >= 0.001f; }

// The edge modes offered: no "Wrap".
StringList const& edgeItems() {
    static StringList const items{String("Transparent"), String("Repeat"), String("Reflect")};
    return items;
}

class DirectionalBlurOperator : public kit::Composite<DirectionalBlurOperator, Params> {
public:
    static constexpr auto& kName = ops::DirectionalBlur::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // "premultiply" decides, in the child
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("angle", ParamDef::angle(45.0f).setLabel("Direction"), &Params::angle),
        channelblur::rows<Params>({{"scaleR", "Blur Red", &Params::scaleR},
                                   {"scaleG", "Blur Green", &Params::scaleG},
                                   {"scaleB", "Blur Blue", &Params::scaleB},
                                   {"scaleA", "Blur Alpha", &Params::scaleA}},
                                  400.0f, edgeItems()),
        kit::param("draft", ParamDef::boolean(false, ParamDef::kFlag_Hidden).setLabel("Draft"), &Params::draft),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, rotate_);
        return Composite::init(ctx);
    }

    // Everything when it turns for a blur, else what the channel blur reads.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (turns(p) && !roi.isEmpty() && reaches(p, in, out, roi)) return Box::infiniteBox();
        return blur(in, p, p.edgeMode).reads(out, roi);
    }

    // The channel blur's growth of the domain, turned back into the image's axes.
    Box domain(Params const& p, InputContext const& in, Box const& d0, OutputContext const& out) const {
        if (d0.isEmpty() || d0.isInfinite()) return d0;
        OutputContext grown = out;
        blur(in, p, p.edgeMode).prepareOp(kit::kOutputId, grown);
        float const dx = float(grown.dod.x1 - d0.x1), dy = float(grown.dod.y1 - d0.y1);
        float const a = rotation(p) * 3.1415927f / 180.0f;
        float const c = std::cos(a), s = std::sin(a);
        int const ex = int(std::ceil(std::abs(dx * c) + std::abs(dy * s)));
        int const ey = int(std::ceil(std::abs(dx * s) + std::abs(dy * c)));
        return d0.grown(ex, ey);
    }

    // False when the host stops the render between the turns.
    bool render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        EvalContext& ctx = s.ctx;
        EdgeMode const chosen = p.quality == Quality::Gaussian ? EdgeMode::Repeat : p.edgeMode;
        Box const domain = ctx.output.dod;
        Box const request = ctx.output.roi;
        Box const target = domain.isEmpty() ? request : (request.isEmpty() ? domain : domain.intersect(request));
        Box const read = reads(p, s.in, request, ctx.output);
        bool const holds =
            blurregions::edgeModeHolds(s.src->dod, domain, domain.isEmpty() ? read : read.intersect(domain));
        EdgeMode const edgeMode = holds ? chosen : EdgeMode::Transparent;
        float const turn = rotation(p);

        if (!turns(p) || !reaches(p, s.in, ctx.output, request)) {
            // Straight along x, or no blur to turn for (a turn there and back would only resample
            // the picture): the channel blur over the request.
            ctx.output.roi = target;
            blur(s.in, p, edgeMode).input(s.src).run(ctx);
            return true;
        }

        // "rotate" turns about its input's data box centre in whole pixels. The turned picture is
        // made over a box centred on the same point (the turned input with a pixel more on each
        // side, read by the edge mode, so no edge row is lost to rounding), so that the turn back
        // is about the same centre.
        Box const input = s.src->dod;
        Box const turnedAll = centredOn(input, turnedBox(input.isEmpty() ? input : input.grown(1, 1), turn, input));
        if (inPieces(s, p, turn, edgeMode, holds, turnedAll, target)) return !ctx.aborted();
        ctx.output.roi = ctx.output.dod = turnedAll;
        if (!turnReadOnly(s, p, turn, edgeMode, target)) rotate(s.in, p, turn, edgeMode).input(s.src).run(ctx);
        if (ctx.aborted()) return false;
        kit::ImagePtr const turned = ctx.image;

        // The turned picture blurred over its box, grown by the blur unless the edge mode holds.
        OutputContext region = ctx.output;
        region.roi = region.dod = turned->dod;
        if (!holds) blur(s.in, p, p.edgeMode).prepareOp(kit::kOutputId, region);
        ctx.output.roi = ctx.output.dod = region.dod;
        blur(s.in, p, edgeMode).input(turned).run(ctx);

        ctx.output.roi = ctx.output.dod = target;
        rotate(s.in, p, -turn, edgeMode).input(ctx.image).run(ctx);
        return true;
    }

private:
    // A turned frame's box holds the frame turned whole: a strip of 16384 x 16 turned by 45 degrees
    // is a square of 11,600 pixels a side, gigabytes for a frame of one million pixels. Where that
    // box (blurred) is many times the target, the target is made in square pieces instead, each
    // from the part of the turned picture its turn back reads (its corners turned, the taps' spare
    // and the blur's reach around them, twice: what the blur writes and what it reads), so the
    // memory is that of a piece and its reach. The turns about the same centre and the blur's own
    // reach keep every pixel that of the whole turn (to the running sums' rounding, as tiles are).
    // False, with nothing done, where one piece is the cheaper.
    bool inPieces(kit::Scene<Params> const& s, Params const& p, float turn, EdgeMode edgeMode, bool holds,
                  Box const& turnedAll, Box const& target) const {
        EvalContext& ctx = s.ctx;
        if (!gPieces.load() || target.isEmpty() || turnedAll.isEmpty() || !s.src) return false;
        // The blurred picture's box as one piece makes it, whose centre the turn back turns about.
        OutputContext whole = ctx.output;
        whole.roi = whole.dod = turnedAll;
        if (!holds) blur(s.in, p, p.edgeMode).prepareOp(kit::kOutputId, whole);
        Box const blurredAll = whole.dod;
        OutputContext probe = ctx.output;
        probe.roi = probe.dod = turnedAll;
        Box const reads = blur(s.in, p, edgeMode).reads(probe, turnedAll);
        if (reads.isInfinite() || !reads.contains(turnedAll) || blurredAll.isInfinite()) return false;
        std::int64_t const rx = std::max(turnedAll.x0 - reads.x0, reads.x1 - turnedAll.x1);
        std::int64_t const ry = std::max(turnedAll.y0 - reads.y0, reads.y1 - turnedAll.y1);
        if (rx > 1 << 20 || ry > 1 << 20) return false;
        auto area = [](Box const& b) { return b.isEmpty() ? std::int64_t(0) : std::int64_t(b.width()) * b.height(); };
        if (area(blurredAll) <= 4 * area(target) + (std::int64_t(1) << 20)) return false;

        // The turn into the turned picture's space (target pixels to turned pixels), and back.
        Box const S = s.src->dod;
        Matrix M;
        float const cx = float(centre(S.x0, S.x1)), cy = float(centre(S.y0, S.y1));
        M.translate(Point4D{cx, cy, 0, 0});
        M.rotate(matrixDegrees(turn) * 3.1415927f / 180.0f);
        M.translate(Point4D{-cx, -cy, 0, 0});
        constexpr int kSpare = 4;  // the bilinear taps' pixel and the rounding of the corners
        struct Piece {
            Box box, blurred, turned;
        };
        struct Plan {
            std::vector<Piece> pieces;
            std::int64_t work = 0, peak = 0;  // pixels made in all, and at most for one piece
        };
        auto plan = [&](int side) {
            Plan made;
            for (int y = target.y0; y < target.y1; y += std::min(side, target.y1 - y))
                for (int x = target.x0; x < target.x1; x += std::min(side, target.x1 - x)) {
                    Piece piece;
                    piece.box = Box(x, y, x + std::min(side, target.x1 - x), y + std::min(side, target.y1 - y));
                    Box const reached = (M * piece.box).grown(kSpare, kSpare);
                    piece.blurred = reached.grown(int(rx), int(ry)).intersect(blurredAll);
                    piece.turned = piece.blurred.grown(int(rx), int(ry)).intersect(turnedAll);
                    if (piece.blurred.isEmpty() || piece.turned.isEmpty()) piece.blurred = piece.turned = Box();
                    std::int64_t const cost = area(piece.blurred) + area(piece.turned);
                    made.work += cost;
                    made.peak = std::max(made.peak, cost);
                    made.pieces.push_back(piece);
                }
            return made;
        };
        // Square pieces of 256 to 4096 pixels: a piece's turned part is its diagonal and the blur's
        // reach twice on each side, so smaller pieces cost more work for their pixels and larger
        // ones more memory. The least work whose piece keeps within a few frames of memory (16
        // Mpixels at least), else the least memory.
        std::int64_t const budget = std::max(8 * area(target), std::int64_t(1) << 24);
        std::optional<Plan> chosen, smallest;
        for (int side = 256; side <= 4096; side *= 2) {
            Plan made = plan(side);
            if (!smallest || made.peak < smallest->peak) smallest = made;
            if (made.peak <= budget && (!chosen || made.work < chosen->work)) chosen = std::move(made);
            if (side >= target.width() && side >= target.height()) break;
        }
        if (!chosen) chosen = std::move(smallest);
        if (!chosen || 2 * chosen->peak >= area(blurredAll) + area(turnedAll)) return false;
        std::vector<Piece> const& pieces = chosen->pieces;

        // The turn back as "rotate" makes it about the blurred picture's centre, into one output.
        float const bx = float(centre(blurredAll.x0, blurredAll.x1)), by = float(centre(blurredAll.y0, blurredAll.y1));
        Matrix back;
        back.translate(Point4D{bx, by, 0, 0});
        back.rotate(matrixDegrees(-turn) * 3.1415927f / 180.0f);
        back.translate(Point4D{-bx, -by, 0, 0});
        Matrix const backInverse = back.invert();
        Engine& engine = s.engine;
        kit::ImagePtr out;
        for (Piece const& piece : pieces) {
            if (ctx.aborted()) return true;
            kit::ImagePtr blurred;
            if (!piece.blurred.isEmpty()) {
                ctx.output.roi = ctx.output.dod = piece.turned;
                if (!turnReadOnly(s, p, turn, edgeMode, piece.box))
                    rotate(s.in, p, turn, edgeMode).input(s.src).run(ctx);
                if (ctx.aborted()) return true;
                // The blur's domain is its input (as the turned frame is the whole turn's), so its
                // edge mode holds where the turned frame ends; inside, nothing it writes reads
                // beyond the piece's turned part.
                kit::ImagePtr const turned = ctx.image;
                ctx.output.roi = piece.blurred;
                ctx.output.dod = piece.blurred.unite(piece.turned);
                blur(s.in, p, edgeMode).input(turned).run(ctx);
                blurred = ctx.image ? engine.ready(ctx.image) : kit::ImagePtr();
                if (blurred && !ctx.output.straightAlpha()) blurred = engine.premultiply(blurred);
            }
            if (!out) {
                if (!blurred) continue;  // the pieces before read nothing: made below, cleared
                Image::Descriptor d = kit::outputDescriptor(*blurred, target);
                d.size = blurred->size;
                out = engine.create(d, Image::kType_Engine);
                if (!out) return false;
                engine.clear(*out);
            }
            if (blurred) transformModal(engine, blurred, out, piece.box, backInverse, p.draft, int(edgeMode));
        }
        ctx.output.roi = ctx.output.dod = target;
        if (!out) return false;
        ctx.image = out;
        return true;
    }

    // The first turn on the CPU as "rotate" makes it (the same taps and weights, the same matrix),
    // but only where the blur's pixels that the turn back reads look: a turned frame's box is twice
    // the frame at 45 degrees, and the corners outside the turned frame (and the blur's reach) are
    // read by no one. They are zero: the running sums pass over them exactly as over the picture,
    // so the pixels read change only by the sums' rounding. False, with nothing done, where it
    // does not apply (OpenCL, draft, a turn "rotate" leaves out, not four floats).
    bool turnReadOnly(kit::Scene<Params> const& s, Params const& p, float turn, EdgeMode edgeMode, Box const& target) const {
        EvalContext& ctx = s.ctx;
        float const r = matrixDegrees(turn);
        if (s.ocl() || p.draft || !s.src || !(r >= 0.001f && r <= 359.999f) || target.isEmpty()) return false;
        Box const T = ctx.output.roi;
        OutputContext region = ctx.output;
        region.roi = region.dod = T;
        Box const reads = blur(s.in, p, edgeMode).reads(region, T);
        if (T.isEmpty() || reads.isInfinite() || !reads.contains(T)) return false;
        int const rx = std::max(T.x0 - reads.x0, reads.x1 - T.x1), ry = std::max(T.y0 - reads.y0, reads.y1 - T.y1);
        if (rx > 1 << 20 || ry > 1 << 20) return false;
        Engine& engine = s.engine;
        kit::ImagePtr src = engine.ready(s.src);
        if (!ctx.output.straightAlpha()) src = engine.premultiply(src);
        if (!src || src->dod.isEmpty()) return false;
        Box const S = src->dod;
        float const cx = float(centre(S.x0, S.x1)), cy = float(centre(S.y0, S.y1));
        Matrix M;
        M.translate(Point4D{cx, cy, 0, 0});
        M.rotate(r * 3.1415927f / 180.0f);
        M.translate(Point4D{-cx, -cy, 0, 0});
        // Where the turn back's taps lie in the turned picture: the target's corners turned.
        float qx[4], qy[4];
        float const xs[4] = {float(target.x0), float(target.x1), float(target.x1), float(target.x0)};
        float const ys[4] = {float(target.y0), float(target.y0), float(target.y1), float(target.y1)};
        for (int k = 0; k < 4; ++k) {
            qx[k] = M[0] * xs[k] + M[4] * ys[k] + M[12];
            qy[k] = M[1] * xs[k] + M[5] * ys[k] + M[13];
        }
        std::vector<std::pair<int, int>> spans(std::size_t(T.height()));
        constexpr float kSpare = 4.0f;  // the bilinear taps' pixel and the rounding of the centres
        for (int y = T.y0; y < T.y1; ++y) {
            float const ya = float(y) - float(ry) - kSpare, yb = float(y) + 1.0f + float(ry) + kSpare;
            float lo = std::numeric_limits<float>::infinity(), hi = -lo;
            for (int k = 0; k < 4; ++k) {
                float const x0 = qx[k], y0 = qy[k], x1 = qx[(k + 1) % 4], y1 = qy[(k + 1) % 4];
                // The edge clipped to the rows ya to yb.
                float t0 = 0.0f, t1 = 1.0f;
                if (y1 != y0) {
                    float const ta = (ya - y0) / (y1 - y0), tb = (yb - y0) / (y1 - y0);
                    t0 = std::max(t0, std::min(ta, tb)), t1 = std::min(t1, std::max(ta, tb));
                } else if (y0 < ya || y0 > yb) {
                    continue;
                }
                if (t0 > t1) continue;
                float const e0 = x0 + (x1 - x0) * t0, e1 = x0 + (x1 - x0) * t1;
                lo = std::min({lo, e0, e1}), hi = std::max({hi, e0, e1});
            }
            std::pair<int, int>& span = spans[std::size_t(y - T.y0)];
            if (!(lo <= hi)) {
                span = {T.x0, T.x0};
                continue;
            }
            double const from = std::floor(double(lo)) - rx - kSpare, to = std::ceil(double(hi)) + rx + kSpare + 1.0;
            span = {int(std::clamp(from, double(T.x0), double(T.x1))), int(std::clamp(to, double(T.x0), double(T.x1)))};
        }
        Image::Descriptor d = kit::outputDescriptor(*src, T);
        d.size = src->size;
        kit::ImagePtr const out = engine.create(d, Image::kType_Engine);
        if (!out || !transformModalSpans(engine, src, out, T, M.invert(), int(edgeMode), spans.data())) return false;
        ctx.image = out;
        return true;
    }

    // The degrees "rotate" turns its matrix by for an angle (its own arithmetic, for its bits).
    static float matrixDegrees(float angle) {
        float a = std::fmod(angle, 360.0f);
        if (a < 0) a += 360.0f;
        return 360.0f - a;
    }

    // The integer centre "rotate" turns about.
    static std::int64_t centre(int a, int b) { return (std::int64_t(a) + b) / 2; }

    // The box `b` turned by `degrees` about the centre of `around`.
    static Box turnedBox(Box const& b, float degrees, Box const& around) {
        if (b.isEmpty()) return b;
        float const cx = float(centre(around.x0, around.x1)), cy = float(centre(around.y0, around.y1));
        Matrix m;
        m.translate(Point4D{cx, cy, 0, 0});
        m.rotate((360.0f - degrees) * 3.1415927f / 180.0f);
        m.translate(Point4D{-cx, -cy, 0, 0});
        return m * b;
    }

    // The smallest box holding `b` whose integer centre is that of `around`.
    static Box centredOn(Box const& around, Box const& b) {
        if (b.isEmpty() || around.isEmpty()) return b;
        std::int64_t const cx = centre(around.x0, around.x1), cy = centre(around.y0, around.y1);
        std::int64_t const hx = std::max(cx - b.x0, b.x1 - cx), hy = std::max(cy - b.y0, b.y1 - cy);
        return Box(int(cx - hx), int(cy - hy), int(cx + hx), int(cy + hy));
    }

    // Whether the channel blur reads beyond the region: a blur of no reach needs no turn.
    bool reaches(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        return roi.isEmpty() || blur(in, p, p.edgeMode).reads(out, roi) != roi;
    }

    // The channel blur's pass: the effect's own channel rows, the edge mode as it holds.
    kit::Pass blur(InputContext const& in, Params const& p, EdgeMode edgeMode) const {
        return blur_(in, channelblur::channelBlurOf(p, {p.scaleR, p.scaleG, p.scaleB, p.scaleA}, edgeMode));
    }

    kit::Pass rotate(InputContext const& in, Params const& p, float angle, EdgeMode edgeMode) const {
        return rotate_(in, {.angle = angle, .edgeMode = edgeMode, .clip = true, .draft = p.draft});
    }

    kit::Child<ops::ChannelMultiBlur> blur_;
    kit::Child<ops::Rotate> rotate_;
};

kit::Registration<DirectionalBlurOperator> const registration("Directional Blur",
                                                              caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_directionalBlur
