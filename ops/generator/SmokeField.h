#pragma once
// The pieces of "smoke" (ops/generator/smoke.cpp) that stand on their own: the sprite folder and
// its menu names, the particle field with the placement of one sprite copy per particle, and the
// splatting of the copies' summed density into the smoke layer on either engine.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Export.h"

#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/String.h"
#include "ops/composite/compositeRows.h"

namespace fxx {
class Engine;
class Image;
class ResourceManager;
}  // namespace fxx

namespace fxx::smoke {

// ---- the sprite library ----

// The folder of the sprites, as a resource path.
inline constexpr char kSpriteFolder[] = "$(IMAGES)/Sprites/";

// The sprite files among the folder's raw entry names: those whose last '.'-separated piece is
// exactly "png" (case matters), sorted by byte order.
FXX_EXPORT std::vector<std::string> spriteFiles(std::vector<std::string> const& entries);
// A file's menu name: the leading decimal digits and the spaces right after them skipped, the
// last four characters (".png") dropped ("12 Wisp.png" gives "Wisp", "007.png" an empty name).
FXX_EXPORT std::string displayName(std::string const& file);

// The sprite files of the resources' folder (none without resources or a readable folder; an
// error part-way keeps the entries read so far).
FXX_EXPORT std::vector<std::string> listSprites(ResourceManager const* resources);
// Their menu names, in the same order.
FXX_EXPORT StringList spriteNames(ResourceManager const* resources);
// The sprite at the menu position, as the file holds it (512 x 512 requested), or null.
FXX_EXPORT boost::intrusive_ptr<Image> loadSprite(ResourceManager const* resources, int index);

// ---- the particle field ----

// One placed copy: the output pixel (x, y) samples the sprite at (s0 x + s1 y + s2,
// s3 x + s4 y + s5) (texels of its data box); s6 is 0 and s7 the copy's intensity. The kernel's
// float8.
struct alignas(32) SpriteInfo {
    float s[8];
};
static_assert(sizeof(SpriteInfo) == 32);

struct Field {
    float opacity = 0.35f, scale = 0.75f, density = 0.5f, coherence = 0.25f;
    float travel = 0;  // S: 5 x the integrated speed
    std::int32_t seed = 0;
    Size frame;
    Point2D view{1, 1};  // (pixel aspect / render scale x, 1 / render scale y)
    Size sprite;         // the sprite's data box size
};

// The number of particles: density x 2000, truncated (20 to 2000 over the parameter's range).
inline int particleCount(float density) { return int(density * 2000.0f); }

// The records of the copies that can touch the frame, in particle order.
FXX_EXPORT std::vector<SpriteInfo> place(Field const& f);

// ---- splatting ----

// The layer over its data box within the box: (colour rgb, colour a x v) with v the contrast curve
// (k2 = 2 contrast; v = clamp((sum - 0.5) k2 + 0.5); smoothed when k2 > 1) of the density sum
// over the records. The CPU samples the sprite's first channel bilinearly with texel (i, j) at
// the integer position (i, j) and zero outside its data box; the layer is a float RGBA host image
// and the sprite a float host image. A band of rows only visits the copies that reach it, in record
// order, and a copy's row only the columns where one of its sample's taps may not be zero (elsewhere
// the sample adds an exact zero), so the sums equal the sums over every record.
// `lanes` caps the width of the rows (for tests: every width gives the same bits); the widest the
// processor has by default.
enum class SplatLanes { Widest, Avx2, One };
FXX_EXPORT void splatCpu(Image& layer, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
              Pixel const& colour, float contrast, SplatLanes lanes = SplatLanes::Widest);
// The layer splatCpu makes over the box (within the background's data box) laid onto the
// background by "alphaComposite"'s rows in `mode` with `how` (ops/composite/compositeRows.h),
// each row as it is made, into `out` (float RGBA host pixels, as the background): the pixels
// "alphaComposite" gives for that layer over that background, without the layer's frame. The
// background may be a straightened view of a premultiplied picture (kit::StraightView): its rows
// are then straightened as they are read, the pixels of the straightened picture.
FXX_EXPORT void splatOverCpu(Image& out, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
                             Pixel const& colour, float contrast, Image const& background, kit::BlendMode mode,
                             ops::NormalRow const& how, SplatLanes lanes = SplatLanes::Widest);
// The same with a fog between: each row's layer first screened under "alphaToColor"'s picture of
// the one-channel float host noise `fogNoise` in `fogColour` ("alphaComposite" Screen with
// `fogHow`), then laid onto the background: the pixels of those two composites, without their
// frames. The noise's data box holds the box.
FXX_EXPORT void splatFogOverCpu(Image& out, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
                                Pixel const& colour, float contrast, Image const& fogNoise, Pixel const& fogColour,
                                ops::NormalRow const& fogHow, Image const& background, kit::BlendMode mode,
                                ops::NormalRow const& how, SplatLanes lanes = SplatLanes::Widest);
// The same through the kernel "atmosphericGlow.smoke" (normalised coordinates, linear filtering,
// zero beyond the border).
FXX_EXPORT void splatOcl(Engine& engine, Image& layer, Box const& box, Image const& sprite, std::vector<SpriteInfo> const& records,
              Pixel const& colour, float contrast);

// The contrast curve of a density sum.
inline float contrastCurve(float sum, float contrast) {
    float const k2 = 2.0f * contrast;
    float v = (sum - 0.5f) * k2 + 0.5f;
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    if (k2 > 1.0f) v = v * v * (3.0f - 2.0f * v);
    return v;
}

}  // namespace fxx::smoke
