#include "imaging/GuidedFilter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/BoxBlur.h"
#include "imaging/Scaler.h"
#include "imaging/Threads.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// ---- views and boxes -----------------------------------------------------------------------

// A float image seen as rows of `channels` floats per pixel over its data box.
struct View {
    std::uint8_t* data;
    std::ptrdiff_t rowBytes;
    int channels;
    Box box;

    explicit View(Image const& image)
        : data(image.data), rowBytes(image.rowBytes), channels(Image::channelCount(image.channelMask)), box(image.dod) {}
    float* at(int x, int y) const {
        return reinterpret_cast<float*>(data + std::ptrdiff_t(y - box.y0) * rowBytes) + std::ptrdiff_t(x - box.x0) * channels;
    }
    bool holdsRow(int y, int x0, int x1) const {
        return !box.isEmpty() && y >= box.y0 && y < box.y1 && x0 >= box.x0 && x1 <= box.x1;
    }
};

// Where two operand boxes meet. An empty box does not restrict: with one empty box the other one,
// with both empty the first.
Box overlap(Box const& p, Box const& q) {
    if (!p.isEmpty() && !q.isEmpty()) return p.intersect(q);
    return p.isEmpty() && !q.isEmpty() ? q : p;
}

template <class... Images>
Box overlapOf(Image const& first, Images const&... rest) {
    Box v = first.dod;
    ((v = overlap(v, rest.dod)), ...);
    return v;
}

Image::AlphaType workingAlpha(Image::ChannelMask mask) {
    return mask == Image::kChannelMask_RGBA ? Image::ALPHA_UNKNOWN : Image::ALPHA_OPAQUE;
}

Image::Descriptor describe(Size size, Image::ChannelMask mask, Box const& box) {
    return Image::Descriptor{size, Image::kFormat_Float, mask, workingAlpha(mask), box};
}

ImagePtr make(Image::Descriptor const& d) { return ImagePtr(new Image(d)); }

void forRows(Box const& box, auto&& body) {
    if (box.isEmpty()) return;
    Parallel::forEachRow(box.y0, box.y1, body, imaging::parallelWorkers());
}

// ---- the pass family ----------------------------------------------------------------------

// Writes `out` over its whole data box: fn of the operands inside the valid box, 0 elsewhere. An
// operand reads 0 outside its own box; a one-float operand serves every channel of the output.
// Each pixel is read before it is written, so the output may be one of the operands.
template <int OC, class Fn, class... Ops>
void passOf(Image& out, Box const& valid, Fn const& fn, Ops const&... operands) {
    constexpr int N = sizeof...(Ops);
    View const o(out);
    std::array<View, N> const ops{View(operands)...};
    auto apply = [&]<std::size_t... I>(std::array<float const*, N> const& p, std::array<int, N> const& m, int c,
                                       std::index_sequence<I...>) { return fn(p[I][c * m[I]]...); };
    forRows(o.box, [&](int y) {
        float* row = o.at(o.box.x0, y);
        int const width = o.box.width();
        bool const rowValid = !valid.isEmpty() && y >= valid.y0 && y < valid.y1;
        int const cx0 = rowValid ? std::clamp(valid.x0, o.box.x0, o.box.x1) : o.box.x1;
        int const cx1 = rowValid ? std::clamp(valid.x1, cx0, o.box.x1) : o.box.x1;
        std::fill(row, row + std::ptrdiff_t(cx0 - o.box.x0) * OC, 0.0f);
        std::fill(row + std::ptrdiff_t(cx1 - o.box.x0) * OC, row + std::ptrdiff_t(width) * OC, 0.0f);
        if (cx0 >= cx1) return;
        std::array<int, N> m{};
        for (int i = 0; i < N; ++i) m[i] = ops[i].channels == 1 ? 0 : 1;
        bool fast = true;
        for (View const& v : ops) fast = fast && v.holdsRow(y, cx0, cx1);
        float* dst = o.at(cx0, y);
        if (fast) {
            std::array<float const*, N> p{};
            for (int i = 0; i < N; ++i) p[i] = ops[i].at(cx0, y);
            for (int x = cx0; x < cx1; ++x, dst += OC) {
                for (int c = 0; c < OC; ++c) dst[c] = apply(p, m, c, std::make_index_sequence<N>{});
                for (int i = 0; i < N; ++i) p[i] += ops[i].channels;
            }
            return;
        }
        static float const zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int x = cx0; x < cx1; ++x, dst += OC) {
            std::array<float const*, N> p{};
            for (int i = 0; i < N; ++i) p[i] = ops[i].box.contains(x, y) ? ops[i].at(x, y) : zeros;
            for (int c = 0; c < OC; ++c) dst[c] = apply(p, m, c, std::make_index_sequence<N>{});
        }
    });
}

template <class Fn, class... Ops>
void pass(Image& out, Box const& valid, Fn const& fn, Ops const&... operands) {
    if (Image::channelCount(out.channelMask) == 4)
        passOf<4>(out, valid, fn, operands...);
    else
        passOf<1>(out, valid, fn, operands...);
}

// Zeroes the pixels of the image's data box that lie outside `box`.
void zeroOutside(Image& image, Box const& box) {
    View const v(image);
    if (v.box.isEmpty()) return;
    Box const inner = box.intersect(v.box);
    if (inner == v.box) return;
    int const ch = v.channels;
    forRows(v.box, [&](int y) {
        float* row = v.at(v.box.x0, y);
        std::ptrdiff_t const width = std::ptrdiff_t(v.box.width()) * ch;
        if (inner.isEmpty() || y < inner.y0 || y >= inner.y1) {
            std::fill(row, row + width, 0.0f);
            return;
        }
        std::fill(row, row + std::ptrdiff_t(inner.x0 - v.box.x0) * ch, 0.0f);
        std::fill(row + std::ptrdiff_t(inner.x1 - v.box.x0) * ch, row + width, 0.0f);
    });
}

// Bilinear resampling at (x * scale.x, y * scale.y) into the destination's whole box. One-float
// images of any one-channel mask are resampled as alpha images over the same memory.
void resample(Image const& source, Image& destination) {
    Box const from = source.dod, to = destination.dod;
    if (to.isEmpty() || from.isEmpty()) return;
    Point2D const scale{float(from.width()) / float(to.width()), float(from.height()) / float(to.height())};
    if (Image::channelCount(source.channelMask) == 4) {
        Scaler::bilinear(source, destination, to, scale, Point2D{0.0f, 0.0f});
        return;
    }
    Image const src(Image::Descriptor{source.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, from},
                    source.data, source.rowBytes);
    Image dst(Image::Descriptor{destination.size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, to},
              destination.data, destination.rowBytes);
    Scaler::bilinear(src, dst, to, scale, Point2D{0.0f, 0.0f});
}

// ---- the filter classes -------------------------------------------------------------------

class GuidedFilter {
public:
    float eps = 0.0001f;
    EdgeMode edgeMode = EdgeMode::Repeat;
    int maxDownsampling = 1;

    void run(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius);

    virtual void process(Image& source, Image& destination, Image& guide, Image& fullGuide,
                         Image::Descriptor const& sourceDescriptor, Box const& box, Point2D const& radius,
                         Image* work) = 0;

protected:
    ~GuidedFilter() = default;

    static void multiply(Image& out, Image const& x, Image const& y, Box const& valid) {
        pass(out, valid, [](float a, float b) { return a * b; }, x, y);
    }
    static void subtractProduct(Image& out, Image const& x, Image const& y, Image const& z) {
        pass(out, overlapOf(x, y, z), [](float a, float b, float c) { return a - b * c; }, x, y, z);
    }
    static void divideEps(Image& out, Image const& x, Image const& y, float eps) {
        pass(out, overlapOf(x, y), [eps](float a, float b) { return a / (b + eps); }, x, y);
    }
    static void addProduct(Image& out, Image const& x, Image const& y, Image const& z) {
        pass(out, overlapOf(x, y, z), [](float a, float b, float c) { return a + b * c; }, x, y, z);
    }

    // The box mean over the working box of this call. Working pixels outside the box are zeroed
    // before a box mean reads them and after it has written, so what lies there never depends on
    // memory left over from earlier passes.
    struct Means {
        Box box;
        Point2D radius;
        EdgeMode mode;
        void operator()(Image const& source, Image& target) const {
            boxBlur(source, target, box, radius, mode);
            zeroOutside(target, box);
        }
        void inPlace(Image& image) const {
            zeroOutside(image, box);
            (*this)(image, image);
        }
    };

    // output = mean(b) + mean(a) * guide at full resolution, bringing a and b there first when the
    // destination is not on the working grid.
    static void combine(Image& destination, Image const& a, Image const& b, Image const& workingSource,
                        Image const& fullGuide, Image::Descriptor const& sourceDescriptor) {
        if (destination.dod == workingSource.dod) {
            addProduct(destination, b, a, fullGuide);
            return;
        }
        Image::Descriptor const full =
            describe(sourceDescriptor.size, sourceDescriptor.channelMask, sourceDescriptor.dod);
        ImagePtr const aFull = make(full), bFull = make(full);
        resample(a, *aFull);
        resample(b, *bFull);
        addProduct(destination, *bFull, *aFull, fullGuide);
    }
};

// Every source channel guided by one guide value per pixel (pass layouts: one channel, or colour
// by mono for a four-channel source).
class GuidedFilter1ChanGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image* work) override {
        Means const mean{box, radius, edgeMode};
        Image::Descriptor const mono = describe(source.size, Image::kChannelMask_A, source.dod);
        Image::Descriptor const like = describe(source.size, source.channelMask, source.dod);
        ImagePtr const meanI = make(mono);
        mean(guide, *meanI);
        ImagePtr const var = make(mono);
        multiply(*var, guide, guide, guide.dod);
        mean.inPlace(*var);
        subtractProduct(*var, *var, *meanI, *meanI);
        ImagePtr const meanP = make(like);
        mean(source, *meanP);
        ImagePtr const cross = make(like);
        multiply(*cross, source, guide, overlap(source.dod, guide.dod));
        mean.inPlace(*cross);
        // The source is not read from here on: a reduced copy may take the coefficients.
        ImagePtr const own = work ? ImagePtr() : make(like);
        Image& a = work ? *work : *own;
        subtractProduct(a, *cross, *meanP, *meanI);
        divideEps(a, a, *var, eps);
        subtractProduct(*meanP, *meanP, a, *meanI);
        mean.inPlace(a);
        mean.inPlace(*meanP);
        combine(destination, a, *meanP, source, fullGuide, sd);
    }
};

// Channel k of a four-channel source guided by channel k of a four-channel guide.
class GuidedFilter3ChanGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image* work) override {
        Means const mean{box, radius, edgeMode};
        Image::Descriptor const guideLike = describe(source.size, fullGuide.channelMask, source.dod);
        Image::Descriptor const like = describe(source.size, source.channelMask, source.dod);
        ImagePtr const meanI = make(guideLike);
        mean(guide, *meanI);
        ImagePtr const var = make(guideLike);
        multiply(*var, guide, guide, guide.dod);
        mean.inPlace(*var);
        subtractProduct(*var, *var, *meanI, *meanI);
        ImagePtr const meanP = make(like);
        mean(source, *meanP);
        ImagePtr const cross = make(like);
        multiply(*cross, source, guide, overlap(source.dod, guide.dod));
        mean.inPlace(*cross);
        ImagePtr const own = work ? ImagePtr() : make(like);
        Image& a = work ? *work : *own;
        subtractProduct(a, *cross, *meanP, *meanI);
        divideEps(a, a, *var, eps);
        subtractProduct(*meanP, *meanP, a, *meanI);
        mean.inPlace(a);
        mean.inPlace(*meanP);
        combine(destination, a, *meanP, source, fullGuide, sd);
    }
};

// Each source channel p fitted as a_r I_r + a_g I_g + a_b I_b + b, with a from the inverse of the
// guide's regularised colour covariance. Every plane is one float per pixel.
class GuidedFilterRGBGuide final : public GuidedFilter {
public:
    void process(Image& source, Image& destination, Image& guide, Image& fullGuide, Image::Descriptor const& sd,
                 Box const& box, Point2D const& radius, Image*) override {
        Means const mean{box, radius, edgeMode};
        Image::Descriptor const wd = describe(source.size, Image::kChannelMask_A, source.dod);
        auto plane = [&] { return make(wd); };

        // Guide statistics, once per call.
        std::array<ImagePtr, 3> const I{plane(), plane(), plane()};
        split(guide, I);
        std::array<ImagePtr, 3> const mu{plane(), plane(), plane()};
        for (int k = 0; k < 3; ++k) mean(*I[k], *mu[k]);
        ImagePtr const Srr = plane(), Srg = plane(), Srb = plane(), Sgg = plane(), Sgb = plane(), Sbb = plane();
        std::array<std::pair<Image*, std::pair<int, int>>, 6> const products{
            {{Srr.get(), {0, 0}}, {Srg.get(), {0, 1}}, {Srb.get(), {0, 2}}, {Sgg.get(), {1, 1}}, {Sgb.get(), {1, 2}},
             {Sbb.get(), {2, 2}}}};
        for (auto const& [s, ij] : products) {
            Image const& u = *I[ij.first];
            Image const& v = *I[ij.second];
            multiply(*s, u, v, overlapOf(u, v));
            mean.inPlace(*s);
        }
        float const e = eps;
        auto regularise = [&](Image& s, Image const& m1, Image const& m2, float add) {
            pass(s, overlapOf(s, m1, m2), [add](float a, float b, float c) { return a - b * c + add; }, s, m1, m2);
        };
        regularise(*Srr, *mu[0], *mu[0], e);
        regularise(*Srg, *mu[0], *mu[1], 0.0f);
        regularise(*Srb, *mu[0], *mu[2], 0.0f);
        regularise(*Sgg, *mu[1], *mu[1], e);
        regularise(*Sgb, *mu[1], *mu[2], 0.0f);
        regularise(*Sbb, *mu[2], *mu[2], e);

        ImagePtr const Krr = plane(), Krg = plane(), Krb = plane(), Kgg = plane(), Kgb = plane(), Kbb = plane();
        auto cofactor = [](Image& k, Image const& x, Image const& y, Image const& z, Image const& w) {
            pass(k, overlapOf(x, y, z, w), [](float a, float b, float c, float d) { return a * b - c * d; }, x, y, z, w);
        };
        cofactor(*Krr, *Sgg, *Sbb, *Sgb, *Sgb);
        cofactor(*Krg, *Sgb, *Srb, *Srg, *Sbb);
        cofactor(*Krb, *Srg, *Sgb, *Sgg, *Srb);
        cofactor(*Kgg, *Srr, *Sbb, *Srb, *Srb);
        cofactor(*Kgb, *Srb, *Srg, *Srr, *Sgb);
        cofactor(*Kbb, *Srr, *Sgg, *Srg, *Srg);
        {
            ImagePtr const D = plane();
            pass(*D, overlapOf(*Krr, *Srr, *Krg, *Srg, *Krb, *Srb),
                 [](float a, float b, float c, float d, float f, float g) { return (a * b + c * d) + f * g; }, *Krr,
                 *Srr, *Krg, *Srg, *Krb, *Srb);
            for (Image* k : {Krr.get(), Krg.get(), Krb.get(), Kgg.get(), Kgb.get(), Kbb.get()})
                pass(*k, overlapOf(*k, *D), [](float a, float d) { return a / d; }, *k, *D);
        }

        // Per source channel.
        ImagePtr const p = plane(), muP = plane(), Vr = plane(), Vg = plane(), Vb = plane();
        ImagePtr const Ar = plane(), Ag = plane(), Ab = plane(), B = plane();
        bool const direct = destination.dod == source.dod;
        Image::Descriptor const fd = describe(sd.size, Image::kChannelMask_A, sd.dod);
        ImagePtr const Q = make(fd);
        // Resampling: the coefficient means at full resolution and the full guide's colour planes,
        // the latter the same for every channel.
        std::array<ImagePtr, 3> F;
        std::array<ImagePtr, 4> up;
        if (!direct) {
            for (ImagePtr& f : F) f = make(fd);
            split(fullGuide, F);
            for (ImagePtr& u : up) u = make(fd);
        }
        int const channels = Image::channelCount(source.channelMask);
        for (int j = 0; j < channels; ++j) {
            extract(source, j, *p);
            mean(*p, *muP);
            for (auto [V, k] : {std::pair{Vr.get(), 0}, std::pair{Vg.get(), 1}, std::pair{Vb.get(), 2}}) {
                multiply(*V, *I[k], *p, overlapOf(*I[k], *p));
                mean.inPlace(*V);
                pass(*V, overlapOf(*V, *mu[k], *muP), [](float a, float b, float c) { return a - b * c; }, *V,
                     *mu[k], *muP);
            }
            auto coefficient = [&](Image& A, Image const& k1, Image const& k2, Image const& k3) {
                pass(A, overlapOf(k1, *Vr, k2, *Vg, k3, *Vb),
                     [](float a, float b, float c, float d, float f, float g) { return (a * b + c * d) + f * g; }, k1,
                     *Vr, k2, *Vg, k3, *Vb);
            };
            coefficient(*Ar, *Krr, *Krg, *Krb);
            coefficient(*Ag, *Krg, *Kgg, *Kgb);
            coefficient(*Ab, *Krb, *Kgb, *Kbb);
            pass(*B, overlapOf(*muP, *Ar, *mu[0], *Ag, *mu[1], *Ab, *mu[2]),
                 [](float m, float a, float b, float c, float d, float f, float g) {
                     return ((m - a * b) - c * d) - f * g;
                 },
                 *muP, *Ar, *mu[0], *Ag, *mu[1], *Ab, *mu[2]);
            for (Image* c : {B.get(), Ar.get(), Ag.get(), Ab.get()}) mean.inPlace(*c);
            auto apply = [&](Image const& b, Image const& ar, Image const& ag, Image const& ab, Image const& ir,
                             Image const& ig, Image const& ib) {
                pass(*Q, overlapOf(b, ar, ir, ag, ig, ab, ib),
                     [](float b0, float a0, float i0, float a1, float i1, float a2, float i2) {
                         return ((b0 + a0 * i0) + a1 * i1) + a2 * i2;
                     },
                     b, ar, ir, ag, ig, ab, ib);
            };
            if (direct) {
                apply(*B, *Ar, *Ag, *Ab, *I[0], *I[1], *I[2]);
            } else {
                resample(*Ar, *up[0]);
                resample(*Ag, *up[1]);
                resample(*Ab, *up[2]);
                resample(*B, *up[3]);
                apply(*up[3], *up[0], *up[1], *up[2], *F[0], *F[1], *F[2]);
            }
            store(*Q, j, destination);
        }
    }

private:
    // Planes k of a four-float image over each plane's box; 0 where the image has no pixels.
    static void split(Image const& image, std::array<ImagePtr, 3> const& planes) {
        View const from(image);
        std::array<View, 3> const to{View(*planes[0]), View(*planes[1]), View(*planes[2])};
        forRows(to[0].box, [&](int y) {
            std::array<float*, 3> out{to[0].at(to[0].box.x0, y), to[1].at(to[0].box.x0, y), to[2].at(to[0].box.x0, y)};
            for (int x = to[0].box.x0; x < to[0].box.x1; ++x) {
                bool const inside = from.box.contains(x, y);
                float const* px = inside ? from.at(x, y) : nullptr;
                for (int k = 0; k < 3; ++k) *out[k]++ = inside ? px[k] : 0.0f;
            }
        });
    }
    // Channel j of the working source into the plane, over the plane's box (the source's).
    static void extract(Image const& source, int j, Image& plane) {
        View const from(source), to(plane);
        forRows(to.box, [&](int y) {
            float* out = to.at(to.box.x0, y);
            for (int x = to.box.x0; x < to.box.x1; ++x)
                *out++ = from.box.contains(x, y) ? from.at(x, y)[j] : 0.0f;
        });
    }
    // Channel j of the destination over its box from Q; 0 where Q has no pixels.
    static void store(Image const& q, int j, Image& destination) {
        View const from(q), to(destination);
        forRows(to.box, [&](int y) {
            for (int x = to.box.x0; x < to.box.x1; ++x)
                to.at(x, y)[j] = from.box.contains(x, y) ? *from.at(x, y) : 0.0f;
        });
    }
};

void GuidedFilter::run(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius) {
    Image::Descriptor const sd = source.descriptor();
    guided::Reduction const r = guided::reduction(source.dod, maxDownsampling, radius);
    if (!r.reduces()) {
        process(source, destination, guide, guide, sd, box, radius, nullptr);
        return;
    }
    float const s = r.scale;
    ImagePtr const reducedSource =
        make(describe(Size{int(float(source.size.width) * s + 0.5f), int(float(source.size.height) * s + 0.5f)},
                      source.channelMask, guided::scaleBox(source.dod, s)));
    ImagePtr const reducedGuide = make(describe(reducedSource->size, guide.channelMask, guided::scaleBox(guide.dod, s)));
    resample(source, *reducedSource);
    resample(guide, *reducedGuide);
    process(*reducedSource, destination, *reducedGuide, guide, sd, guided::scaleBox(box, s), r.radius,
            reducedSource.get());
}

// What the filter takes: host float pixels of one or four channels.
void check(Image const& image, char const* message) {
    int const channels = Image::channelCount(image.channelMask);
    bool const pixels = image.type == Image::kType_Host && (image.data != nullptr || image.dod.isEmpty());
    if (!pixels || image.format != Image::kFormat_Float || (channels != 1 && channels != 4)) throw Exception(message);
}

int truncated(float v) {
    if (!(v > float(INT_MIN))) return v != v ? 0 : INT_MIN;
    return v >= float(INT_MAX) ? INT_MAX : int(v);
}

}  // namespace

int calcDownsampling(int maxDownsampling, Size const& size, Point2D const& radius) {
    int r = std::min(truncated(radius.x), truncated(radius.y));
    if (r < 2) r = 1;
    int f = maxDownsampling < 2 ? 1 : maxDownsampling;
    f = std::min(f, r);
    int const s = std::max(0, std::min(size.width, size.height));
    if (s / f <= 31) f = s / 32;
    return f >= 2 ? f : 1;
}

namespace guided {

Choice choose(std::uint32_t guideMask, std::uint32_t sourceMask, GuideQuality quality) {
    auto count = [](std::uint32_t mask) { return Image::channelCount(Image::ChannelMask(mask)); };
    bool const colourGuide = count(guideMask) == 4;
    bool const monoGuide = count(guideMask) == 1;
    bool const monoSource = count(sourceMask) == 1;
    if (colourGuide && quality == GuideQuality::Faster) return {Model::OneChannelGuide, true};
    if (monoGuide) return {Model::OneChannelGuide, false};
    if (quality == GuideQuality::Normal && !(colourGuide && monoSource)) return {Model::ChannelGuide, false};
    return {Model::ColourGuide, false};
}

Reduction reduction(Box const& sourceBox, int maxDownsampling, Point2D const& radius) {
    Reduction r;
    int const w = Image::boxWidth(sourceBox), h = Image::boxHeight(sourceBox);
    r.reduced = Size{w, h};
    r.radius = radius;
    int const f = calcDownsampling(maxDownsampling, Size{w, h}, radius);
    int const nw = (w + f - 1) / f, nh = (h + f - 1) / f;
    if (nw == w && nh == h) return r;
    r.factor = f;
    r.reduced = Size{nw, nh};
    r.step = float(w) / float(nw);
    r.scale = 1.0f / r.step;
    r.radius = Point2D{radius.x / r.step, radius.y / r.step};
    return r;
}

Box scaleBox(Box const& box, float s) {
    if (box.isEmpty() || box.isInfinite()) return box;
    return Box(int(std::floor(float(box.x0) * s)), int(std::floor(float(box.y0) * s)),
               int(std::ceil(float(box.x1) * s)), int(std::ceil(float(box.y1) * s)));
}

}  // namespace guided

void guidedFilter(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius, float eps,
                  EdgeMode edgeMode, int maxDownsampling, GuideQuality quality) {
    check(source, "guidedFilter: the source must hold float pixels of one or four channels");
    check(destination, "guidedFilter: the destination must hold float pixels of one or four channels");
    check(guide, "guidedFilter: the guide must hold float pixels of one or four channels");
    if (Image::channelCount(destination.channelMask) != Image::channelCount(source.channelMask))
        throw Exception("guidedFilter: the destination must have the source's channel layout");
    if (destination.dod.isEmpty()) return;

    guided::Choice const choice = guided::choose(guide.channelMask, source.channelMask, quality);
    ImagePtr luma;
    Image* g = &guide;
    if (choice.luma) {
        luma = make(describe(guide.size, Image::kChannelMask_A, guide.dod));
        View const from(guide), to(*luma);
        forRows(to.box, [&](int y) {
            float const* in = from.at(to.box.x0, y);
            float* out = to.at(to.box.x0, y);
            for (int x = to.box.x0; x < to.box.x1; ++x, in += 4) *out++ = (0.299f * in[0] + 0.587f * in[1]) + 0.114f * in[2];
        });
        g = luma.get();
    }
    auto run = [&](GuidedFilter&& filter) {
        filter.eps = 0.0001f > eps ? 0.0001f : eps;
        filter.edgeMode = edgeMode;
        filter.maxDownsampling = maxDownsampling;
        filter.run(source, destination, *g, box, radius);
    };
    switch (choice.model) {
    case guided::Model::OneChannelGuide: run(GuidedFilter1ChanGuide()); break;
    case guided::Model::ChannelGuide: run(GuidedFilter3ChanGuide()); break;
    case guided::Model::ColourGuide: run(GuidedFilterRGBGuide()); break;
    }
}

}  // namespace fxx
