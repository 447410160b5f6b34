#pragma once
// The family base of the linear keys ("linearColorKey", "linearLumaKey", "twoWayKey"): one key
// pass of the leaf's own, then the finishing stages they all share. Evaluation:
//   1. the straight source S (kit::Composite, AlphaRule::Straight with kAlphaAsItReads: on the CPU
//      the key pass straightens each pixel as it reads it), the region written R (the request within S);
//   2. the region record (keyRegion, below) from "region", "topLeft", "botRight", "outsideregion";
//   3. the keyed image K (S's size, format and channels, straight for RGBA, else opaque) over what
//      the later stages read for R, within S: the leaf's key(scene, region, K, box) writes it;
//   4. post blur: the "channelBlur" child blurs the alpha by (p W / 20, p H / 20), p = postBlur / 100;
//   5. gamma: alpha^(1 / gamma), a gamma within 0.0001 of 0 taken as +-0.0001;
//   6. alpha offset: alpha + alphaOffset / 100, clamped on the side it moves to;
//   7. choke: the alpha as a matte through the "choke" child (by "choke", not divided), put back;
//   8. the view: "output" for the port "output", the grey matte for "matte", its inverse for
//      "invmatte", the red-over preview for "maskTrans". Stages 5 to 8 are KeyPasses.h.
// A stage whose value leaves the picture as it is does not run, so the defaults run the key alone.
// On the CPU, with any of stages 4 to 7 running on an RGBA source, the key writes K's alpha alone
// (a one-channel matte), stages 4 to 7 run on that matte (the blur by the same sizes, as
// "channelBlur" blurs one channel), and K is S's colour with the matte as alpha before the view:
// the same values to the bit (K's colour is S's), with a quarter of the pixels moved.
//
// Regions: every stage runs over what the next one reads (asked of the children through their
// passes, never restated), clipped to the source's data box, so tiles equal the whole frame. Rows
// and columns of the region are absolute frame pixels ("All" is the frame's domain), so a tile keys
// the pixels the whole frame keys. A request beside the source gives an empty picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/Clones.h"
#include "core/Parallel.h"
#include "effects/keyer/KeyLanes.h"
#include "effects/keyer/KeyPasses.h"
#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "framework/UiRules.h"
#include "ops/filter/channelBlur.h"
#include "ops/filter/choke.h"

namespace fxx::keyer {

enum class Region { InsideRectangle, OutsideRectangle, InsideOval, OutsideOval, All };
enum class Outside { Crop, UseExistingAlpha };

// The values of the finishing stages and the region, read by every linear key: the leaf's Params
// derive from it and its table places finishingRows() and viewRows().
struct Finishing {
    Pixel gelColor{0.0f, 0.0f, 0.0f, 1.0f};
    float postBlur = 0;
    float gamma = 1;
    float alphaOffset = 0;
    float choke = 0;
    Region region = Region::InsideRectangle;
    Point2D topLeft{-0.5f, -0.5f};
    Point2D botRight{0.5f, 0.5f};
    Outside outsideregion = Outside::Crop;
};

// The region of one render, in absolute pixels.
struct KeyRegion {
    int left = 0, top = 0, right = 0, bottom = 0;
    float halfHeight2 = 0, halfWidth = 0, cx = 0, cy = 0;
    bool inside = true, oval = false, makeTransparent = true;

    // The region's span [l, r) of row y; false when the row lies outside the region. An oval keys
    // the chord (int)(cx -+ w) of its row; its top row has no width.
    bool span(int y, int& l, int& r) const {
        if (y < top || y >= bottom) return false;
        l = left, r = right;
        if (oval) {
            float const dy = float(y) - cy;
            float const t = 1.0f - dy * dy / halfHeight2;
            float const w = t > 0.0f ? halfWidth * std::sqrt(t) : 0.0f;
            l = int(cx - w), r = int(cx + w);
        }
        return true;
    }
};

// The region from the corners (topLeft + 0.5) W, (botRight + 0.5) H in frame pixels, truncated;
// "All" is `all` (the frame's domain) and keys as "Inside Rectangle"; an oval whose rectangle is
// empty or inverted is that rectangle. Copied pixels turn transparent under "Crop".
KeyRegion keyRegion(Finishing const& p, Box const& all, Size frame);

// Menus and rows every linear key declares.
StringList outputItems(bool keepColor);
ParamDef gammaDef();  // 1, slider 0 to 5, typed values up to 100

// The ports: "input", "output" and the three alpha views.
template <class P>
kit::Bundle<P> keyPorts() {
    return {kit::input("input", "Input"), kit::output(), kit::output("matte", PortDef::alpha(String("Matte"))),
            kit::output("invmatte", PortDef::alpha(String("Matte Invert"))),
            kit::output("maskTrans", PortDef::alpha(String("Mask Transparent Pixels")))};
}

// "output" (the leaf's menu, read into its own enum) and "gelColor".
template <class P, class E>
kit::Bundle<P> viewRows(E P::*output, StringList const& items) {
    return {kit::param("output", ParamDef(std::uint32_t(0), items, ParamDef::kFlag_ReportChanges).setLabel("Output"), output),
            kit::param<P, Pixel>("gelColor", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Gel Color"),
                                 &P::gelColor)};
}

// "postBlur", "gamma", "alphaOffset", "choke" (as `choke` defines it) and the group "regionGroup".
template <class P>
kit::Bundle<P> finishingRows(ParamDef const& choke) {
    return {
        kit::param<P, float>("postBlur", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Post Blur")
            .setHint("blurs the alpha by value / 2000 of the frame's width and height"), &P::postBlur),
        kit::param<P, float>("gamma", gammaDef(), &P::gamma),
        kit::param<P, float>("alphaOffset", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Alpha Offset")
            .setHint("added to the alpha, percent (after the gamma)"), &P::alphaOffset),
        kit::param<P, float>("choke", choke, &P::choke),
        kit::group("regionGroup", "Region", Operator::InitContext::kGroup_Collapsed),
        kit::param<P, Region>("region",
                              kit::menu(Region::InsideRectangle,
                                        {"Inside Rectangle", "Outside Rectangle", "Inside Oval", "Outside Oval", "All"})
                                  .setLabel("Region of Interest"),
                              &P::region),
        kit::param<P, Point2D>("topLeft", ParamDef::point(Point2D{-0.5f, -0.5f}).setLabel("Top-Left"), &P::topLeft),
        kit::param<P, Point2D>("botRight", ParamDef::point(Point2D{0.5f, 0.5f}).setLabel("Bot-Right"), &P::botRight),
        kit::param<P, Outside>("outsideregion", kit::menu(Outside::Crop, {"Crop", "Use Existing Alpha"}).setLabel("Outside Region"),
                               &P::outsideregion),
        kit::endGroup(),
    };
}

// The UI rule every linear key has: "gelColor" is enabled for the gel views alone.
kit::EnableRule gelColorRule();

// The key pass on the CPU: every pixel of the box from the source, each row in three segments
// (before, inside and after the region's span, clamped to the box); keyed segments take the alpha
// alpha(p) of the straight pixel p, the others are copied, transparent under makeTransparent.
// `straighten`: the source is premultiplied RGBA still (Scene::read), each pixel is
// straightened as it is read. The keyed image holds the source's channels (the colour copied, the
// alpha keyed), or for an RGBA source it may be the alpha alone (one channel). With an eight-pixel
// form eight(quad, alphas) (kit::lanes, the same operations as alpha(p)) RGBA rows go eight pixels
// at a time; both forms give the same bits.
struct NoLanes {};

namespace detail {

// One segment of n pixels of an RGBA source: keyed (alpha from the rule), transparent (alpha 0) or
// copied; into RGBA, or into the alpha alone when `matte`.
enum class Segment { Keyed, Transparent, Copied };

template <class One, class Eight>
FXX_CLONES void keySegment(float const* s, float* o, int n, Segment what, bool straighten, bool matte, One const& one,
                           Eight const& eight) {
    namespace lanes = kit::lanes;
    int i = 0;
    if constexpr (!std::is_same_v<Eight, NoLanes>) {
        if (what == Segment::Keyed)
            for (; i + lanes::kLanes <= n; i += lanes::kLanes, s += 4 * lanes::kLanes) {
                lanes::Quad q;
                lanes::load(s, q);
                if (straighten && !lanes::allOne(q.a)) lanes::straighten(q);  // opaque: nothing to divide
                lanes::Floats a;
                eight(q, a);
                if (matte) {
                    std::memcpy(o, &a, sizeof a);
                    o += lanes::kLanes;
                } else {
                    q.a = a;
                    lanes::store(o, q);
                    o += 4 * lanes::kLanes;
                }
            }
    }
    if (what == Segment::Copied && !straighten && !matte) {
        std::memcpy(o, s, std::size_t(n - i) * 4 * sizeof(float));
        return;
    }
    for (; i < n; ++i, s += 4) {
        Pixel p = kit::pixels::load<4>(s);
        if (straighten) p = kit::straightened(p);
        if (what == Segment::Keyed) p.a = one(p);
        if (what == Segment::Transparent) p.a = 0.0f;
        if (matte) {
            *o++ = p.a;
        } else {
            kit::pixels::store<4>(o, p);
            o += 4;
        }
    }
}

}  // namespace detail

template <class One, class Eight = NoLanes>
void keyRows(char const* op, Image const& src, bool straighten, Image& out, Box const& box, KeyRegion const& g,
             One const& alpha, Eight const& eight = {}) {
    int const channels = kit::pixels::channelsOf(op, src, box);
    int const co = kit::pixels::channelsOf(op, out, box);
    bool const matte = channels == 4 && co == 1;
    if (co != channels && !matte) kit::fail(op, "the keyed image's channels differ from the source's");
    auto const segments = [&g, &box](int y, int ends[4]) {
        int l = box.x1, r = box.x1;
        if (g.span(y, l, r)) {
            l = std::clamp(l, box.x0, box.x1);
            r = std::clamp(r, l, box.x1);
        }
        ends[0] = box.x0, ends[1] = l, ends[2] = r, ends[3] = box.x1;
    };
    auto const what = [&g](int segment) {
        if ((segment == 1) == g.inside) return detail::Segment::Keyed;
        return g.makeTransparent ? detail::Segment::Transparent : detail::Segment::Copied;
    };
    if (channels == 4) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            int ends[4];
            segments(y, ends);
            for (int segment = 0; segment < 3; ++segment) {
                int const n = ends[segment + 1] - ends[segment];
                if (n <= 0) continue;
                detail::keySegment(kit::pixels::at(src, 4, ends[segment], y),
                                   kit::pixels::at(out, co, ends[segment], y), n, what(segment), straighten, matte,
                                   alpha, eight);
            }
        });
        return;
    }
    // One or two channels (never straightened): the rule sees the pixel as a kernel reads it.
    kit::pixels::withChannels(channels, [&](auto c) {
        constexpr int C = decltype(c)::value;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            int ends[4];
            segments(y, ends);
            for (int segment = 0; segment < 3; ++segment) {
                int const n = ends[segment + 1] - ends[segment];
                if (n <= 0) continue;
                float const* s = kit::pixels::at(src, C, ends[segment], y);
                float* o = kit::pixels::at(out, C, ends[segment], y);
                detail::Segment const w = what(segment);
                for (int i = 0; i < n; ++i, s += C, o += C) {
                    Pixel p = kit::pixels::load<C>(s);
                    if (w == detail::Segment::Keyed) p.a = alpha(p);
                    if (w == detail::Segment::Transparent) p.a = 0.0f;
                    kit::pixels::store<C>(o, p);
                }
            }
        });
    });
}

// The straight source's colour with the matte's value as alpha, over the box (within both), the
// source straightened as read when `straighten` (the CPU's last step after a finishing stage).
ImagePtr withMatte(char const* op, Engine& engine, Image const& src, bool straighten, Image const& matte,
                   Box const& box);

template <class Self, class P>
class LinearKey : public kit::Composite<Self, P> {
    using Base = kit::Composite<Self, P>;

public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;  // keys on straight colour
    static constexpr bool kAlphaAsItReads = true;  // on the CPU the key's rows straighten as they read
    static constexpr bool kClipsToInput = true;

    bool init(Operator::InitContext& ctx) override {
        blur_.init(ctx);
        choke_.init(ctx);
        return Base::init(ctx);
    }

    // Without the post blur and the choke, which read around each pixel, every stage is a rule of
    // each pixel and its place (the region) alone: a host may render the key in bands of rows.
    bool pixelLocal(ID const& output, InputContext const& in, OutputContext const&) const override {
        if (output != kit::kOutputId) return false;
        P const p = this->params(in);
        return p.postBlur / 100.0f == 0.0f && p.choke == 0.0f;
    }

    // What the choke reads for the request, and what the blur reads for that: asked of them.
    Box reads(P const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blurReads(p, in, chokeReads(p, in, roi, out), out);
    }

    void render(kit::Scene<P> const& s) const {
        P const& p = s.p;
        Engine& engine = s.engine;
        Box const dod = s.ctx.output.dod;
        Box const all = dod.isEmpty() || dod.isInfinite() ? s.src->dod : dod;
        Box const b = s.box;
        if (b.isEmpty()) {  // a request beside the input: an empty picture, no pass runs
            s.ctx.image = engine.create(kit::outputDescriptor(*s.src, b), Image::kType_Engine);
            return;
        }
        Box const chokeBox = chokeReads(p, s.in, b, s.request()).intersect(s.src->dod);
        Box const keyBox = blurReads(p, s.in, chokeBox, s.request()).intersect(s.src->dod);
        float const offset = p.alphaOffset / 100.0f;
        bool const blurs = p.postBlur / 100.0f != 0.0f, chokes = p.choke != 0.0f;
        bool const finishes = blurs || p.gamma != 1.0f || offset != 0.0f || chokes;
        View const v = viewOf(s.output, View(int(p.output)));
        KeyRegion const region = keyRegion(p, all, s.ctx.output.size);

        // On the CPU the finishing stages work on the alpha alone: the key gives a one-channel matte,
        // the blur, gamma, offset and choke run on it, and the colour is put back from the source
        // at the end (the keyed picture's colour is the straight source's): the same values as the
        // stages on the keyed picture, a quarter of the pixels.
        if (finishes && !s.ocl() && s.src->channelMask == Image::kChannelMask_RGBA) {
            Image::Descriptor d = kit::outputDescriptor(*s.src, keyBox);
            d.channelMask = Image::kChannelMask_A;
            d.alphaType = Image::ALPHA_OPAQUE;
            ImagePtr matte = engine.create(d, Image::kType_Engine);
            if (!keyBox.isEmpty()) self().key(s, region, *matte, keyBox);
            if (blurs) {
                matte = blur_(s.in, matteBlurParams(p, s.ctx.output.size)).input(matte).render(s.ctx, chokeBox);
                if (!matte) kit::fail(Self::kName, "the post blur gave no picture");
                matte = engine.ready(matte);
            }
            if (p.gamma != 1.0f) matte = applyGamma(Self::kName, engine, matte, chokeBox, p.gamma);
            if (offset != 0.0f) matte = addAlphaOffset(Self::kName, engine, matte, chokeBox, offset);
            if (chokes) {
                matte = chokePass(s.in, p).input(matte).render(s.ctx, b);
                if (!matte) kit::fail(Self::kName, "the choke gave no picture");
                matte = engine.ready(matte);
            }
            ImagePtr const image = withMatte(Self::kName, engine, *s.src, (s.read == kit::AlphaRead::Straighten), *matte, b);
            s.ctx.image = v == View::Key ? image : view(Self::kName, engine, image, b, v, p.gelColor);
            return;
        }

        // The key.
        Image::Descriptor d = kit::outputDescriptor(*s.src, keyBox);
        d.alphaType = s.src->channelMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
        ImagePtr image = engine.create(d, Image::kType_Engine);
        if (!keyBox.isEmpty()) self().key(s, region, *image, keyBox);

        // Post blur, over what the choke reads.
        if (blurs) {
            image = blur_(s.in, blurParams(p, s.ctx.output.size)).input(image).render(s.ctx, chokeBox);
            if (!image) kit::fail(Self::kName, "the post blur gave no picture");
        }
        // Gamma and offset.
        if (p.gamma != 1.0f) image = applyGamma(Self::kName, engine, image, chokeBox, p.gamma);
        if (offset != 0.0f) image = addAlphaOffset(Self::kName, engine, image, chokeBox, offset);
        // Choke: the alpha as a matte through the child, put back over the request.
        if (chokes) {
            ImagePtr const matte = alphaMap(Self::kName, engine, image, chokeBox);
            ImagePtr const choked = chokePass(s.in, p).input(matte).render(s.ctx, b);
            if (!choked) kit::fail(Self::kName, "the choke gave no picture");
            image = maskAlpha(Self::kName, engine, image, engine.ready(choked), b);
        }
        // The view.
        s.ctx.image = v == View::Key ? image : view(Self::kName, engine, image, b, v, p.gelColor);
    }

    // The post blur's values: the alpha blurred by a twentieth of the frame at 100 %.
    static ops::ChannelBlur::Params blurParams(Finishing const& p, Size frame) {
        float const b = p.postBlur / 100.0f;
        ops::ChannelBlur::Params q{};
        q.alpha = Point2D{b * float(frame.width) / 20.0f, b * float(frame.height) / 20.0f};
        return q;
    }
    // The same blur of a one-channel matte ("channelBlur" blurs one channel by the red sizes).
    static ops::ChannelBlur::Params matteBlurParams(Finishing const& p, Size frame) {
        ops::ChannelBlur::Params q{};
        q.red = blurParams(p, frame).alpha;
        return q;
    }

private:
    Self const& self() const { return static_cast<Self const&>(*this); }

    static View viewOf(ID const& port, View chosen) {
        static ID const matte("matte"), invmatte("invmatte"), maskTrans("maskTrans");
        if (port == matte) return View::Matte;
        if (port == invmatte) return View::MatteInvert;
        if (port == maskTrans) return View::MaskTransparent;
        return chosen;
    }
    kit::Pass chokePass(InputContext const& in, Finishing const& p) const { return choke_(in, {.choke = p.choke}); }
    Box chokeReads(Finishing const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.choke != 0.0f ? chokePass(in, p).reads(out, roi) : roi;
    }
    Box blurReads(Finishing const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return p.postBlur / 100.0f != 0.0f ? blur_(in, blurParams(p, out.size)).reads(out, roi) : roi;
    }

    kit::Child<ops::ChannelBlur> blur_;
    kit::Child<ops::Choke> choke_;
};

}  // namespace fxx::keyer
