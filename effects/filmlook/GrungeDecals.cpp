// The film grunge's decals: the tile table, the atlas check, the placement and the CPU pass.
#include "effects/filmlook/GrungeDecals.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/Matrix.h"
#include "core/Parallel.h"

namespace fxx::grunge {

std::int32_t const kTiles[26][5] = {
    {852, 2, 1018, 165, 0},  {361, 5, 468, 124, 0},   {7, 8, 101, 102, 0},     {133, 8, 250, 121, 0},
    {675, 9, 839, 167, 0},   {477, 11, 544, 83, 0},   {260, 15, 353, 116, 0},  {603, 97, 656, 164, 0},
    {525, 101, 596, 159, 0}, {476, 106, 512, 152, 0}, {10, 148, 160, 245, 0},  {178, 149, 260, 242, 0},
    {278, 158, 330, 214, 0}, {755, 178, 1018, 341, 0}, {44, 364, 160, 560, 1}, {426, 370, 536, 458, 1},
    {217, 379, 382, 409, 1}, {208, 422, 395, 450, 1}, {333, 464, 435, 487, 1}, {206, 474, 326, 504, 1},
    {439, 480, 532, 572, 1}, {202, 524, 404, 552, 1}, {545, 349, 1018, 627, 2}, {35, 582, 452, 701, 2},
    {476, 637, 1019, 907, 2}, {49, 723, 439, 905, 2},
};

char const* atlasProblem(Image const* atlas) {
    if (!atlas) return "missing";
    if (atlas->format != Image::kFormat_UInt8 || atlas->channelMask != Image::kChannelMask_A || atlas->pixelBytes != 1)
        return "not one 8-bit channel";
    if (!atlas->data) return "not host pixels";
    Box const need(0, 0, kAtlasSize.width, kAtlasSize.height);
    if (atlas->dod.intersect(need) != need || std::abs(std::int64_t(atlas->rowBytes)) < atlas->dodWidth())
        return "smaller than 1020 x 908";
    return nullptr;
}

void addTextures(TextureList& list, Random& random, int count, int first, int tiles, Pixel const& colour, float size) {
    float const atlasW = list.atlas ? float(list.atlas->size.width) : float(kAtlasSize.width);
    float const atlasH = list.atlas ? float(list.atlas->size.height) : float(kAtlasSize.height);
    for (int n = 0; n < count; ++n) {
        std::int32_t const* t = kTiles[first + random.next() % tiles];
        TextureInfo info{};
        info.p0[0] = float(t[0] + 2);
        info.p0[1] = float(t[1] + 2);
        info.p1[0] = float(t[2] - 3);
        info.p1[1] = float(t[3] - 3);
        float const strength = std::clamp((random.fraction() * 0.75f + 0.5f) * colour.a, 0.0f, 1.0f);
        info.color[0] = colour.r;
        info.color[1] = colour.g;
        info.color[2] = colour.b;
        info.color[3] = strength;
        float const x = random.fraction() * list.width;
        float y = random.fraction() * list.height;
        if (list.origin == 1) y = list.height - y;
        float const angle = (random.fraction() * 360.0f - 180.0f) * 3.1415927f / 180.0f;
        Matrix m;
        m.translate(Point4D{(info.p0[0] + info.p1[0]) / 2, (info.p0[1] + info.p1[1]) / 2, 0, 0});
        m.rotate(angle);
        m.scale(Point4D{atlasW, atlasH, 1, 0});
        m.scale(1.0f / size);
        if (list.origin == 1) m.scale(Point4D{1, -1, 1, 0});
        m.scale(Point4D{1.0f / list.width, 1.0f / list.height, 1, 0});
        m.translate(Point4D{-x, -y, 0, 0});
        std::copy(m.m, m.m + 16, info.matrix);
        list.records.push_back(info);
    }
}

float sampleAtlas(Image const& atlas, float x, float y) {
    if (!(std::isfinite(x) && std::isfinite(y))) return 0.0f;
    float const fx = std::floor(x), fy = std::floor(y);
    if (fx < -2.0f || fy < -2.0f || fx > 1e6f || fy > 1e6f) return 0.0f;
    int const i = int(fx), j = int(fy);
    float const wx = x - fx, wy = y - fy;
    auto texel = [&](int u, int v) {
        if (u < atlas.dod.x0 || u >= atlas.dod.x1 || v < atlas.dod.y0 || v >= atlas.dod.y1) return 0.0f;
        return float(*atlas.pixel(u, v)) / 255.0f;
    };
    float const v = (texel(i, j) * (1 - wx) + texel(i + 1, j) * wx) * (1 - wy) +
                    (texel(i, j + 1) * (1 - wx) + texel(i + 1, j + 1) * wx) * wy;
    return std::clamp(std::round(v * 255.0f), 0.0f, 255.0f) / 255.0f;
}

namespace {

// The output pixels a decal can touch: its atlas rectangle mapped back through the inverse of its
// matrix (in double), widened by two pixels, far beyond the float rounding of the forward map. A
// matrix that is not affine, or cannot be inverted, may touch any pixel.
struct Reach {
    double x0, y0, x1, y1;
};

Reach reachOf(TextureInfo const& t) {
    double const inf = HUGE_VAL;
    Reach const all{-inf, -inf, inf, inf};
    float const* m = t.matrix;
    if (m[3] != 0.0f || m[7] != 0.0f || m[15] != 1.0f) return all;
    double const a = m[0], b = m[4], c = m[1], d = m[5], det = a * d - b * c;
    if (!std::isfinite(det) || std::fabs(det) < 1e-30) return all;
    Reach r{inf, inf, -inf, -inf};
    for (int k = 0; k < 4; ++k) {
        double const qx = double(k & 1 ? t.p1[0] : t.p0[0]) - m[12], qy = double(k & 2 ? t.p1[1] : t.p0[1]) - m[13];
        double const x = (d * qx - b * qy) / det, y = (a * qy - c * qx) / det;
        r.x0 = std::min(r.x0, x);
        r.x1 = std::max(r.x1, x);
        r.y0 = std::min(r.y0, y);
        r.y1 = std::max(r.y1, y);
    }
    if (!(std::isfinite(r.x0) && std::isfinite(r.x1) && std::isfinite(r.y0) && std::isfinite(r.y1))) return all;
    return Reach{r.x0 - 2.0, r.y0 - 2.0, r.x1 + 2.0, r.y1 + 2.0};
}

}  // namespace

void stampDecals(Image const& in, TextureList const& list, Image& out, Box const& box) {
    if (box.isEmpty()) return;
    Image const* atlas = list.atlas.get();
    bool const usable = atlasProblem(atlas) == nullptr;
    // Each pixel tests only the decals that can reach it, in list order: a decal skipped is one
    // whose test would fail, so the pixels are those of testing every decal everywhere.
    std::vector<Reach> reach;
    if (usable)
        for (TextureInfo const& t : list.records) reach.push_back(reachOf(t));
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* s = reinterpret_cast<float const*>(in.pixel(box.x0, y));
        float* d = reinterpret_cast<float*>(out.pixel(box.x0, y));
        // The decals crossing this row, and the columns each can touch.
        std::vector<std::pair<TextureInfo const*, Box>> row;
        for (std::size_t i = 0; i < reach.size(); ++i) {
            Reach const& r = reach[i];
            if (!(r.y0 <= double(y) && double(y) <= r.y1)) continue;
            int const x0 = int(std::max(double(box.x0), std::floor(r.x0)));
            int const x1 = int(std::min(double(box.x1), std::ceil(r.x1) + 1.0));
            if (x0 < x1) row.push_back({&list.records[i], Box(x0, y, x1, y + 1)});
        }
        // Outside every decal's columns the pixel is the input's: those runs are copied whole.
        int from = box.x1, to = box.x0;
        for (auto const& [record, span] : row) from = std::min(from, span.x0), to = std::max(to, span.x1);
        if (from >= to) from = to = box.x1;
        if (s != d) {  // in place they are the input's already
            std::copy(s, s + std::ptrdiff_t(from - box.x0) * 4, d);
            std::copy(s + std::ptrdiff_t(to - box.x0) * 4, s + std::ptrdiff_t(box.width()) * 4,
                      d + std::ptrdiff_t(to - box.x0) * 4);
        }
        s += std::ptrdiff_t(from - box.x0) * 4, d += std::ptrdiff_t(from - box.x0) * 4;
        for (int x = from; x < to; ++x, s += 4, d += 4) {
            float p[4] = {s[0], s[1], s[2], s[3]};
            for (auto const& [record, span] : row) {
                if (x < span.x0 || x >= span.x1) continue;
                TextureInfo const& t = *record;
                float const* m = t.matrix;
                float const fx = float(x), fy = float(y);
                float const w = m[3] * fx + m[7] * fy + m[15];
                float const qx = (m[0] * fx + m[4] * fy + m[12]) / w, qy = (m[1] * fx + m[5] * fy + m[13]) / w;
                if (!(t.p0[0] <= qx && qx <= t.p1[0] && t.p0[1] <= qy && qy <= t.p1[1])) continue;
                float const v = sampleAtlas(*atlas, qx, qy), a = t.color[3];
                for (int c = 0; c < 3; ++c) {
                    float const tmp = t.color[0] == 0.0f ? p[c] * v : p[c] + (1.0f - v);
                    p[c] = tmp * a + (1.0f - a) * p[c];
                }
            }
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
            d[3] = s[3];
        }
    });
}

}  // namespace fxx::grunge
