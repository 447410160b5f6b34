// "texture": the Textures effect. A grey texture, synthesised from the model archive of a texture
// library entry ("$(IMAGES)/Textures/<name>.tex") in proportion to the frame, is placed over the
// frame by the "textureDve" child (shown as the "dve" group, its fit held at "Stretch") and laid
// over the straightened picture by an overlay blend at "amount":
//
//     ov = 2 t v                               for v < 0.5
//     ov = M - 2 (M - t)(M - v), M = max(t, v, 1)  otherwise
//     result = ov A + (1 - A) v,  alpha kept, nothing clamped
//
// with v a colour channel, t the placed texture and A the amount. A texture is synthesised only on
// a miss of the process-wide texture cache, keyed by what shapes it (name, complexity, seed), so
// every later frame costs the placement and the blend. The synthesis is done at the full-resolution
// frame size whatever the render scale, so a preview finds the same texture.
//
// A name naming no usable model (no archive, a damaged one, a name holding a path) gives no
// texture: "output" is the input, "texture" has no picture; nothing is cached, the next frame tries
// again. The log says which (an unknown name with the names the library holds). Amount 0 hands the input on itself without looking for the texture.
//
// Engines: the blend by the kernel "specialEffects.texture" or the same arithmetic on the CPU;
// pixels outside a picture's data box read as zeros on both (the kernel's border reads).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/FilePath.h"
#include "core/HashBuilder.h"
#include "core/Log.h"
#include "core/ResourceProvider.h"
#include "core/UUID.h"
#include "effects/diffusion_lens/texture/TextureSynthesizer.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/Child.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "image/Engine.h"
#include "image/ResourceManager.h"
#include "ops/geometry/textureDve.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_texture {
namespace {

using kit::ImagePtr;

struct Params {
    String texture = String("Texture 15");
    float amount = 40;      // percent
    float complexity = 0;   // percent, 0 to 50
    float randomize = 0;    // 0 to 100: the layout's seed
};

ID const kTextureOutput("texture");
using Fit = ops::TextureDve::Fit;

// The seed of a "randomize" value: its share of 32767, truncated.
std::int32_t seedOf(float randomize) { return std::int32_t(randomize / 100.0f * 32767.0f); }

// A library name is a plain name: one holding a folder separator or a parent step would reach
// outside the library, so it counts as missing.
bool plainName(String const& name) {
    std::string_view const n = name.view();
    return !n.empty() && n.find('/') == std::string_view::npos && n.find('\\') == std::string_view::npos &&
           n.find("..") == std::string_view::npos;
}

// The overlay of texture t on channel v at weight a.
float blend(float v, float t, float a) {
    float ov;
    if (v < 0.5f) {
        ov = 2.0f * t * v;
    } else {
        float const m = std::max(std::max(t, v), 1.0f);
        ov = m - 2.0f * (m - t) * (m - v);
    }
    return ov * a + (1.0f - a) * v;
}

// blend for eight pixels: both sides of the choice made and the one the pixel takes kept, each
// with the one-pixel operations in their order (std::max as its comparison), so the same bits.
[[gnu::always_inline]] inline void blendLanes(kit::lanes::Floats const& v, kit::lanes::Floats const& t, float a,
                                              kit::lanes::Floats& out) {
    using kit::lanes::Floats;
    Floats const one = Floats{} + 1.0f;
    Floats const low = 2.0f * t * v;
    Floats const larger = t < v ? v : t;
    Floats const m = larger < 1.0f ? one : larger;
    Floats const high = m - 2.0f * (m - t) * (m - v);
    Floats const ov = v < 0.5f ? low : high;
    out = ov * a + (1.0f - a) * v;
}

class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(ID("dve"), ID("textureDve"), false) {}
};

class TextureOperator : public kit::Op<TextureOperator, Params> {
public:
    static constexpr char kName[] = "texture";
    static constexpr bool kPreparesInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("texture", PortDef::alpha(String("Texture"))),
        kit::param("texture", ParamDef(ParamDef::kType_String, Value(String("Texture 15")), ParamDef::kFlag_Hidden).setLabel("Texture"),
                   &Params::texture),
        kit::param("amount",
                   ParamDef(40.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the texture's overlay blended over the picture"),
                   &Params::amount),
        kit::param("complexity",
                   ParamDef(0.0, 0.0, 50.0)
                       .setLabel("Complexity")
                       .setHint("percent: the texture's size moves from its own toward the frame's, halfway at 50 "
                                "(finer grain relative to the frame)"),
                   &Params::complexity),
        kit::param("randomize",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Randomize")
                       .setHint("picks the texture's random layout: each step another"),
                   &Params::randomize),
        kit::group("dve", "Transform"),
        kit::children("dve"),  // every "textureDve" parameter, its fit shown as "Stretch"
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    void initChildren(InitContext& ctx, ID const&) { dve_.forward(ctx, {.fit = Fit::Stretch}); }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        bool const wantsTexture = output == kTextureOutput;
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        Params const p = params(in);
        float const a = p.amount / 100.0f;
        if (a == 0.0f && !wantsTexture) return true;  // the input itself

        ImagePtr const texture = textureFor(p, ctx.output);
        if (!texture) {
            if (wantsTexture) ctx.image = nullptr;
            return true;
        }
        Engine* engine = &engineOf(ctx);
        // On the CPU the blend's rows straighten each source pixel as they read it.
        kit::StraightSource straight(*engine, ctx.image);
        ImagePtr const source = straight.forRows();
        Box const region = kit::regionOf(ctx.output.roi, source->dod);

        // Stretched over the frame, then the user's placement.
        EvalContext placed = kit::childEval(ctx, region);
        ops::TextureDve::Params q = dve_.read(in);
        q.fit = Fit::Stretch;
        dve_.changed(in, q).input(engine->ready(texture)).run(placed);
        if (wantsTexture) {
            ctx.image = placed.image;
            return true;
        }
        if (!placed.image) return true;  // nothing placed: the input stays
        ImagePtr const layer = engine->ready(placed.image);

        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, source->alphaType);
        d.dod = region;
        ImagePtr out = engine->create(d, Image::kType_Engine);
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "specialEffects.texture")).args(*source, *layer, *out, a).execute(region);
        } else {
            // The layer's alpha is its pixel's as read, whatever its channels (kit::alphaOf's).
            auto const one = [a](Pixel const& s, Pixel const& t) {
                return Pixel{blend(s.r, t.a, a), blend(s.g, t.a, a), blend(s.b, t.a, a), s.a};
            };
            auto const four = [a](kit::lanes::Quad const& s, kit::lanes::Quad const& t, kit::lanes::Quad& o) LANES_INLINE {
                blendLanes(s.r, t.a, a, o.r);
                blendLanes(s.g, t.a, a, o.g);
                blendLanes(s.b, t.a, a, o.b);
                o.a = s.a;
            };
            kit::lanes::mapLayerQuads(kName, *out, region, four, one, kit::pixelsOf(source), kit::pixelsOf(layer));
        }
        ctx.image = out;
        return true;
    }

private:
    // One line naming the name and the library's names (the model archives in its folder).
    static void warnUnknown(ResourceManager const& resources, String const& name) {
        Log* log = Log::instance();
        if (!log) return;
        std::vector<std::string> known;
        std::error_code error;
        for (auto const& entry :
             std::filesystem::directory_iterator(resources.buildPath(String("$(IMAGES)/Textures")).c_str(), error))
            if (entry.path().extension() == ".tex") known.push_back(entry.path().stem().string());
        std::sort(known.begin(), known.end());
        std::string list;
        for (std::string const& k : known) list += (list.empty() ? "" : ", ") + k;
        *log << ("WARNING: texture: no texture is named \"" + std::string(name.view()) + "\" (the library holds " +
                 (list.empty() ? std::string("none") : list) + "): the picture passes through unchanged\n")
                    .c_str();
    }

    // The texture of these settings for the frame: from the cache, else synthesised and stored;
    // null when the library entry gives none.
    static ImagePtr textureFor(Params const& p, OutputContext const& out) {
        ResourceManager const* resources = out.resources;
        if (!resources) return nullptr;
        if (!plainName(p.texture)) {
            warnUnknown(*resources, p.texture);
            return nullptr;
        }
        String const path = resources->buildPath(String("$(IMAGES)/Textures/") + p.texture + String(".png"));
        float const x = p.complexity / 100.0f;
        std::int32_t const seed = seedOf(p.randomize);

        HashBuilder hash;
        hash.add("texutre");  // the key's tag as stored textures have always been keyed
        hash.add(path);
        hash.add(Value(x));
        hash.add(Value(seed));
        String const key = hash.hash().toString();

        TextureCache& cache = resources->textureCache();
        if (ImagePtr const hit = cache.get(key, out.size, Image::ChannelMask(0))) return hit;

        std::optional<texture::Model> model;
        {
            ZipResourceProvider const archive(FilePath::replaceExtension(path, String("tex")).c_str(), nullptr);
            model = texture::loadModel(archive);
        }
        if (!model) {
            // A name the library does not hold is a mistyped setting: say so and what it holds (the
            // picture still passes through); a damaged archive is said as such.
            String const archivePath = FilePath::replaceExtension(path, String("tex"));
            std::error_code ignored;
            if (!std::filesystem::exists(archivePath.c_str(), ignored)) warnUnknown(*resources, p.texture);
            else if (Log* log = Log::instance())
                *log << "WARNING: texture: the texture \"" << p.texture << "\" cannot be read (" << archivePath
                     << "): the picture passes through unchanged\n";
            return nullptr;
        }
        int const width = int(float(out.size.width) / out.downsample.x + 0.5f);
        int const height = int(float(out.size.height) / out.downsample.y + 0.5f);
        texture::Synthesis const s = texture::synthesize(*model, width, height, seed, x);
        if (!s.texture) return nullptr;
        // Kept as float: the transform then resamples the same values on either engine (an 8-bit
        // texture is filtered at the device's reduced precision on OpenCL).
        texture::Plane const& plane = *s.texture;
        ImagePtr image(new Image(plane.width, plane.height, Image::kFormat_Float, Image::kChannelMask_A));
        for (int y = 0; y < plane.height; ++y) {
            std::uint8_t const* from = plane.pixels.data() + std::size_t(y) * std::size_t(plane.width);
            float* to = image->row<float>(y);
            for (int x = 0; x < plane.width; ++x) to[x] = float(from[x]) / 255.0f;
        }
        return cache.insert(image, key, out.size, Image::ChannelMask(0));
    }

    kit::Child<ops::TextureDve> dve_{"dve", true};
};

kit::Registration<TextureOperator> const registration("Texture", Cap::Cpu | Cap::OpenCL | Cap::Overlay);

}  // namespace
}  // namespace fxx::op_texture
