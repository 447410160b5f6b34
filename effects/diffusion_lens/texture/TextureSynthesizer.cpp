// The texture model reader and synthesizer (TextureSynthesizer.h).
#include "effects/diffusion_lens/texture/TextureSynthesizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/ResourceProvider.h"

namespace fxx::texture {
namespace {

// Little-endian 32-bit fields read with bounds: a read past the end fails the reader for good.
class Reader {
public:
    // An empty buffer is held as null with size 0, so the first next() fails before any byte is
    // touched.
    Reader(StringBuffer const& b) : data_(b.size() ? b.ptr() : nullptr), size_(b.size()) {}
    bool next(std::int32_t& v) {
        // pos_ never passes size_, since it moves by 4 only after this check, so the unsigned
        // subtraction cannot wrap.
        if (!ok_ || size_ - pos_ < 4) return ok_ = false;
        std::uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = (u << 8) | data_[pos_ + std::size_t(i)];
        // Bytes 01 02 00 00 give 513; a set top bit gives a negative value, which is why callers
        // test counts and sizes below zero.
        v = std::int32_t(u);
        pos_ += 4;
        return true;
    }
    std::uint8_t const* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::uint8_t const* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

std::optional<Plane> parseImage(StringBuffer const& bytes) {
    Reader r(bytes);
    std::int32_t w, h, unused, rowBytes;
    if (!r.next(w) || !r.next(h) || !r.next(unused) || !r.next(rowBytes)) return std::nullopt;
    // Passing this also makes rowBytes positive, which the division below relies on.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || rowBytes < w) return std::nullopt;
    // The four fields already read guarantee at least 16 bytes. Dividing avoids an overflowing
    // product: for h = 4 and rowBytes = 4, 32 pixel bytes pass and 31 do not.
    if ((r.size() - 16) / std::size_t(rowBytes) < std::size_t(h)) return std::nullopt;
    Plane p{w, h, std::vector<std::uint8_t>(std::size_t(w) * std::size_t(h))};
    // Only the first w bytes of each row are kept, so any row padding is dropped and the plane is
    // packed as Plane::at expects.
    for (int y = 0; y < h; ++y)
        std::memcpy(&p.pixels[std::size_t(y) * std::size_t(w)], r.data() + 16 + std::size_t(y) * std::size_t(rowBytes), std::size_t(w));
    return p;
}

// The tiling's set: N = 2 Q^2 square tiles of one side, codes in [0, Q), ordered by west code, two
// tiles for every (north, west) pair.
bool usableTiling(Model const& m, int& q) {
    // An odd count can pass the square test but not the loop: with n = 9, q is 2, and tile 8 would
    // need west code 8 / 4 = 2, which is out of range.
    int const n = int(m.tiles.size());
    if (n < 2) return false;
    int const h = n / 2;
    q = int(std::sqrt(float(h)));
    if (q * q != h || q < 1) return false;
    int const side = m.tiles[0].image.width;
    if (side <= 0) return false;
    std::vector<int> pairs(std::size_t(q) * std::size_t(q), 0);
    for (int j = 0; j < n; ++j) {
        Tile const& t = m.tiles[std::size_t(j)];
        if (t.image.width != side || t.image.height != side) return false;
        for (std::int32_t c : {t.east, t.south, t.west, t.north})
            if (c < 0 || c >= q) return false;
        // synthesize() computes indices from this order instead of searching: with q = 2, tiles 0
        // to 3 have west 0 and tiles 4 to 7 have west 1.
        if (t.west != j / (2 * q)) return false;
        ++pairs[std::size_t(t.north) * std::size_t(q) + std::size_t(t.west)];
    }
    // With 2 q^2 tiles over q^2 pairs, at least two each means exactly two each, so every north
    // code also has exactly 2 q tiles.
    for (int c : pairs)
        if (c < 2) return false;
    return true;
}

}  // namespace

std::optional<Model> parseModel(StringBuffer const& modelDat, StringBuffer const& texture1, StringBuffer const& texture2) {
    if (modelDat.size() == 0) return std::nullopt;
    Reader r(modelDat);
    Model m;
    if (!r.next(m.kind) || !r.next(m.mode) || !r.next(m.nativeWidth) || !r.next(m.nativeHeight)) return std::nullopt;
    if (m.nativeWidth <= 0 || m.nativeHeight <= 0 || m.nativeWidth > kMaxSide || m.nativeHeight > kMaxSide) return std::nullopt;
    if (m.kind < 0 || m.kind > 2) return m;  // neither part: synthesises nothing
    if (m.kind == 0 || m.kind == 2) {
        std::int32_t n;
        if (!r.next(n) || n < 0 || n > kMaxTiles) return std::nullopt;
        // The five fields read so far take 20 bytes and each tile record 16. Checking before the
        // resize keeps a false count from allocating more tiles than the bytes describe.
        if ((modelDat.size() - 20) / 16 < std::size_t(n)) return std::nullopt;
        m.tiles.resize(std::size_t(n));
        for (Tile& t : m.tiles)
            if (!r.next(t.east) || !r.next(t.south) || !r.next(t.west) || !r.next(t.north)) return std::nullopt;
        std::int32_t tw, th, f1, f2;
        if (!r.next(tw) || !r.next(th) || !r.next(f1) || !r.next(f2)) return std::nullopt;
        if (tw <= 0 || th <= 0 || tw > kMaxSide || th > kMaxSide) return std::nullopt;
        std::optional<Plane> const strip = parseImage(texture1);
        // A strip larger than the tiles need is accepted; its extra columns and rows are ignored.
        if (!strip || std::int64_t(strip->width) < std::int64_t(n) * tw || strip->height < th) return std::nullopt;
        for (std::size_t j = 0; j < m.tiles.size(); ++j) {
            Plane& p = m.tiles[j].image;
            p = Plane{tw, th, std::vector<std::uint8_t>(std::size_t(tw) * std::size_t(th))};
            for (int y = 0; y < th; ++y)
                std::memcpy(&p.pixels[std::size_t(y) * std::size_t(tw)], &strip->pixels[std::size_t(y) * std::size_t(strip->width) + j * std::size_t(tw)],
                            std::size_t(tw));
        }
    }
    if (m.kind == 1 || m.kind == 2) {
        m.sample = parseImage(texture2);
        // An empty entry leaves the model without a sample, so a kind 2 model can still be tiled;
        // bytes that do not parse reject the whole model.
        if (!m.sample && texture2.size() != 0) return std::nullopt;
    }
    return m;
}

std::optional<Model> loadModel(ResourceProvider const& archive) {
    return parseModel(archive.load("model.dat"), archive.load("texture1"), archive.load("texture2"));
}

// Native and frame sizes are mixed per axis, then only the longer result sets the scale. For
// native 64 x 64 and a 1920 x 1080 frame, x = 0 gives 64 x 36 and x = 0.5 gives 992 x 558. The
// frame sides must be positive.
void textureSize(Model const& m, int width, int height, float x, int& outWidth, int& outHeight) {
    int const tw = int(float(width - m.nativeWidth) * x + float(m.nativeWidth));
    int const th = int(float(height - m.nativeHeight) * x + float(m.nativeHeight));
    float const s = float(std::max(tw, th)) / float(std::max(width, height));
    outWidth = int(s * float(width) + 0.5f);
    outHeight = int(s * float(height) + 0.5f);
}

// The result stays in [0, n) for negative u too, because the remainder's sign is dropped. With n =
// 4, u = 4, 5, 6, 7, 8 give 1, 0, 1, 2, 3, and u = -1 gives 2.
int fold(int u, int n) {
    if (u >= 0 && u < n) return u;
    int const p = n - 1;
    if (p <= 0) return 0;
    int const q = u / p, r = u % p, g = std::abs(r) + 1;
    return q % 2 == 0 ? g : p - g;
}

// Needs hi > lo. With lo = 50, hi = 150 and mean = 100, p = 50 gives 55, 100 gives 155 and 150
// gives 255.
std::uint8_t stretch(int p, int lo, int hi, int mean) {
    return std::uint8_t(std::clamp(((p - lo) * 200) / (hi - lo) - mean + 155, 0, 255));
}

Synthesis synthesize(Model const& m, int width, int height, int seed, float complexity) {
    Synthesis out;
    if (m.tiles.empty() && !m.sample) return out;
    if (width <= 0 || height <= 0 || width > kMaxSide * 4 || height > kMaxSide * 4) return out;
    // A generator of this synthesis's own: the draws never interleave with another's.
    std::minstd_rand gen(std::uint32_t(seed) + 1u);
    // Results are never negative, so the remainders taken below are valid offsets and indices. The
    // order and number of draws fix the layout for a seed: two for the sample method, rows x cols
    // for the tiling.
    auto draw = [&] {
        ++out.draws;
        return int(gen() & 0x7fffffff);
    };
    int W, H;
    textureSize(m, width, height, complexity, W, H);
    if (W <= 0 || H <= 0 || std::int64_t(W) * H > kMaxTexturePixels) return out;
    Plane t{W, H, std::vector<std::uint8_t>(std::size_t(W) * std::size_t(H))};
    if (m.mode == 1 && m.kind != 0 && m.sample) {
        Plane const& s = *m.sample;
        if (s.width < 2 || s.height < 2) return out;
        // The offset ranges over half the spare room; a sample as large as the texture or larger
        // gets a divisor of 1, hence offset 0.
        int dx = (W - s.width) / 2, dy = (H - s.height) / 2;
        if (dx < 2) dx = 1;
        if (dy < 2) dy = 1;
        int const ox = draw() % dx, oy = draw() % dy;
        // 64 bits, because a sample of the largest allowed size can sum past 32.
        std::uint64_t sum = 0;
        for (std::uint8_t v : s.pixels) sum += v;
        int const mean = int(std::uint32_t(sum / s.pixels.size()));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                t.pixels[std::size_t(y) * std::size_t(W) + std::size_t(x)] =
                    std::uint8_t(std::clamp(int(s.at(fold(x - ox, s.width), fold(y - oy, s.height))) - mean + 128, 0, 255));
        out.texture = std::move(t);
        return out;
    }
    int q = 0;
    if (m.mode != 0 || m.kind == 1 || !usableTiling(m, q)) return out;
    int const n = int(m.tiles.size()), R = m.tiles[0].image.width;
    // One row and column more than the pixels use: W = 64 and R = 16 give 5 columns, of which 4
    // are shown. The spare cells still consume draws and count in the mean and range below, so
    // trimming them would change the texture.
    int const cols = (W - 1) / R + 2, rows = (H - 1) / R + 2;
    out.rows = rows, out.cols = cols;
    std::vector<int> grid(std::size_t(rows) * std::size_t(cols));
    auto cell = [&](int r, int c) -> int& { return grid[std::size_t(r) * std::size_t(cols) + std::size_t(c)]; };
    // The k-th tile (list order) with these codes; -1 for "any".
    auto nth = [&](int north, int west, int k) {
        // k drops only when a tile matches, since the codes are tested first; k = 1 therefore
        // returns the second match.
        for (int j = 0; j < n; ++j) {
            Tile const& tile = m.tiles[std::size_t(j)];
            if ((north < 0 || tile.north == north) && (west < 0 || tile.west == west) && k-- == 0) return j;
        }
        return 0;  // not reached: usableTiling checked two of every pair
    };
    cell(0, 0) = draw() % n;
    // The left tile's east code selects the block of 2 q tiles with that west code: with q = 2 and
    // east 1, one of tiles 4 to 7.
    for (int c = 1; c < cols; ++c) cell(0, c) = m.tiles[std::size_t(cell(0, c - 1))].east * 2 * q + draw() % (2 * q);
    for (int r = 1; r < rows; ++r) cell(r, 0) = nth(m.tiles[std::size_t(cell(r - 1, 0))].south, -1, draw() % (2 * q));
    // Row by row, so the upper and left neighbours are already laid when their south and east
    // codes are read.
    for (int r = 1; r < rows; ++r)
        for (int c = 1; c < cols; ++c)
            cell(r, c) = nth(m.tiles[std::size_t(cell(r - 1, c))].south, m.tiles[std::size_t(cell(r, c - 1))].east, draw() % 2);
    std::uint32_t total = 0;
    int lo = 255, hi = 0;
    for (int j : grid) {
        Plane const& p = m.tiles[std::size_t(j)].image;
        std::uint32_t sum = 0;
        for (std::uint8_t v : p.pixels) {
            sum += v;
            lo = std::min(lo, int(v));
            hi = std::max(hi, int(v));
        }
        // Each tile's average is truncated before adding, and a tile laid several times counts
        // each time.
        total += sum / std::uint32_t(p.pixels.size());
    }
    int const mean = int(total) / (rows * cols);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            t.pixels[std::size_t(y) * std::size_t(W) + std::size_t(x)] = m.tiles[std::size_t(cell(y / R, x / R))].image.at(x % R, y % R);
    // A range of 0 or 1 is left alone, which also keeps the divisor in stretch() from being zero;
    // a range above 200 would be compressed, so it is kept as it is.
    if (lo + 1 < hi && hi - lo <= 200)
        for (std::uint8_t& v : t.pixels) v = stretch(v, lo, hi, mean);
    out.texture = std::move(t);
    return out;
}

}  // namespace fxx::texture
