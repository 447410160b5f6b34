#pragma once
// The film grunge's decals (hairs and stains): cut-outs of the atlas "$(IMAGES)/Grunge/Grunge.fxi",
// placed, turned and sized at random, and stamped onto a picture. The list is built on the host for
// both engines; the CPU pass lives here, the kernel "grunge.textureMap" does the same on OpenCL.
//
// The atlas is a one-channel 8-bit picture of at least kAtlasSize whose 26 tiles (kTiles) hold 14
// stains, 8 hairs and 4 large hairs, dark on white: 1 (white) leaves the frame as it is. Anything
// else (no file, another layout, fewer rows or columns than the tiles reach) is refused as a whole
// by atlasProblem, so no sample is ever taken past its rows; the effect then places no decal.
//
// This file depends on the image model alone, so the atlas fuzz target compiles it as it is.
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx::grunge {

// The random draws of one evaluation, with the interface and range of srand and rand (0 to
// 2^31 - 1): its state belongs to the evaluation, so concurrent renders do not disturb each other.
class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    std::int32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return std::int32_t(state_ >> 33);
    }
    // A draw as a fraction in [0, 1): r x 2^-31.
    float fraction() { return float(next()) * 4.656613e-10f; }

private:
    std::uint64_t state_;
};

// One decal as the kernel reads it: 128 bytes of floats.
struct TextureInfo {
    float matrix[16];  // output pixel (x, y, 0, 1) to atlas coordinates (divided by w), column after column
    float p0[2];       // the accepted atlas rectangle, corners included
    float p1[2];
    float color[4];  // the layer colour with the decal's own strength
    float dummy[8];
};
static_assert(sizeof(TextureInfo) == 128, "the kernel reads 128-byte records");

inline constexpr Size kAtlasSize{1020, 908};
// x0, y0, x1, y1 and the kind (0 stain, 1 hair, 2 large hair) of every tile.
FXX_EXPORT extern std::int32_t const kTiles[26][5];

struct TextureList {
    std::vector<TextureInfo> records;
    boost::intrusive_ptr<Image> atlas;
    float width = 0, height = 0;  // the frame, in render pixels
    std::int32_t origin = 0;      // 1: rows run bottom-up
};

// Why the picture cannot serve as the atlas ("missing", "not one 8-bit channel", "smaller than
// 1020 x 908", "not host pixels"), or null when it can.
FXX_EXPORT char const* atlasProblem(Image const* atlas);

// Appends `count` decals of tiles first ... first + tiles - 1, each with five draws: the tile, the
// strength (clamp((u 0.75 + 0.5) colour.a, 0, 1)), the centre x and y (y mirrored for origin 1) and
// the angle; a larger `size` draws them larger.
FXX_EXPORT void addTextures(TextureList& list, Random& random, int count, int first, int tiles, Pixel const& colour,
                            float size);

// The atlas sampled as the CPU pass samples it: bilinear between the four texels around q (texel
// (i, j) exactly at integer positions, 0 outside the atlas's data box), rounded to 8 bits.
FXX_EXPORT float sampleAtlas(Image const& atlas, float x, float y);

// The decal pass on float RGBA host pictures: every record that can reach a pixel of the box tested there, in
// list order; out's alpha is the input's. `in` and `out` must hold the box; they may be one picture.
FXX_EXPORT void stampDecals(Image const& in, TextureList const& list, Image& out, Box const& box);

}  // namespace fxx::grunge
