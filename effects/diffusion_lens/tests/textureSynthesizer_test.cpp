// The texture model reader and synthesizer: the texture sizes for a frame, the tiling's grid and
// number of draws, the contrast stretch and the mirrored fold against their definitions, edge
// the sample method's mean, one texture per seed even
// with syntheses running at once, and damaged model bytes that give no model or no texture.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "effects/diffusion_lens/texture/TextureSynthesizer.h"

namespace fxx::textureSynthesizer_test {
namespace {

using namespace fxx::texture;

void put(std::vector<std::uint8_t>& b, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
}

StringBuffer bytes(std::vector<std::uint8_t> const& b) { return StringBuffer(b.data(), b.size()); }

// An image entry of w x h with row bytes `stride`, pixel (x, y) = value(x, y).
template <class F>
std::vector<std::uint8_t> imageEntry(int w, int h, int stride, F value) {
    std::vector<std::uint8_t> b;
    put(b, w), put(b, h), put(b, 0), put(b, stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < stride; ++x) b.push_back(x < w ? value(x, y) : 0xEE);
    return b;
}

// A complete tile set with Q = 2: eight tiles of side `side`, two for every (north, west) pair,
// ordered by west code; each tile filled with a value of its own between 50 and 200.
struct TileSet {
    std::vector<std::uint8_t> model, strip;
};

TileSet tileSet(int side, int count = 8) {
    TileSet t;
    put(t.model, 0), put(t.model, 0), put(t.model, 512), put(t.model, 512);
    put(t.model, count);
    for (int j = 0; j < count; ++j) {
        int const west = j / 4, north = (j / 2) % 2;
        put(t.model, (j * 3) % 2), put(t.model, (j / 3) % 2), put(t.model, west), put(t.model, north);  // east, south, west, north
    }
    put(t.model, side), put(t.model, side), put(t.model, 0), put(t.model, 0);
    t.strip = imageEntry(side * count, side, side * count + 3, [side](int x, int y) {
        return std::uint8_t(50 + (x / side) * 150 / 7 + (y % 2));
    });
    return t;
}

Model tiledModel(int side) {
    TileSet const t = tileSet(side);
    std::optional<Model> m = parseModel(bytes(t.model), bytes(t.strip), StringBuffer());
    EXPECT_TRUE(m);
    return m ? *m : Model{};
}

TEST(TextureSynthesizer, SizesFollowTheFrameAndComplexity) {
    Model m;
    m.nativeWidth = m.nativeHeight = 512;
    struct Case {
        int w, h;
        float x;
        int tw, th;
    };
    for (Case const& c : {Case{1920, 1080, 0.0f, 512, 288}, Case{1920, 1080, 0.25f, 864, 486}, Case{1920, 1080, 0.5f, 1216, 684},
                          Case{1080, 1920, 0.5f, 684, 1216}}) {
        int w, h;
        textureSize(m, c.w, c.h, c.x, w, h);
        EXPECT_EQ(w, c.tw) << c.x;
        EXPECT_EQ(h, c.th) << c.x;
    }
}

TEST(TextureSynthesizer, TilingGridAndDraws) {
    Model const m = tiledModel(64);
    ASSERT_EQ(m.tiles.size(), 8u);
    // Tile 3 is the strip's columns 192 to 255, row bytes beyond the width skipped.
    EXPECT_EQ(m.tiles[3].image.at(0, 0), 50 + 3 * 150 / 7);
    EXPECT_EQ(m.tiles[3].image.at(63, 1), 50 + 3 * 150 / 7 + 1);
    Synthesis const s = synthesize(m, 1920, 1080, 1234, 0.5f);
    ASSERT_TRUE(s.texture);
    EXPECT_EQ(s.texture->width, 1216);
    EXPECT_EQ(s.texture->height, 684);
    EXPECT_EQ(s.cols, 20);
    EXPECT_EQ(s.rows, 12);
    EXPECT_EQ(s.draws, 240);
    // One seed, one texture; another seed, another layout.
    Synthesis const again = synthesize(m, 1920, 1080, 1234, 0.5f);
    EXPECT_EQ(again.texture->pixels, s.texture->pixels);
    EXPECT_NE(synthesize(m, 1920, 1080, 99, 0.5f).texture->pixels, s.texture->pixels);
}

TEST(TextureSynthesizer, ContrastAndFoldFollowTheirDefinitions) {
    for (auto [p, want] : {std::pair{50, 35}, std::pair{125, 135}, std::pair{200, 235}}) EXPECT_EQ(stretch(p, 50, 200, 120), want);
    EXPECT_EQ(stretch(0, 50, 200, 200), 0);  // clamped
    int const n = 10;
    std::vector<std::pair<int, int>> const seq = {{-2, 3}, {-1, 2}, {0, 0}, {9, 9}, {10, 7}, {11, 6},
                                                  {17, 0}, {18, 1}, {26, 9}, {27, 8}};
    for (auto [u, want] : seq) EXPECT_EQ(fold(u, n), want) << u;
}

TEST(TextureSynthesizer, SampleMethodCentresTheMeanOn128) {
    std::vector<std::uint8_t> model;
    put(model, 1), put(model, 1), put(model, 256), put(model, 256);
    std::vector<std::uint8_t> const uniform = imageEntry(256, 256, 256, [](int, int) { return std::uint8_t(90); });
    std::optional<Model> const m = parseModel(bytes(model), StringBuffer(), bytes(uniform));
    ASSERT_TRUE(m && m->sample && m->tiles.empty());
    Synthesis const s = synthesize(*m, 1920, 1080, 7, 0.0f);
    ASSERT_TRUE(s.texture);
    EXPECT_EQ(s.texture->width, 256);
    for (std::uint8_t v : s.texture->pixels) ASSERT_EQ(v, 128);
    EXPECT_EQ(s.draws, 2);
}

TEST(TextureSynthesizer, ConcurrentSynthesesGiveTheTexturesOfTheirSeeds) {
    Model const m = tiledModel(16);
    std::vector<std::vector<std::uint8_t>> alone(6), together(6);
    for (int i = 0; i < 6; ++i) alone[std::size_t(i)] = synthesize(m, 640, 360, 100 + i, 0.3f).texture->pixels;
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) together[std::size_t(i)] = synthesize(m, 640, 360, 100 + i, 0.3f).texture->pixels;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(together, alone);
}

// No tile or a single one (Q 0: no (north, west) pair to draw): whether or not the archive parses,
// no texture and no exception.
TEST(TextureSynthesizer, TilingsWithoutAPairGiveNoTexture) {
    for (int count : {0, 1}) {
        TileSet const t = tileSet(16, count);
        std::optional<Model> const m = parseModel(bytes(t.model), bytes(t.strip), StringBuffer());
        if (m) {
            EXPECT_FALSE(synthesize(*m, 200, 100, 1, 0).texture) << count;
        }
    }
}

TEST(TextureSynthesizer, DamagedModelsGiveNoTexture) {
    TileSet const good = tileSet(8);
    ASSERT_TRUE(parseModel(bytes(good.model), bytes(good.strip), StringBuffer()));
    // Every truncation of "model.dat" and of the strip: no model, no exception.
    for (std::size_t n = 0; n < good.model.size(); ++n)
        EXPECT_FALSE(parseModel(StringBuffer(good.model.data(), n), bytes(good.strip), StringBuffer())) << n;
    for (std::size_t n = 0; n < good.strip.size(); n += 7)
        EXPECT_FALSE(parseModel(bytes(good.model), StringBuffer(good.strip.data(), n), StringBuffer())) << n;
    // A negative or absurd tile count, a zero or huge size.
    for (std::int32_t count : {-1, -2147483647, 1 << 30}) {
        std::vector<std::uint8_t> bad = good.model;
        std::memcpy(&bad[16], &count, 4);
        EXPECT_FALSE(parseModel(bytes(bad), bytes(good.strip), StringBuffer())) << count;
    }
    std::vector<std::uint8_t> noSize;
    put(noSize, 1), put(noSize, 1), put(noSize, 0), put(noSize, 512);
    EXPECT_FALSE(parseModel(bytes(noSize), StringBuffer(), StringBuffer()));
    // Six tiles (N / 2 = 3 is no square), a code outside the set, a mode the model lacks: no texture.
    TileSet const six = tileSet(8, 6);
    std::optional<Model> const m6 = parseModel(bytes(six.model), bytes(six.strip), StringBuffer());
    ASSERT_TRUE(m6);
    EXPECT_FALSE(synthesize(*m6, 200, 100, 1, 0).texture);
    Model badCode = tiledModel(8);
    badCode.tiles[5].east = 7;
    EXPECT_FALSE(synthesize(badCode, 200, 100, 1, 0).texture);
    Model sampleMode = tiledModel(8);
    sampleMode.mode = 1;
    EXPECT_FALSE(synthesize(sampleMode, 200, 100, 1, 0).texture);
    // Kind outside 0 to 2: a model with neither part.
    std::vector<std::uint8_t> kind5;
    put(kind5, 5), put(kind5, 0), put(kind5, 64), put(kind5, 64);
    std::optional<Model> const k5 = parseModel(bytes(kind5), StringBuffer(), StringBuffer());
    ASSERT_TRUE(k5);
    EXPECT_FALSE(synthesize(*k5, 200, 100, 1, 0).texture);
}

}  // namespace
}  // namespace fxx::textureSynthesizer_test
