// "alphaComposite": puts a foreground layer over a background layer with a blend mode, an
// opacity and a mix.
//
// The "Normal" mode at full opacity and full mix is the plain premultiplied "over": every output
// pixel is foreground + background x (1 - foreground alpha). The other modes and partial opacity
// or mix are declared so that stored values keep their places, and are refused with an error
// until they are built.
//
// Both layers are read as premultiplied float RGBA, whatever the host works in; the output covers
// both data boxes within the requested region, transparent where neither layer has pixels. CPU
// rows and the OpenCL kernel "alphaComposite.over" compute the same bits.
#include "core/Parallel.h"
#include "framework/Layers.h"
#include "image/OclKernel.h"

namespace fxx::op_alphaComposite {
namespace {

using kit::BlendMode;

struct Params {
    BlendMode mode = BlendMode::Normal;
    float opacity = 100;  // percent
    float mix = 100;      // percent
};

class AlphaCompositeOperator : public kit::Layers<AlphaCompositeOperator, Params> {
public:
    static constexpr char kName[] = "alphaComposite";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Always;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("mode", kit::menu(BlendMode::Normal, kit::blendModeItems()).setLabel("Mode"), &Params::mode),
        kit::param("opacity", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity"), &Params::opacity),
        kit::param("applyMix", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Apply Mix"), &Params::mix),
    };

    void render(kit::LayerFrame<Params> const& f) const {
        if (f.p.mode != BlendMode::Normal || f.p.opacity != 100.0f || f.p.mix != 100.0f)
            fail("only the Normal mode at full opacity and mix is available");
        // Over a transparent layer, or under one, the other layer comes through as it is.
        if (!f.fg || !f.bg) return f.engine.copyPadded(f.fg ? f.fg : f.bg, f.out, f.box);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "alphaComposite.over")).args(f.fg, f.bg, f.out).execute(f.box);
            return;
        }
        Parallel::forEachRow(f.box.y0, f.box.y1, [&](int y) {
            float* o = reinterpret_cast<float*>(f.out->pixel(f.box.x0, y));
            for (int x = f.box.x0; x < f.box.x1; ++x, o += 4) {
                float const* fg = f.fg->dod.contains(x, y) ? reinterpret_cast<float const*>(f.fg->pixel(x, y)) : nullptr;
                float const* bg = f.bg->dod.contains(x, y) ? reinterpret_cast<float const*>(f.bg->pixel(x, y)) : nullptr;
                float const keep = 1.0f - (fg ? fg[3] : 0.0f);
                for (int c = 0; c < 4; ++c) o[c] = (fg ? fg[c] : 0.0f) + (bg ? bg[c] : 0.0f) * keep;
            }
        });
    }
};

kit::Registration<AlphaCompositeOperator> const registration("Alpha Composite", caps::kBlock);

}  // namespace
}  // namespace fxx::op_alphaComposite
