#include "effects/lights/RaysPasses.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/PerlinNoise.h"
#include "imaging/Scaler.h"

namespace fxx::rays {

namespace {

char const kName[] = "rays";

using namespace kit::pixelmath;

float screen(float b, float f) { return std::max(std::max(f, b), f + b - f * b); }
Pixel screen(Pixel const& b, Pixel const& f) {
    return {screen(b.r, f.r), screen(b.g, f.g), screen(b.b, f.b), screen(b.a, f.a)};
}

// An integer centre that orders rows and columns as the float one does for every picture inside
// the boxes' range, however far off the light is.
int centreIndex(float c) {
    constexpr float kLimit = 1073741824.0f;  // 2^30
    if (!(c > -kLimit)) return -(1 << 30);
    if (c >= kLimit) return 1 << 30;
    return int(c);
}

// Pixels first, first + step, ... (count of them): rows or columns counted outwards from the light.
struct Run {
    int first, count, step;
    int at(int t) const { return first + step * t; }
};

// The side of the ray pass's square tiles, in pixels.
constexpr int kTile = 32;

// Boxes whose coordinates all lie within 4096 of the origin (every working frame) are tiled: there
// a sample taken between a pixel and the light keeps clear of the pixel by more than the rounding
// of its position, so it never reads past the pixel's rectangle. Others keep the rows' order.
bool tiled(Box const& b) {
    constexpr int kReach = 4096;
    return b.x0 >= -kReach && b.x1 <= kReach && b.y0 >= -kReach && b.y1 <= kReach;
}

}  // namespace

RayParams rayParams(Size frame, Point2D position, Point2D renderScale, float length, float shimmerAmount,
                    float shimmerPhase) {
    float const W = float(frame.width), H = float(frame.height);
    float const lx = (position.x + 0.5f) * W, ly = (position.y + 0.5f) * H;
    RayParams p;
    p.centreF = Point2D{std::floor(lx), std::floor(ly)};
    p.centreX = centreIndex(p.centreF.x);
    p.centreY = centreIndex(p.centreF.y);
    p.renderScale = renderScale;
    float const rx = std::max(W - lx, lx), ry = std::max(H - ly, ly);
    p.maxRadius = std::sqrt(rx * rx + ry * ry);
    p.decay = std::min(std::sqrt(length / 100.0f), 0.99999f);
    p.shimmerAmount = shimmerAmount / 100.0f;
    p.shimmerPhase = shimmerPhase / 360.0f;
    return p;
}

void accumulateRays(RayParams const& p, Image& I) {
    Box const b = I.dod;
    if (b.isEmpty()) return;
    if (!I.data || I.format != Image::kFormat_Float || Image::channelCount(I.channelMask) != 4)
        kit::fail(kName, "the ray pass needs a float RGBA picture in host memory");
    // Every pixel reads the pixels between itself and the light, which read theirs in turn: an
    // infinity or a NaN would run along every ray through it (at the light, along all of them). It
    // counts as black, as the samples beyond the picture do.
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float* q = I.row<float>(y);
        for (int i = 0, n = 4 * b.width(); i < n; ++i)
            if (!std::isfinite(q[i])) q[i] = 0.0f;
    });
    float const cx = p.centreF.x, cy = p.centreF.y;
    float const fx0 = float(b.x0), fx1 = float(b.x1), fy0 = float(b.y0), fy1 = float(b.y1);
    auto at = [&](int x, int y) { return reinterpret_cast<Pixel*>(I.pixel(x, y)); };

    auto pixel = [&](PerlinNoise const& noise, int x, int y) {
        float const X = float(x), Y = float(y);
        float const dx = X - cx, dy = Y - cy;
        float const s = 0.9f + 0.09000003f * std::sqrt(dx * dx + dy * dy) / p.maxRadius;
        float px = cx + dx * s, py = cy + dy * s;
        float h = std::pow(s, 6.0f) * p.decay;
        if (p.shimmerAmount > 0.0f)
            h += noise.noise(px * 0.025f / p.renderScale.x, py * 0.025f / p.renderScale.y, p.shimmerPhase) * 0.5f *
                 p.shimmerAmount;
        Pixel* const out = at(x, y);
        Pixel v = *out;
        for (int k = 0; k < 4; ++k) {
            float const fbx = std::floor(px), fby = std::floor(py);
            // Compared as floats first: a far-off sample never reaches the integer conversion.
            if (!(fbx >= fx0 && fbx < fx1 && fby >= fy0 && fby < fy1)) {
                v = Pixel{0, 0, 0, 0};
            } else {
                int const bx = int(fbx), by = int(fby);
                float const fx = px - fbx, fy = py - fby;
                int const bx1 = std::min(bx + 1, b.x1 - 1), by1 = std::min(by + 1, b.y1 - 1);
                *out = v;  // the previous step is what a sample of the pixel itself sees
                Pixel const a = *at(bx, by), c = *at(bx1, by), d = *at(bx, by1), e = *at(bx1, by1);
                Pixel const top = a + (c - a) * fx, bottom = d + (e - d) * fx;
                v = (1.0f - h) * v + h * ((1.0f - fy) * top + fy * bottom);
            }
            px = (px + X) * 0.5f;
            py = (py + Y) * 0.5f;
        }
        *out = v;
    };
    auto row = [&](PerlinNoise const& noise, int y) {
        for (int x = std::min(p.centreX, b.x1 - 1); x >= b.x0; --x) pixel(noise, x, y);
        for (int x = std::max(p.centreX + 1, b.x0); x < b.x1; ++x) pixel(noise, x, y);
    };

    PerlinNoise const noise;
    if (b.y0 <= p.centreY && p.centreY < b.y1) row(noise, p.centreY);
    int const above = std::min(p.centreY - 1, b.y1 - 1);
    int const below = std::max(p.centreY + 1, b.y0);
    if (!tiled(b)) {
        std::thread upward;
        if (above >= b.y0)
            upward = std::thread([&] {
                for (int y = above; y >= b.y0; --y) row(noise, y);
            });
        for (int y = below; y < b.y1; ++y) row(noise, y);
        if (upward.joinable()) upward.join();
        return;
    }

    // A pixel reads only pixels of the rectangle between itself and the light's pixel, and every
    // one of them but itself comes before it in the order above, but for two reads of weight 0: a
    // pixel of the light's row reads the row after it, one of the light's column the column after
    // it, both still unchanged. So any order that keeps those two and puts every pixel after its
    // rectangle gives the same bits: the centre row first; then, per half, the light's column and
    // the one after it, row by row outwards; then the four quadrants beside them in square tiles,
    // a tile after those nearer the light.
    Run const halves[2] = {{above, above - b.y0 + 1, -1}, {below, b.y1 - below, 1}};
    int const left = std::min(p.centreX - 1, b.x1 - 1), right = std::max(p.centreX + 2, b.x0);
    Run const sides[2] = {{left, left - b.x0 + 1, -1}, {right, b.x1 - right, 1}};
    Parallel::forEachTask(2, [&](int h) {
        Run const& rows = halves[h];
        for (int t = 0; t < rows.count; ++t)
            for (int x : {p.centreX, p.centreX + 1})
                if (x >= b.x0 && x < b.x1) pixel(noise, x, rows.at(t));
    });
    // Each quadrant's tiles, counted from the light: tile (i, j) waits for (i - 1, j) and
    // (i, j - 1), whose rectangles hold the rest of its own. The threads take tiles as they become
    // ready rather than a diagonal at a time, so a thread held up elsewhere holds up only the tiles
    // that need its own.
    struct Quadrant {
        Run const* rows;
        Run const* cols;
        int nx, ny;      // tiles across and down
        std::size_t at;  // its first tile's index in `waiting`
    };
    auto tiles = [](Run const& r) { return r.count > 0 ? (r.count + kTile - 1) / kTile : 0; };
    std::vector<Quadrant> quadrants;
    std::size_t total = 0;
    for (Run const& rows : halves)
        for (Run const& cols : sides)
            if (tiles(rows) > 0 && tiles(cols) > 0) {
                quadrants.push_back(Quadrant{&rows, &cols, tiles(cols), tiles(rows), total});
                total += std::size_t(tiles(cols)) * std::size_t(tiles(rows));
            }
    if (total == 0) return;
    struct Ready {
        int q, i, j;
    };
    std::vector<int> waiting(total);  // the tiles each tile still waits for
    std::deque<Ready> ready;
    for (int q = 0; q < int(quadrants.size()); ++q) {
        Quadrant const& Q = quadrants[std::size_t(q)];
        for (int j = 0; j < Q.ny; ++j)
            for (int i = 0; i < Q.nx; ++i) waiting[Q.at + std::size_t(j * Q.nx + i)] = (i > 0) + (j > 0);
        ready.push_back(Ready{q, 0, 0});
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t finished = 0;
    Parallel::forEachTask(Parallel::hardwareThreads(), [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !ready.empty() || finished == total; });
            if (ready.empty()) return;
            Ready const r = ready.front();
            ready.pop_front();
            lock.unlock();
            Quadrant const& Q = quadrants[std::size_t(r.q)];
            int const t1 = std::min((r.j + 1) * kTile, Q.rows->count);
            int const u1 = std::min((r.i + 1) * kTile, Q.cols->count);
            for (int t = r.j * kTile; t < t1; ++t) {
                int const y = Q.rows->at(t);
                for (int u = r.i * kTile; u < u1; ++u) pixel(noise, Q.cols->at(u), y);
            }
            lock.lock();
            ++finished;
            int freed = 0;
            if (r.i + 1 < Q.nx && --waiting[Q.at + std::size_t(r.j * Q.nx + r.i + 1)] == 0)
                ready.push_back(Ready{r.q, r.i + 1, r.j}), ++freed;
            if (r.j + 1 < Q.ny && --waiting[Q.at + std::size_t((r.j + 1) * Q.nx + r.i)] == 0)
                ready.push_back(Ready{r.q, r.i, r.j + 1}), ++freed;
            if (finished == total) changed.notify_all();
            else if (freed == 2) changed.notify_one();  // this thread takes the other itself
        }
    });
}

WorkingScale workingScale(Box const& R, Size frame) {
    WorkingScale s;
    int const w = R.width(), h = R.height();
    s.size = Size{w, h};
    s.frame = frame;
    s.roi = R;
    if (w <= 1024 && h <= 1024) return s;
    s.scaled = true;
    s.size = Size{w, h}.scale(Size{1024, 1024}, Size::kKeepAspectRatio);
    s.k = Point2D{float(s.size.width) / float(w), float(s.size.height) / float(h)};
    s.frame = Size{int(std::ceil(float(frame.width) * s.k.x)), int(std::ceil(float(frame.height) * s.k.y))};
    s.roi = Box(int(std::floor(float(R.x0) * s.k.x)), int(std::floor(float(R.y0) * s.k.y)), int(std::ceil(float(R.x1) * s.k.x)),
                int(std::ceil(float(R.y1) * s.k.y)));
    return s;
}

void blendLight(Engine& engine, Image const& src, Image const& matte, Image& dst, Box const& box, float amount) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "rays.blend_light")).args(src, matte, dst, amount).execute(box);
        return;
    }
    kit::mapLayers(
        kName, dst, box,
        [amount](Pixel s, float m) {
            m *= amount;
            Pixel r = screen(s, Pixel{m, m, m, m});
            r.a = std::clamp(r.a, 0.0f, 1.0f);
            return r;
        },
        kit::pixelsOf(src), kit::alphaOf(matte));
}

void blendTexture(Engine& engine, Image const& src, Image const& matte, Image& dst, Box const& box, float amount) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "rays.blend_texture")).args(src, matte, dst, amount).execute(box);
        return;
    }
    kit::mapLayers(
        kName, dst, box, [amount](Pixel s, float m) { return s * (1.0f - std::clamp(m, 0.0f, 1.0f) * amount); },
        kit::pixelsOf(src), kit::alphaOf(matte));
}

void compositeRays(Engine& engine, Image const& foreground, Image const& background, Image& output, Box const& box,
                   Composite const& c) {
    if (box.isEmpty()) return;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "rays.comp_rays"))
            .args(background, foreground, output, c.color, c.opacity, c.srcOpacity, c.mode, 1.0f, c.underSource,
                  c.channelMask)
            .execute(box);
        return;
    }
    if (c.premultipliesBackground && engine.type() != Engine::kType_CPU)
        kit::fail(kName, "the composite premultiplies its background as it reads it on the CPU alone");
    auto const one = [c](Pixel fg, Pixel bg) {
        if (c.premultipliesBackground) bg = kit::premultiplied(bg);
        Pixel const bgp = bg * c.srcOpacity;
        Pixel const fgp = fg * c.color * (1.0f - c.underSource * bgp.a);
        Pixel r = c.mode == 0 ? bgp + fgp : screen(bgp, fgp);
        r.a = std::clamp(r.a, 0.0f, 1.0f);
        r = r * c.opacity + (1.0f - c.opacity) * bgp;
        if (c.channelMask == 14) r.a = bg.a;
        return r;
    };
    // The same steps eight pixels at a time: std::max(x, y) is y where x < y, std::clamp(x, 0, 1)
    // is 0 below 0 and 1 above 1 (NaN kept).
    auto const four = [c](kit::lanes::Quad const& fg, kit::lanes::Quad const& read, kit::lanes::Quad& out) LANES_INLINE {
        using kit::lanes::Floats;
        kit::lanes::Quad bg = read;
        if (c.premultipliesBackground) kit::lanes::premultiply(bg);
        Floats const zero{}, one = zero + 1.0f;
        Floats const b[4] = {bg.r * c.srcOpacity, bg.g * c.srcOpacity, bg.b * c.srcOpacity, bg.a * c.srcOpacity};
        Floats const under = 1.0f - c.underSource * b[3];
        Floats const f[4] = {fg.r * c.color.r * under, fg.g * c.color.g * under, fg.b * c.color.b * under,
                             fg.a * c.color.a * under};
        Floats r[4];
        for (int k = 0; k < 4; ++k) {
            if (c.mode == 0) {
                r[k] = b[k] + f[k];
            } else {
                Floats const larger = f[k] < b[k] ? b[k] : f[k], s = f[k] + b[k] - f[k] * b[k];
                r[k] = larger < s ? s : larger;
            }
        }
        r[3] = r[3] < zero ? zero : (one < r[3] ? one : r[3]);
        for (int k = 0; k < 4; ++k) r[k] = r[k] * c.opacity + (1.0f - c.opacity) * b[k];
        out.r = r[0], out.g = r[1], out.b = r[2], out.a = c.channelMask == 14 ? bg.a : r[3];
    };
    kit::lanes::mapLayerQuads(kName, output, box, four, one, kit::pixelsOf(foreground), kit::pixelsOf(background));
}

void compositeScaledRays(Engine& engine, Image const& small, Point2D step, Image const& background, Image& output,
                         Box const& box, Composite const& c) {
    if (box.isEmpty()) return;
    if (engine.type() != Engine::kType_CPU || small.type != Image::kType_Host || !small.data ||
        small.format != Image::kFormat_Float || small.channelMask != Image::kChannelMask_RGBA)
        kit::fail(kName, "the scaled composite takes a float RGBA host picture");
    // Eight rows of a 4K frame are half a megabyte: the scaled rows are still in the cache when the
    // composite reads them. Each such band is a task of its own, so a busy core delays only its own.
    constexpr int kRows = 8;
    int const width = box.width();
    int const rowBytes = width * int(sizeof(float)) * 4;
    Image::Descriptor d = small.descriptor();
    d.size = output.size;
    int const tasks = (box.height() + kRows - 1) / kRows;
    Parallel::forEachTask(tasks, [&](int task) {
        // The scaler's and the composite's own rows run here, in order.
        Parallel::Inline const here;
        thread_local std::vector<float> rows;
        rows.resize(std::size_t(width) * 4 * kRows);
        int const y = box.y0 + task * kRows;
        Box const band(box.x0, y, box.x1, std::min(y + kRows, box.y1));
        Image::Descriptor bd = d;
        bd.dod = band;
        Image scaled(bd, reinterpret_cast<std::uint8_t*>(rows.data()), rowBytes);
        Scaler::bilinear(small, scaled, band, step, Point2D{0, 0});
        compositeRays(engine, scaled, background, output, band, c);
    });
}

}  // namespace fxx::rays
