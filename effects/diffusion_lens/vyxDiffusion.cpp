// "vyxDiffusion", the Diffusion effect: a glow that blooms through a fabric over the lens. A grey
// texture file ("texture.path", a PNG under "$(IMAGES)/Gobos/Textures", "Burlap.png" by default) is
// placed over the frame by the "textureDve" child (its parameters and on-screen control under
// "texture.dve."; always stretched to the frame first, whatever "texture.dve.fit" says) and used as
// the matte through which the glow ("diffusion.*", brightness 100 by default) takes the picture:
//
//   texture = TextureDve(file, fit Stretch)      (a file that cannot be read: the frame filled
//                                                  with (0, 0, 0, 1), an unmasked glow, and one
//                                                  warning line)
//   matte   = texture, or with "texture.blend" item k >= 1
//             MatteBlend(texture over Selection(S), mode k - 1)   ("matte.*" the selection's)
//   output  = ColorCorrect(Glow(S, matte))       ("cc.*")
//
// S is the source as it comes. The outputs "texture" and "matte" are those intermediate pictures.
// No input gives no output (false). The matte group is enabled exactly while "texture.blend" is not
// "Texture Only".
//
// Regions: the texture and the matte over what the glow reads of its matte, the source asked for
// what the glow and the selection read. Engines: the children's.
#include <mutex>

#include "core/Log.h"
#include "effects/diffusion_lens/DiffusionFamily.h"
#include "image/ResourceManager.h"
#include "ops/colour/fill.h"
#include "ops/composite/matteBlend.h"
#include "ops/geometry/textureDve.h"
#include "ui/ScopedUiDefinition.h"
#include "core/ParamDef.h"

namespace fxx::op_vyxDiffusion {
namespace {

using kit::ImagePtr;
using diffusion::kMatte;

char const kDefaultTexture[] = "$(IMAGES)/Gobos/Textures/Burlap.png";

// "Texture Only", then "matteBlend"'s modes: item k >= 1 is its mode k - 1.
enum class TextureBlend : std::int32_t { TextureOnly, Add, Subtract, Multiply, Screen, Difference, Darken, Lighten };

StringList const& blendItems() {
    static StringList const items = [] {
        StringList list{String("Texture Only")};
        StringList const modes = op_matteBlend::modeList();
        list.insert(list.end(), modes.begin(), modes.end());
        return list;
    }();
    return items;
}

ParamDef texturePath() {
    ParamDef def = ParamDef::path(String("$(IMAGES)/Gobos/Textures"), String("png"), ParamDef::kFlag_PathImage);
    def.defaultValue = Value(String(kDefaultTexture));
    return def.setLabel("Texture");
}

struct Params {
    String path{kDefaultTexture};
    TextureBlend blend = TextureBlend::TextureOnly;
};

ID const kTexture("texture", -1, true);
ID const kBlend("texture.blend", -1, true);

// The texture's on-screen transform; the matte group live while the texture is blended with it.
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(ID("texture.dve"), ID("textureDve"), false) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kBlend) ctx.update(ID("matte.*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id.hasBase("matte"))
            ctx.setEnabled(id, ParamHelper::getEnum(ctx.getValue(kBlend), blendItems()) != std::int32_t(TextureBlend::TextureOnly));
    }
};

class VyxDiffusionOperator : public kit::Op<VyxDiffusionOperator, Params> {
public:
    static constexpr char kName[] = "vyxDiffusion";
    static constexpr bool kPreparesInput = true;  // the source over what the glow and the selection read
    static inline kit::Decl<Params> const kDecl{
        diffusion::ports<Params>(),
        kit::output("texture", PortDef::alpha(String("Texture"))),
        diffusion::mistGroup<Params>("diffusion", "Diffusion"),
        diffusion::colorGroup<Params>(),
        kit::group("texture", "Texture"),
        kit::param("texture.path", texturePath(), &Params::path),
        kit::param("texture.blend", kit::menu(TextureBlend::TextureOnly, blendItems(), ParamDef::kFlag_ReportChanges).setLabel("Blend"),
                   &Params::blend),
        kit::group("dve", "Transform"),
        kit::children("dve"),
        kit::endGroup(),
        kit::endGroup(),
        diffusion::matteGroup<Params>(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, matteBlend_);  // nothing forwarded
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("mist")) {
            diffusion::showGlow(glow_, ctx, 100, 20);
        } else if (place == ID("cc")) {
            diffusion::showCorrection(cc_, ctx);
        } else if (place == ID("dve")) {
            ops::TextureDve::Params shown;
            shown.fit = ops::TextureDve::Fit::Stretch;
            textureDve_.adapter().params().defaults(kit::Typed<ops::TextureDve>::defaults(shown));
            textureDve_.init(ctx);
        } else {
            diffusion::showAll(selection_, ctx);
        }
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        Box const box = matteBox(output, in, out, out.roi);
        Box reads = out.roi;
        if (output != kTexture && output != kMatte) reads = glow_(in).reads(out, out.roi).unite(reads);
        if (output != kTexture && p.blend != TextureBlend::TextureOnly) reads = reads.unite(selection_(in).reads(out, box));
        return reads;
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        Engine* engine = &engineOf(ctx);
        Box const box = kit::regionOf(matteBox(output, in, ctx.output, ctx.output.roi), source->dod);

        ImagePtr texture;
        if (ImagePtr const file = load(p, ctx)) {
            ops::TextureDve::Params q = textureDve_.read(in);
            q.fit = ops::TextureDve::Fit::Stretch;  // always stretched to the frame, whatever the user's fit
            ImagePtr const ready = engine->ready(file);
            // The main output takes the texture placed for an earlier frame when nothing it is
            // placed by has changed; the intermediate outputs, handed to the host, are made afresh.
            bool const keeps = output != kTexture && output != kMatte && engine->type() == Engine::kType_CPU;
            if (keeps) texture = placed_.find(file, q, box, ctx.output);
            if (!texture) {
                texture = textureDve_.changed(in, q).input(ready).render(ctx, box);
                if (keeps && texture) placed_.keep(file, q, box, ctx.output, texture);
            }
        } else {
            texture = fill_().input(source).render(ctx, box);
        }
        ctx.image = texture;
        if (output == kTexture) return true;

        ImagePtr matte = texture;
        if (p.blend != TextureBlend::TextureOnly) {
            ImagePtr const selection = selection_(in).input(source).render(ctx, box);
            matte = matteBlend_({.mode = Value(std::int32_t(p.blend) - 1)})
                        .input(diffusion::kForeground, texture)
                        .input(diffusion::kBackground, selection)
                        .render(ctx, box);
        }
        ctx.image = matte;
        if (output == kMatte) return true;
        glow_(in).input(source).input(kMatte, matte).run(ctx);
        cc_(in).input(ctx.image).run(ctx);
        return true;
    }

private:
    // The texture of the last frame and what placed it. A still file placed by the same values over
    // the same region of the same frame is the same picture: the gobo is resampled once, not once a
    // frame (it is the effect's dearest step). Guarded, as a host may render tiles side by side.
    class Placed {
    public:
        ImagePtr find(ImagePtr const& file, ops::TextureDve::Params const& q, Box const& box, OutputContext const& out) const {
            std::lock_guard<std::mutex> const lock(mutex_);
            return texture_ && file == file_ && q == q_ && box == box_ && same(out, out_) ? texture_ : ImagePtr();
        }
        void keep(ImagePtr const& file, ops::TextureDve::Params const& q, Box const& box, OutputContext const& out,
                  ImagePtr const& texture) {
            std::lock_guard<std::mutex> const lock(mutex_);
            file_ = file, q_ = q, box_ = box, out_ = out, texture_ = texture;
        }

    private:
        // Everything of the request a placement reads but its region.
        static bool same(OutputContext const& a, OutputContext const& b) {
            return a.flags == b.flags && a.size == b.size && a.channelMask == b.channelMask && a.format == b.format &&
                   a.rowOrder == b.rowOrder && a.downsample == b.downsample && a.pixelAspect == b.pixelAspect &&
                   a.origin == b.origin && a.engine == b.engine && a.host == b.host && a.interlaced == b.interlaced &&
                   a.field == b.field && a.resources == b.resources;
        }

        mutable std::mutex mutex_;
        ImagePtr file_, texture_;
        ops::TextureDve::Params q_;
        Box box_;
        OutputContext out_;
    };

    // The texture and the matte are made over what the glow reads of its matte (the request for
    // the intermediate outputs).
    Box matteBox(ID const& output, InputContext const& in, OutputContext const& out, Box const& roi) const {
        if (output == kTexture || output == kMatte) return roi;
        return glow_(in).reads(kMatte, out, roi).unite(roi);
    }

    // The texture file, or null (and one warning) when it cannot be read.
    static ImagePtr load(Params const& p, EvalContext const& ctx) {
        // A host that keeps no value for an untouched file parameter hands on an empty path.
        String const path = p.path.length() == 0 ? String(kDefaultTexture) : p.path;
        ResourceManager const* resources = ctx.output.resources;
        std::string refusal;
        ImagePtr const file =
            resources ? resources->loadImage(resources->buildPath(path), ctx.output.size, Image::kChannelMask_A, &refusal) : nullptr;
        if (!file)
            if (Log* log = Log::instance())
                *log << "WARNING: vyxDiffusion: the texture \"" << path << "\" cannot be read"
                     << (refusal.empty() ? String() : String(" (" + refusal + ")")) << ": the glow is unmasked\n";
        return file;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::TextureDve> textureDve_{"texture.dve", true};
    kit::Child<ops::Glow> glow_{"diffusion", true};
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::Selection> selection_{"matte", true};
    kit::Child<ops::MatteBlend> matteBlend_;
    mutable Placed placed_;
};

kit::Registration<VyxDiffusionOperator> const registration("Diffusion", caps::kEngines | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_vyxDiffusion
