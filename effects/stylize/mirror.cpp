// "mirror" (the effect "Mirror"): one half of the picture reflected onto the other across a line
// through a centre at an angle. With θ the angle, (s, k) = (sin θ, cos θ), o the frame's centre and
// z the centre parameter in pixels (the point × the frame size), an output pixel d = (x, y) − o is
// turned by −θ about z: q = R(−θ)(d − z) + z. Where q.x ≥ z.x it is on the mirrored side and shows
// the point m = (z.x − q.x, q.y − z.y) turned back by +θ, plus z and o; elsewhere it keeps its own
// pixel ("mirrorOnly", hidden, set by parents: it becomes transparent). So the line runs through
// o + z along (−s, k), and the side towards (k, s) takes the reflection: at 0° the right half, at
// 90° the lower rows.
//
// Mirrored points fall between pixels: they are resampled with the Catmull-Rom filter ("catrom",
// clamped to [0, 1]) over the taps floor(p − 2) … ceil(p + 2) − 1 of each axis; taps beyond the
// input follow the edge mode ("No" transparent, "Tile" wraps, "Reflect" mirrors repeating the edge
// pixel) against the input's data box. A one-channel picture stays one channel, clamped to [0, 1];
// other layouts are worked as float RGBA (an RGB picture reads alpha 1).
//
// Regions: any output pixel may show any part of the frame, so the input is asked for over the
// whole frame (united with the request) and the edge box is the input's data box, the same for
// every tile; the offset o is the frame's centre, not the region's. The output covers the request.
// Engines: the CPU rows sample through fxx::filteredSampleRgba / filteredSampleGray; the kernels
// "mirror.mirrorOp" and "mirror.mirrorOnlyOp" take the same taps and weights in float and agree
// within 2e-6 of full scale.
#include <cmath>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "imaging/EdgeSampling.h"

namespace fxx::op_mirror {
namespace {

// The menu's items, in the order of its indices; each gives the sampler's edge mode.
enum class Wrap { No, Tile, Reflect };

struct Params {
    Point2D center;  // units of the frame size, (0, 0) at the frame's centre
    float angle = 0;  // degrees
    Wrap edgeMode = Wrap::No;
    bool mirrorOnly = false;
};

EdgeMode edgeModeOf(Wrap w) {
    return w == Wrap::No ? EdgeMode::Transparent : w == Wrap::Tile ? EdgeMode::Wrap : EdgeMode::Reflect;
}

// The mapping of one evaluation: output pixel to the point it shows.
struct Mapping {
    Point2D z;  // the centre parameter in pixels
    Point2D o;  // the frame's centre
    float s = 0, k = 1;

    Mapping(Params const& p, Size frame) {
        float const theta = p.angle * 0.0174533f;
        s = std::sin(theta), k = std::cos(theta);
        z = Point2D{p.center.x * float(frame.width), p.center.y * float(frame.height)};
        o = Point2D{float(frame.width) * 0.5f, float(frame.height) * 0.5f};
    }

    // The point pixel (x, y) shows; false on the kept side (the pixel's own position). The turns
    // are fused multiply-adds, as the kernels compute them, so both engines sample the same points.
    bool mirrored(int x, int y, Point2D& at) const {
        float const dx = float(x) - o.x, dy = float(y) - o.y;
        float const px = dx - z.x, py = dy - z.y;
        float const qx = std::fma(k, px, std::fma(s, py, z.x)), qy = std::fma(-s, px, std::fma(k, py, z.y));
        if (qx < z.x) {
            at = Point2D{dx + o.x, dy + o.y};
            return false;
        }
        float const mx = z.x - qx, my = qy - z.y;
        at = Point2D{std::fma(k, mx, std::fma(-s, my, z.x)) + o.x, std::fma(s, mx, std::fma(k, my, z.y)) + o.y};
        return true;
    }
};

class MirrorOperator : public kit::Filter<MirrorOperator, Params> {
public:
    static constexpr char kName[] = "mirror";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("centerXY", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("edgeMode", kit::menu(Wrap::No, {"No", "Tile", "Reflect"}).setLabel("Edge Mode"), &Params::edgeMode),
        kit::param("mirrorOnly", ParamDef(false).setLabel("Mirror Only").addFlags(ParamDef::kFlag_Hidden),
                   &Params::mirrorOnly),
    };

    // The whole frame, whatever the region: a reflection may come from anywhere in it.
    Box reads(Params const&, Box const& roi, OutputContext const& out) const {
        Box const frame(0, 0, out.size.width, out.size.height);
        return roi.isInfinite() || frame.isEmpty() ? roi : frame.unite(roi);
    }

    // One channel stays one channel; everything else is worked as float RGBA.
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        Image::Descriptor d = kit::floatDescriptor(src, box);
        if (src.channelMask != Image::kChannelMask_A) {
            d.channelMask = Image::kChannelMask_RGBA;
            if (src.channelMask != Image::kChannelMask_RGBA) d.alphaType = Image::ALPHA_STRAIGHT;
        }
        return d;
    }

    void render(kit::Frame<Params> const& f) const {
        bool const gray = f.src->channelMask == Image::kChannelMask_A;
        kit::ImagePtr const src =
            f.engine.convert(f.src, Image::kFormat_Float, gray ? Image::kChannelMask_A : Image::kChannelMask_RGBA);
        Mapping const map(f.p, f.output().size);
        EdgeMode const mode = edgeModeOf(f.p.edgeMode);
        if (f.ocl()) {
            float const filterScale[2] = {1, 1};
            int const filterSize[2] = {4, 4};
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, f.p.mirrorOnly ? "mirror.mirrorOnlyOp" : "mirror.mirrorOp"))
                .args(*f.out, *src, int(mode), 4, Point2D{filterScale[0], filterScale[1]},
                      Point{filterSize[0], filterSize[1]}, int(gray ? Image::kChannelMask_A : Image::kChannelMask_RGBA),
                      map.z, Point2D{map.s, map.k}, Point2D{-map.s, map.k}, map.o)
                .execute(f.box);
            return;
        }
        EdgeSampler const view = edgeSampler(*src, src->dod, mode);
        FilteredSampler const sampler{&view, filt_find("catrom"), 1.0f, 1.0f};
        bool const only = f.p.mirrorOnly;
        Image& out = *f.out;
        Box const box = f.box;
        edgesampling::withWeigher(*sampler.filter, [&](auto const& weigher) {
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                float* o = reinterpret_cast<float*>(out.pixel(box.x0, y));
                int const n = gray ? 1 : 4;
                for (int x = box.x0; x < box.x1; ++x, o += n) {
                    Point2D at;
                    if (!map.mirrored(x, y, at)) {
                        // The kept side reads its own pixel: Catmull-Rom on a whole pixel weighs it 1
                        // and every other tap 0, so the copy is the filtered value.
                        if (only) {
                            for (int c = 0; c < n; ++c) o[c] = 0.0f;
                        } else if (gray) {
                            edgesampling::fetch<1>(view, x, y, mode, o);
                            o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                        } else {
                            edgesampling::fetch<4>(view, x, y, mode, o);
                        }
                        continue;
                    }
                    if (gray) {
                        filteredSample<1>(sampler, weigher, at, o);
                        o[0] = o[0] < 0.0f ? 0.0f : (o[0] > 1.0f ? 1.0f : o[0]);
                    } else {
                        filteredSample<4>(sampler, weigher, at, o);
                    }
                }
            });
        });
    }
};

kit::Registration<MirrorOperator> const registration("Mirror", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mirror
