#pragma once
// The texture model of a texture library entry and the synthesis of grey textures from it.
//
// A model archive (a zip file) holds "model.dat" (little-endian 32-bit fields: kind, mode, native
// width, native height; for kinds 0 and 2 then the tile count N, N records of four edge codes
// east, south, west, north, the tile width and height and two unused fields), "texture1" (the N
// tiles side by side) and "texture2" (one sample image); an image entry is width, height, an
// unused field and row bytes, then the rows of 8-bit grey pixels. Kind 0 holds tiles, 1 the
// sample, 2 both; mode 0 asks for the tiling, 1 for the sample.
//
// Synthesis keeps the frame's proportions with its longer side moved from the native size
// (complexity 0) halfway to the frame's (0.5). The tiling lays edge-matching tiles at random (two
// candidates for every upper and left neighbour pair) and stretches the contrast; the sample method
// repeats the sample mirrored from a random offset with its mean moved to 128. Every random draw
// comes from a generator of the synthesis's own, seeded with the seed, so concurrent syntheses do
// not disturb each other and one seed always gives one texture.
//
// Damaged or unusable models (short entries, negative or absurd counts and sizes, codes outside
// the set, pairs without their two tiles, tiles that are not square) load as no model, or
// synthesise no texture: never an exception, never a read outside the bytes.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Export.h"
#include "core/String.h"

namespace fxx {

class ResourceProvider;

namespace texture {

// An 8-bit grey picture, rows packed.
struct Plane {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint8_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct Tile {
    std::int32_t east = 0, south = 0, west = 0, north = 0;
    Plane image;
};

struct Model {
    std::int32_t kind = 0, mode = 0, nativeWidth = 0, nativeHeight = 0;
    std::vector<Tile> tiles;
    std::optional<Plane> sample;
};

// Caps on what a model may ask for, so that damaged bytes cannot make us allocate without bound.
inline constexpr std::int32_t kMaxTiles = 1 << 16;
inline constexpr std::int32_t kMaxSide = 1 << 14;
inline constexpr std::int64_t kMaxTexturePixels = std::int64_t(1) << 26;

// The model from the entries' bytes; none when "model.dat" is empty or any entry is damaged.
FXX_EXPORT std::optional<Model> parseModel(StringBuffer const& modelDat, StringBuffer const& texture1,
                                           StringBuffer const& texture2);
// The model of an opened archive.
FXX_EXPORT std::optional<Model> loadModel(ResourceProvider const& archive);

// The texture's size for a frame of width x height at complexity x (0 to 0.5).
FXX_EXPORT void textureSize(Model const& m, int width, int height, float complexity, int& outWidth, int& outHeight);

// Mirrored repetition of [0, n): u inside; beyond, folded with the edge row skipped once.
FXX_EXPORT int fold(int u, int n);

// The contrast stretch of the tiling: ((p - lo) 200) / (hi - lo) - mean + 155, clamped.
FXX_EXPORT std::uint8_t stretch(int p, int lo, int hi, int mean);

struct Synthesis {
    std::optional<Plane> texture;
    int draws = 0;  // random numbers drawn after seeding
    int rows = 0, cols = 0;  // the tiling's grid
};

// A texture for a frame of width x height (full resolution) with the seed (0 to 32767) and
// complexity (0 to 0.5); none when the model cannot give one.
FXX_EXPORT Synthesis synthesize(Model const& m, int width, int height, int seed, float complexity);

}  // namespace texture
}  // namespace fxx
