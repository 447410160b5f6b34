#pragma once
// A pixel-local rule written once over runs of a row's pixels, for both roads a CPU render of a
// region takes: over a picture of floats (kit::mapRows), and over a band's 8-bit rows that the host
// hands (kit::BandBytes, framework/RowRuns.h: kit::mapByteRows), a few pixels at a time widened
// into the first-level cache, run through the rule and narrowed there, so that a band costs one
// pass over its bytes with no band of floats made before the rule or read after it.
//
// The rule: rule(float const* in, float* out, int n), n pixels of four floats (R, G, B, A) from
// `in` into `out` (never the same memory), each output pixel made from the input pixel at its place
// alone. Both roads hand it each row of the region from its first column in runs whose starts lie a
// multiple of eight pixels from it, only a row's last run ending short of such a multiple: a rule
// that takes eight pixels at a time and the rest one by one (kit::lanes::quadRun, or a rule that
// gives the two forms as eight and one) meets the same pixels in its eight-pixel and in its
// one-pixel steps on either road, and gives the same bits.
//
// A filter on the kit takes the byte road as a kit::RowFilter (below): its leaf says kPixelLocal
// and gives its rule (rowRule), and its CPU render runs the same rule (kit::mapRows), so that both
// roads agree.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "framework/RowRuns.h"

namespace fxx::kit {

// Pixels of a row that the byte road widens, runs through the rule and narrows at a time: their
// floats (twice 4 kB) stay in a core's first-level cache beside the rows' bytes.
inline constexpr int kByteRun = 256;

struct ByteTables;

namespace detail {
template <class Rule>
void ruleRun(void const* rule, float const* const* in, float* out, int n);

// The rows of the box from the band's bytes through `row`, runs of `run` pixels (a multiple of
// eight), written in the alpha state `alpha`.
void mapByteRows(BandBytes const& bytes, Box const& box, RowFn row, void const* rule, int alpha, int run);
// The same over two inputs' bytes, `row` meeting both runs (in[0] from `a`, in[1] from `b`), the
// output written through `a`.
void mapByteLayers(BandBytes const& a, BandBytes const& b, Box const& box, RowFn row, void const* rule, int alpha, int run);
// Tables of the rule's bytes (kit::byteTables) and the band's rows through them (kit::mapByteTables).
bool byteTables(RowFn row, void const* rule, ByteTables& tables);
void mapByteTables(BandBytes const& bytes, Box const& box, ByteTables const& tables, RowFn row, void const* rule,
                   int alpha, int run);
// A road of a rule from bytes to bytes (kit::mapByteLanes): pixels [0, k) of a run of n from
// `from` to `to`, k returned.
using ByteFn = int (*)(void const* lanes, std::uint8_t const* from, std::uint8_t* to, int n);
void mapByteLanes(BandBytes const& bytes, Box const& box, ByteFn lanes, void const* road, RowFn row, void const* rule,
                  int alpha, int run);
template <class Lanes>
int byteLanes(void const* lanes, std::uint8_t const* from, std::uint8_t* to, int n) {
    return (*static_cast<Lanes const*>(lanes))(from, to, n);
}
template <class Rule>
void layerRun(void const* rule, float const* const* in, float* out, int n) {
    (*static_cast<Rule const*>(rule))(in[0], in[1], out, n);
}
}  // namespace detail

// dst = rule(src) over the box of pictures that hold it, `read` converting each pixel of a four-
// channel source as it is read (kit::AlphaRead); the layouts as kit::mapPixels takes them.
template <class Rule>
void mapRows(char const* op, Image const& src, Image& dst, Box const& box, Rule const& rule,
             AlphaRead read = AlphaRead::AsStored) {
    if (box.isEmpty()) return;
    detail::mapImageRows(op, {&src}, dst, box, &detail::ruleRun<Rule>, &rule, read);
}

// The band's output rows over the box from its input's 8-bit rows at the same places (the box
// within bytes.bytesInput()), through the rule a run of `run` pixels at a time (a multiple of
// eight; kByteRun unless a test asks for others), written as a picture in the alpha state `alpha`
// (an Image::AlphaType) writes them. The rule meets the input's pixels as BandBytes::readRow gives
// them: premultiplied.
template <class Rule>
void mapByteRows(BandBytes const& bytes, Box const& box, Rule const& rule, int alpha, int run = kByteRun) {
    if (box.isEmpty()) return;
    detail::mapByteRows(bytes, box, &detail::ruleRun<Rule>, &rule, alpha, run);
}

// The band's output rows over the box from the 8-bit rows of two of its inputs at the same places
// (a layer operator's foreground and background, a transition's two clips; the box within both
// inputs' bytesInput()): rule(float const* a, float const* b, float* out, int n) over runs of
// `run` pixels as mapByteRows takes them, both inputs premultiplied as BandBytes::readRow gives
// them, each run read once from either input's bytes and its result written once.
template <class Rule>
void mapByteLayers(BandBytes const& a, BandBytes const& b, Box const& box, Rule const& rule, int alpha, int run = kByteRun) {
    if (box.isEmpty()) return;
    detail::mapByteLayers(a, b, box, &detail::layerRun<Rule>, &rule, alpha, run);
}

// What a rule that makes each colour channel of an opaque pixel from that channel alone (a curve,
// a gain, a contrast about a middle) gives an opaque pixel's bytes, a table a channel: for each
// byte value of red, green and blue, the byte it becomes, placed in the pixel's four bytes as the
// host lays them (alpha, red, green, blue from the lowest address; alpha 255), so that a pixel's
// output is the three entries of its bytes or'ed with 255; the same bytes unplaced beside them.
// greenBlue joins the green and blue entries for each pair of those bytes, indexed as the pixel's
// upper half lies (green | blue << 8): one lookup for the two where a pixel is taken one at a time.
struct ByteTables {
    std::uint32_t channel[3][256];
    std::uint8_t bytes[3][256];
    std::vector<std::uint32_t> greenBlue;  // 65536 entries; empty when the tables are made otherwise
};

// The tables of a rule as mapByteRows takes it, made from the rule itself: every byte value as
// the grey opaque pixel BandBytes::readRow widens it to, through the rule as a run of all 256 and
// one pixel at a time, narrowed as BandBytes::writeRow narrows. True when both forms give the same
// bytes and keep alpha 1; the tables are then what the band's bytes would give for every opaque
// pixel of a rule of each channel alone (the caller's to know), pixel for pixel. False otherwise,
// the tables not to be used.
template <class Rule>
bool byteTables(Rule const& rule, ByteTables& tables) {
    return detail::byteTables(&detail::ruleRun<Rule>, &rule, tables);
}

// mapByteRows for a rule of each channel alone whose tables are these (byteTables of the same
// rule): where the host lends the band's bytes (BandBytes::inputBytes, outputBytes), a run whose
// pixels are all opaque goes from byte to byte through the tables, one read and one write of each
// pixel with no floats; any other run (a pixel of alpha below 255 in it), and every run where the
// bytes are not lent, goes through the rule as mapByteRows takes it. The same bytes as mapByteRows.
template <class Rule>
void mapByteTables(BandBytes const& bytes, Box const& box, ByteTables const& tables, Rule const& rule, int alpha,
                   int run = kByteRun) {
    if (box.isEmpty()) return;
    detail::mapByteTables(bytes, box, tables, &detail::ruleRun<Rule>, &rule, alpha, run);
}

// mapByteRows for a rule that also has a road from bytes to bytes for some of its pixels (opaque
// ones, in lanes that read and write the bytes themselves): where the host lends the band's bytes
// (BandBytes::inputBytes, outputBytes), lanes(std::uint8_t const* from, std::uint8_t* to, int n)
// takes each run of n pixels (as mapByteRows cuts a row) from its start, in the form inputBytes
// gives, and returns how many it did, a multiple of eight or n; the rule takes the rest of the run
// from floats as mapByteRows hands them. The lanes give the bytes the rule would for the pixels
// they take, so that the result is mapByteRows's.
template <class Lanes, class Rule>
void mapByteLanes(BandBytes const& bytes, Box const& box, Lanes const& lanes, Rule const& rule, int alpha,
                  int run = kByteRun) {
    if (box.isEmpty()) return;
    detail::mapByteLanes(bytes, box, &detail::byteLanes<Lanes>, &lanes, &detail::ruleRun<Rule>, &rule, alpha, run);
}

// One run of n pixels from `in` into `out` through a one-pixel rule (Pixel -> Pixel), as
// kit::mapPixels takes them.
template <class One>
void pixelRun(float const* in, float* out, int n, One const& one) {
    for (int i = 0; i < n; ++i, in += 4, out += 4) pixels::store<4>(out, one(pixels::load<4>(in)));
}

namespace lanes {
// One run of n RGBA pixels from `in` into `out` as mapQuads takes a row: the eight-pixel rule
// eight at a time, the one-pixel rule for the rest.
template <class Four, class One>
void quadRun(float const* in, float* out, int n, Four const& four, One const& one) {
    detail::quadRow(in, out, n, four, one);
}
}  // namespace lanes

namespace detail {
// The rule's run of a row: n pixels from in[0] into out (RowFn, framework/PixelRows.h). A rule is
// a run, rule(in, out, n), or a pair of forms of one pixel rule taken as lanes::quadRun takes them:
// eight(lanes::Quad const&, lanes::Quad&) for eight pixels at a time, one(Pixel) for the rest.
template <class Rule>
void ruleRun(void const* rule, float const* const* in, float* out, int n) {
    Rule const& r = *static_cast<Rule const*>(rule);
    if constexpr (std::is_invocable_v<Rule const&, float const*, float*, int>)
        r(in[0], out, n);
    else
        lanes::quadRun(
            in[0], out, n, [&r](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE { r.eight(q, o); },
            [&r](Pixel p) { return r.one(p); });
}

// A rule of a leaf that takes straight colour (AlphaRule::Straight) over a band's premultiplied
// pixels: each run straightened into the first-level cache as the kit straightens (kit::straightened,
// eight at a time as lanes::straighten) and handed to the rule.
template <class Rule>
struct StraightenedRun {
    Rule const& rule;
    void operator()(float const* in, float* out, int n) const {
        alignas(32) float run[4 * kByteRun];
        for (int at = 0; at < n; at += kByteRun) {
            int const m = n - at < kByteRun ? n - at : kByteRun;
            lanes::detail::quadRow(
                in + 4 * at, run, m,
                [](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE {
                    o = q;
                    lanes::straighten(o);
                },
                [](Pixel p) { return straightened(p); });
            float const* const rows[1] = {run};
            ruleRun<Rule>(&rule, rows, out + 4 * at, m);
        }
    }
};
}  // namespace detail

// The family base of a pixel-local filter whose CPU rows are one rule over runs of a row: a
// kit::Filter whose leaf also gives
//     Rule rowRule(P const&, Image const& src, OutputContext const&) const    the rule (by value)
// (src the input as the render takes it, its format and alpha state; in a band its pixels are not
// there) and says kPixelLocal. Its evaluation is the filter's, but in a band whose 8-bit rows the
// host hands (kit::bandBytes), on the CPU, with its request within the band's input, where it
// renders the band from the bytes through the rule, no picture made: the same bytes as the band
// widened, rendered by the leaf and narrowed, when the leaf's CPU render runs the same rule. The
// band's input is premultiplied float RGBA, which every alpha rule but Straight takes as it is,
// and the output is in the state the leaf's describe gives it; a leaf that straightens its input
// (AlphaRule::Straight) has each run straightened before its rule meets it, as its render's rows
// straighten each pixel they read (kAlphaAsItReads). A leaf that is the identity for these
// parameters, or whose output is not RGBA, renders as a filter. A leaf that does not straighten
// and also gives
//     Lanes byteLanes(Rule const&) const    a road from bytes to bytes for some of the rule's pixels
// renders the band through both (kit::mapByteLanes).
template <class Self, class P>
class RowFilter : public Filter<Self, P> {
public:
    bool eval(ID const& output, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        static_assert(Self::kPixelLocal && Self::kMakesOutput, "a row rule is of a pixel-local filter's own output");
        if (output == kOutputId)
            if (BandBytes const* bytes = bandBytes(in)) {
                Engine const* engine = ctx.output.engine;
                Box const box = ctx.output.roi;
                if (engine && engine->type() == Engine::kType_CPU && !box.isInfinite() && bytes->bytesInput().contains(box)) {
                    P const p = this->params(in);
                    Self const& self = static_cast<Self const&>(*this);
                    // The band's input as the evaluation would take it, without its pixels.
                    // (straightened, for a leaf that takes straight colour, as each run will be).
                    Image const src(Image::Descriptor{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                      Self::kAlpha == AlphaRule::Straight ? Image::ALPHA_STRAIGHT
                                                                                          : Image::ALPHA_PREMULT,
                                                      bytes->bytesInput()},
                                    nullptr, 0);
                    Image::Descriptor const out = self.describe(p, src, box);
                    if (!self.identity(p, ctx.output) && out.channelMask == Image::kChannelMask_RGBA) {
                        ctx.image = nullptr;
                        auto const rule = self.rowRule(p, src, ctx.output);
                        if constexpr (Self::kAlpha == AlphaRule::Straight)
                            mapByteRows(*bytes, box, detail::StraightenedRun<decltype(rule)>{rule}, int(out.alphaType));
                        else if constexpr (requires { self.byteLanes(rule); })
                            mapByteLanes(*bytes, box, self.byteLanes(rule), rule, int(out.alphaType));
                        else
                            mapByteRows(*bytes, box, rule, int(out.alphaType));
                        return true;
                    }
                }
            }
        return Filter<Self, P>::eval(output, in, ctx);
    }
};

}  // namespace fxx::kit
