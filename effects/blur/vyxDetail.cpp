// "vyxDetail": the Detail effect: the building block "detail" strengthens or softens the picture's
// coarse, medium and fine detail, optionally only where a matte pulled from the picture itself
// ("extract", its parameters under "matte.") and softened ("blur" by "matte.blur") lets it. The
// output "matte" shows that softened matte alone, whether or not it is enabled for the detail.
//
// Regions: it asks its input for what its children read (the detail's margin, and the matte
// blur's when a matte is pulled) before preparing the input, and pulls the matte over what its blur
// reads; the domain is what the children leave. Tiles equal the whole frame (the detail block
// filters at the frame's scale).
#include <cstdint>
#include <cstring>

#include "framework/ByteLanes.h"
#include "framework/Child.h"
#include "framework/RowRuns.h"
#include "framework/PixelLanes.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ops/filter/blur.h"
#include "ops/filter/detail.h"
#include "ops/matte/extract.h"

namespace fxx::op_vyxDetail {
namespace {

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kMatteOutput("matte", -1, true);
ID const kMatteEnable("matte.enable", -1, true);

#if defined(__x86_64__)
// The luminance "extract" measures with `linear` on (Luminance, the selection's default) from a
// row's bytes, eight pixels at a time: each byte widened as the host widens it, then its
// eight-pixel rule (kit::lanes::luminance, clamped), operation for operation (no product fused
// into a sum). The whole groups of eight of n pixels; returns how many it did.
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) int luminanceOfBytesAvx2(std::uint8_t const* in,
                                                                                          float* y, int n) {
    namespace bl = kit::bytelanes;
    int x = 0;
    for (; x + 8 <= n; x += 8, in += 32, y += 8) {
        __m256i const p = bl::load8(in);
        __m256 const r = bl::widened8(bl::byteOf8<0>(p)), g = bl::widened8(bl::byteOf8<1>(p)),
                     b = bl::widened8(bl::byteOf8<2>(p));
        kit::lanes::Quad q;
        std::memcpy(&q.r, &r, sizeof r);
        std::memcpy(&q.g, &g, sizeof g);
        std::memcpy(&q.b, &b, sizeof b);
        kit::lanes::Floats l;
        kit::lanes::luminance(q, l);
        kit::lanes::clamp01(l);
        std::memcpy(y, &l, sizeof l);
    }
    return x;
}
#endif

int luminanceOfBytes(void const*, std::uint8_t const* in, float* y, int n) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (kit::bytelanes::avx2()) return luminanceOfBytesAvx2(in, y, n);
#endif
    return 0;
}

struct Params {
    bool matteEnable = false;
    Point2D matteBlur;  // the blur's size, one number for both axes
};

// "matte.enable" switches the other matte parameters; any other change goes to the detail block's
// definition (its ganged amounts).
class UiDef : public UiDefinition {
public:
    explicit UiDef(UiDefinition const* detail) : detail_(detail) { addEnabler(kMatteEnable); }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kMatteEnable)
            UiDefinition::changed(id, ctx);
        else if (detail_)
            detail_->changed(id, ctx);
    }

private:
    UiDefinition const* detail_;
};

class VyxDetailOperator : public kit::Op<VyxDetailOperator, Params>, public kit::RowRuns {
public:
    static constexpr char kName[] = "vyxDetail";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::group("detail", "Detail"),
        kit::children("detail"),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::param("matte.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::matteEnable),
        kit::children("matte"),
        kit::param("matte.blur",
                   ParamDef(0.0, 0.0, 300.0)
                       .setLabel("Blur")
                       .setHint("softens the matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::matteBlur),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui(detail_.exists() ? detail_.adapter().op()->uiDef() : nullptr);
        return &ui;
    }

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Op::init(ctx);
    }
    // The detail block's parameters are the effect's own; the extraction's are the user's under
    // "matte.".
    void initChildren(InitContext& ctx, ID const& slot) {
        if (slot == ID("detail")) {
            detail_.adapter().params();
            detail_.init(ctx);
        } else {
            extract_.adapter().params();
            extract_.init(ctx);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        Box reads;
        if (needsMatte(p, output)) reads = matteBlur(in, p).computeROI(kInput, out);  // extract reads each pixel itself
        if (output != kMatteOutput) reads = unite(reads, detail_(in).computeROI(kInput, out));
        return reads;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Box const reads = computeROI(output, in, out);
        out.roi = reads;
        in.prepare(kInput, out);
        if (needsMatte(p, output)) {
            extract_(in).prepareOp(kOutput, out);
            matteBlur(in, p).prepareOp(kOutput, out);
        }
        if (output != kMatteOutput) detail_(in).prepareOp(kOutput, out);
        out.roi = reads;
        return !out.dod.isEmpty();
    }

    // On the CPU without a matte, in premultiplied alpha, one run: the request's rows read the input's rows around them.
    // A host that holds the frame in 8-bit tiles then hands its bytes (eval).
    bool rowRuns(ID const& output, InputContext const& in, OutputContext const& o, Box const& input,
                 std::vector<kit::RowRun>& runs) const override {
        if (output != kOutput || needsMatte(params(in), output) || !o.engine || o.engine->type() != Engine::kType_CPU ||
            o.straightAlpha() || o.roi.isEmpty() || o.roi.isInfinite() || input.isEmpty())
            return false;
        ops::Detail::Params const d = detail_.read(in);
        if (d.coarse == 0.0f && d.medium == 0.0f && d.fine == 0.0f) return false;
        runs.assign(1, kit::RowRun{o.roi.y0, o.roi.y1, input.y0, input.y1});
        return true;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        // In a band whose 8-bit rows the host hands: the detail block reads the input's bytes and
        // writes the output's itself, its luminance measured as its "extract" measures it.
        if (kit::BandBytes const* bytes = kit::bandBytes(in); bytes && output == kOutput && !needsMatte(p, output)) {
            static ops::Extract::Params const luminance{.linear = true};
            auto const measure = [](void const* rule, float const* rgba, float* y, int n) {
                op_extract::matteRow(*static_cast<ops::Extract::Params const*>(rule), rgba, y, n);
            };
            if (ops::Detail::renderBytes(detail_.read(in), *bytes, ctx, measure, &luminance, &luminanceOfBytes))
                return true;
        }
        // This evaluation is the input's last reader: the detail block may then write its result
        // over the source instead of a new frame (the matte, when pulled, is read from it first).
        in.evalOwn(kInput, ctx);
        boost::intrusive_ptr<Image> source = std::move(ctx.image);
        if (!source) return false;
        boost::intrusive_ptr<Image> matte;
        if (needsMatte(p, output)) {
            // The matte pulled over what its blur reads around the request, as the whole frame's is.
            Box const roi = ctx.output.roi;
            kit::ImagePtr const pulled =
                extract_(in).input(source).render(ctx, matteBlur(in, p).reads(ctx.output, roi).unite(roi).intersect(source->dod));
            matteBlur(in, p).input(pulled).run(ctx);
            if (output == kMatteOutput) return true;
            matte = ctx.image;
        }
        kit::Pass detail = detail_(in);
        detail.handOver(std::move(source));
        if (matte) detail.input(kMatteOutput, matte);
        detail.run(ctx);
        return true;
    }

private:
    static bool needsMatte(Params const& p, ID const& output) { return p.matteEnable || output == kMatteOutput; }

    kit::Pass matteBlur(InputContext const& in, Params const& p) const { return blur_(in, {.size = p.matteBlur}); }

    static Box unite(Box const& a, Box const& b) {
        if (a.isEmpty()) return b;
        if (b.isEmpty()) return a;
        return Box(std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1));
    }

    kit::Child<ops::Extract> extract_{"matte"};  // forwarded under "matte."
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Detail> detail_;  // forwarded as the effect's own
};

kit::Registration<VyxDetailOperator> const registration("VYX Detail", caps::kEngines);

}  // namespace
}  // namespace fxx::op_vyxDetail
