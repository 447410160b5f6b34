#include "effects/stylize/superLED/tests/LedReference.h"

#include <gtest/gtest.h>

#include "image/Engine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::ledref {

// ---- pictures ----

superled::ImagePtr picture(Box box, int channels) {
    Image::Descriptor d;
    d.size = Size{box.x1, box.y1};
    d.format = Image::kFormat_Float;
    d.channelMask = channels == 4 ? Image::kChannelMask_RGBA : Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_STRAIGHT;
    d.dod = box;
    superled::ImagePtr img(new Image(d));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < channels; ++c) reinterpret_cast<float*>(img->pixel(x, y))[c] = 0;
    return img;
}
void set(Image& img, int x, int y, Pixel p) {
    float* f = reinterpret_cast<float*>(img.pixel(x, y));
    if (Image::channelCount(img.channelMask) == 4) {
        f[0] = p.r, f[1] = p.g, f[2] = p.b, f[3] = p.a;
    } else {
        f[0] = p.a;
    }
}
Pixel get(Image const& img, int x, int y) {
    float const* f = reinterpret_cast<float const*>(img.pixel(x, y));
    if (Image::channelCount(img.channelMask) == 4) return Pixel{f[0], f[1], f[2], f[3]};
    return Pixel{f[0], f[0], f[0], f[0]};
}
// A pattern with some transparent pixels that still carry colour.
superled::ImagePtr pattern(Box box, unsigned seed) {
    superled::ImagePtr img = picture(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            unsigned const h = (unsigned(x) * 73856093u) ^ (unsigned(y) * 19349663u) ^ (seed * 83492791u);
            float const a = (h % 7u) == 0 ? 0.0f : float(h % 97u) / 96.0f;
            set(*img, x, y, Pixel{float(h % 101u) / 100.0f, float((h >> 8) % 89u) / 88.0f, float((h >> 16) % 53u) / 52.0f, a});
        }
    return img;
}


// The cell mean by the definition: a window of ceil(L) samples from trunc(offset + index x L),
// clamped to the picture; the rows layout leaves out samples whose alpha is not positive.
D4 referenceCell(LedGrid const& g, Image const& src, int i, int j, bool) {
    Box const s = src.dod;
    int const nw = int(std::ceil(double(g.xySize.x))), nh = int(std::ceil(double(g.xySize.y)));
    auto clampi = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
    D4 out;
    if (g.stagger != 2) {
        int const sx = int(g.xOffset[(s.y0 + j) % 2 != 0 ? 1 : 0] + float(i) * g.xySize.x);
        for (int a = 0; a < nw; ++a) {
            int const x = clampi(sx + a, s.x0, s.x1 - 1);
            D4 col;
            int const sy = int(g.yOffset[0] + float(j) * g.xySize.y);
            for (int b = 0; b < nh; ++b) {
                Pixel const p = get(src, x, clampi(sy + b, s.y0, s.y1 - 1));
                if (p.a > 0)
                    for (int c = 0; c < 4; ++c) col.v[c] += double((&p.r)[c]);
            }
            double const dh = nh;
            if (col.v[3] / dh > 0)
                for (int c = 0; c < 4; ++c) out.v[c] += col.v[c] / dh;
        }
    } else {
        int const sy = int(g.yOffset[(s.x0 + i) % 2 != 0 ? 1 : 0] + float(j) * g.xySize.y);
        for (int b = 0; b < nh; ++b) {
            int const y = clampi(sy + b, s.y0, s.y1 - 1);
            int const sx = int(float(i) * g.xySize.x + g.xOffset[0]);
            for (int a = 0; a < nw; ++a) {
                Pixel const p = get(src, clampi(sx + a, s.x0, s.x1 - 1), y);
                for (int c = 0; c < 4; ++c) out.v[c] += double((&p.r)[c]) / nw;
            }
        }
        for (int c = 0; c < 4; ++c) out.v[c] /= nh;
        return out;
    }
    for (int c = 0; c < 4; ++c) out.v[c] /= nw;
    return out;
}


// ---- shape texture ----

double smooth(double e0, double e1, double v) {
    double t = e1 == e0 ? (v < e1 ? 0 : 1) : std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double fadedRef(double A, double W, double maxDist, double dist, double filtering) {
    double f = A * (1 - smooth((1 - W) * maxDist, maxDist, dist)) + (1 - A);
    if (filtering != 0) f *= 1 - smooth(filtering, maxDist, dist);
    return f;
}
double shapeRef(LedGrid const& g, Point2D rs, int sx, int sy, int x, int y, bool) {
    double const A = g.edgeFadeOn ? g.edgeFadeAmt : 1, W = g.edgeFadeOn ? g.edgeFadeWidth : 0;
    double const scx = double(g.ledSize.x) / sx, scy = double(g.ledSize.y) / sy;
    double const px = x + 0.5, py = y + 0.5;
    if (g.shapeType == 0) {
        double const mx = sx * 0.5, my = sy * 0.5;
        return fadedRef(A, W, mx, std::fabs(px - mx), std::max(0.0, mx - 3 * rs.x)) *
               fadedRef(A, W, my, std::fabs(py - my), std::max(0.0, my - 3 * rs.y));
    }
    if (g.shapeType == 1) {
        double const mx = sx * 0.5 + 0.5, my = sy * 0.5 + 0.5, r = g.ledSize.x * 0.5;
        double const dy = ((py - my) * g.xyRatio) * scy, dx = (px - mx) * scx;
        double const d = std::hypot(dx, dy);
        return d < r ? fadedRef(A, W, r, d, std::max(1.0, r - 2 * rs.x)) : 0;
    }
    double const cx = sx * 0.5, cy = g.sideCnt % 2 ? cx * g.polygonCenter.y / g.polygonCenter.x : sy * 0.5;
    double const vx = (px - cx) * scx, vy = ((py - cy) * g.xyRatio) * scy, d = std::hypot(vx, vy);
    if (d >= g.radius) return 0;
    if (d <= 1) return 1;
    double const side = 2 * M_PI / g.sideCnt;
    double ang = std::acos(std::clamp(-vy / d, -1.0, 1.0));
    if (vx < 0) ang = 2 * M_PI - ang;
    double const a0 = std::trunc(ang / side) * side;
    // Where the ray through v meets the side's line, in units of |v|.
    double const ax = g.radius * std::sin(a0), ay = -g.radius * std::cos(a0);
    double const ex = g.radius * std::sin(a0 + side) - ax, ey = -g.radius * std::cos(a0 + side) - ay;
    double const num = ax * ey - ay * ex, den = vx * ey - vy * ex;
    if (num < den) return 0;
    double const t = den > 0.1 ? num / den : 100;
    return fadedRef(A, W, t, 1, std::max(0.0, t - 2 / d));
}


// ---- drawing ----

// The masked bilinear sample, by its definition.
D4 sampleRef(Image const& img, double px, double py, bool) {
    int const x0 = int(std::floor(px)), y0 = int(std::floor(py));
    double const fx = px - x0, fy = py - y0;
    D4 sum;
    double w = 0, w0 = 0;
    int const tx[4] = {x0, x0 + 1, x0, x0 + 1}, ty[4] = {y0, y0, y0 + 1, y0 + 1};
    double const tw[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    for (int t = 0; t < 4; ++t) {
        if (!img.dod.contains(tx[t], ty[t])) {
            w0 += tw[t];
            continue;
        }
        Pixel const p = get(img, tx[t], ty[t]);
        for (int c = 0; c < 4; ++c) sum.v[c] += (&p.r)[c] * tw[t];
        w += tw[t];
    }
    if (w == 0) return D4{};
    if (w <= 0.75)
        for (double& v : sum.v) v *= 1 + w0 / w;
    for (double& v : sum.v) v = std::min(v, 1.0);
    return sum;
}

// The direct drawing of one pixel, in double precision.
D4 drawRef(LedGrid const& g, Image const& cells, Image const& tex, Image const* fade, int x, int y, Image const* over, bool gpu) {
    double const w = g.xySize.x, h = g.xySize.y;
    double fx, fy;
    int col, row;
    if (g.stagger != 2) {
        fy = y - double(g.yOffset[0]);
        row = int(fy / h);
        fx = x - double(g.xOffset[row % 2 != 0]);
        col = int(fx / w);
    } else {
        fx = x - double(g.xOffset[0]);
        col = int(fx / w);
        fy = y - double(g.yOffset[col % 2 != 0]);
        row = int(fy / h);
    }
    double const ox = fx - col * w, oy = fy - row * h;
    int const adj = g.gradientMapUsed;
    Box const k = cells.dod;
    int const i = std::max(std::min(col + k.x0, k.x1 - 1), k.x0 + adj), j = std::max(std::min(row + k.y0, k.y1 - 1), k.y0 + adj);
    Pixel const kc = get(cells, i, j);
    double const xl = ox - g.gap.x, xr = ox - (w - g.gap.x), yt = oy - g.gap.y, yb = oy - (h - g.gap.y);
    double S = -1;
    // The strict test: the CPU's direct drawing, and the GPU's drawing over a picture in columns.
    bool const strict = !over;
    bool const band = strict ? xl > 0 && xr < 0 && yt > 0 && yb < 0 : xl >= 0 && xr < 0 && yt >= 0 && yb < 0;
    if (band) {
        double s = 1;
        bool draw = true;
        if (fade && fade->dod.contains(i, j)) {
            double const v = gpu ? get(*fade, i, j).a : double(*reinterpret_cast<float const*>(fade->pixel(i, j)));
            if (v <= 0) draw = false;
            else if (v < 1) s = v * (1 - g.fadeAmt) + g.fadeAmt;
        }
        if (draw) {
            Box const t = tex.dod;
            double const tsx = t.width() / double(g.ledSize.x), tsy = t.height() / double(g.ledSize.y);
            double const cx = g.ledSize.x * 0.5, cy = g.ledSize.y * 0.5;
            S = sampleRef(tex, (xl - cx) * tsx / s + (t.x0 + t.x1) * 0.5, (yt - cy) * tsy / s + (t.y0 + t.y1) * 0.5, gpu).v[3];
        }
    }
    D4 o;
    double const gc[4] = {g.gapColor.r, g.gapColor.g, g.gapColor.b, g.gapColor.a};
    if (S <= 0 || kc.a <= 0) {
        for (int c = 0; c < 4; ++c) o.v[c] = gc[c] * kc.a;
    } else {
        double e = 1;
        if (xl < 1) e = xl;
        else if (xr > -1) e = -xr;
        if (yt < 1) e *= yt;
        if (yb > -1) e *= -yb;
        e = std::max(e, 0.0);
        Pixel const q = over ? get(*over, x, y) : kc;
        // Over a picture with a soft band edge: the CPU weighs by the picture's alpha, the GPU takes
        // the gap's share by it.
        double const u = S * e;
        double const share = over && e != 1 ? q.a : kc.a;
        for (int c = 0; c < 4; ++c) o.v[c] = (&q.r)[c] * u + gc[c] * ((1 - u) * share);
    }
    if (o.v[3] > 0)
        for (int c = 0; c < 3; ++c) o.v[c] /= o.v[3];
    for (int c = 0; c < 3; ++c) {
        if (!over) o.v[c] = std::min(o.v[c], 1.0);
        else if (o.v[3] > 0) o.v[c] = std::clamp(o.v[c], 0.0, 1.0);
    }
    return o;
}



Scene scene(Settings const& s, Box box, bool withFade) {
    Scene sc;
    sc.g = superled::layoutGrid(s, box);
    superled::ImagePtr const src = pattern(box, 3);
    Box const cb(box.x0, box.y0, box.x0 + sc.g.columns, box.y0 + sc.g.rows);
    sc.cells = picture(cb);
    superled::cellColoursCpu(sc.g, *src, nullptr, *sc.cells);
    sc.tex = picture(superled::shapeTextureBox(sc.g));
    superled::shapeTextureCpu(sc.g, Point2D{1, 1}, *sc.tex);
    if (withFade) {
        // One value per cell, some cells outside the map (drawn unfaded), some off, some faded.
        sc.fade = picture(Box(cb.x0, cb.y0, cb.x1 - 1, cb.y1), 1);
        for (int y = sc.fade->dod.y0; y < sc.fade->dod.y1; ++y)
            for (int x = sc.fade->dod.x0; x < sc.fade->dod.x1; ++x) set(*sc.fade, x, y, Pixel{0, 0, 0, float((x + y) % 5) / 3.0f - 0.2f});
    }
    sc.out = picture(box);
    return sc;
}


double fadeRef(Image const& m, double u, double v, bool gpu) {
    auto value = [&](int x, int y) { return m.dod.contains(x, y) ? double(get(m, x, y).a) : 0.0; };
    auto weight = [&](double d) {
        d = std::fabs(d);
        return d < 1 ? 1 - d : 0.0;
    };
    int const x0 = gpu ? int(std::floor(u - 2)) : int(u) - 2, y0 = gpu ? int(std::floor(v - 2)) : int(v) - 2;
    int const x1 = gpu ? int(std::ceil(u + 2)) - 1 : int(u) + 1, y1 = gpu ? int(std::ceil(v + 2)) - 1 : int(v) + 1;
    double sum = 0, total = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double const w = weight(x - u) * weight(y - v);
            sum += w * value(x, y);
            total += w;
        }
    return total != 0 ? sum / total : value(int(u), int(v));
}

void expectFadeMapOnTheGrid(Engine* engine, bool gpu) {
    Box const box(0, 0, 1920, 1080);
    superled::ImagePtr const m = picture(box, 1);
    for (int y = 0; y < box.y1; ++y)
        for (int x = 0; x < box.x1; ++x) set(*m, x, y, Pixel{0, 0, 0, float(0.5 + 0.5 * std::sin(x * 0.013 + y * 0.031) * std::cos(x * 0.0071))});
    LedGrid g;
    g.columns = 97, g.rows = 55;
    Box const cb(0, 0, 97, 55);
    superled::ImagePtr out = picture(cb, gpu ? 1 : 4);
    if (gpu) {
        superled::ImagePtr const dev = engine->create(out->descriptor(), Image::kType_Engine);
        superled::resampleToLedGridGpu(*engine, g, *engine->upload(m), *dev);
        out = engine->download(dev);
    } else {
        superled::resampleToLedGridCpu(g, *m, *out);
    }
    for (int j = 0; j < 55; ++j)
        for (int i = 0; i < 97; ++i) {
            double const u = i * (1920.0 / 97.0), v = j * (1080.0 / 55.0);
            ASSERT_NEAR(get(*out, i, j).a, fadeRef(*m, u, v, gpu), 2e-5) << i << "," << j;
        }
    // The first cell reads a whole pixel: the map's own value.
    EXPECT_NEAR(get(*out, 0, 0).a, get(*m, 0, 0).a, 1e-6);
}

superled::ImagePtr ledFrameRef(Settings const& s, Image const& src, Box box, bool overSpread, bool gpu) {
    LedGrid g = superled::layoutGrid(s, box);
    Box const cb(src.dod.x0, src.dod.y0, src.dod.x0 + g.columns, src.dod.y0 + g.rows);
    superled::ImagePtr const cells = picture(cb);
    for (int j = 0; j < g.rows; ++j)
        for (int i = 0; i < g.columns; ++i) {
            D4 const c = referenceCell(g, src, i, j, gpu);
            set(*cells, cb.x0 + i, cb.y0 + j, Pixel{float(c.v[0]), float(c.v[1]), float(c.v[2]), float(c.v[3])});
        }
    Box const tb = superled::shapeTextureBox(g);
    superled::ImagePtr const tex = picture(tb);
    for (int y = tb.y0; y < tb.y1; ++y)
        for (int x = tb.x0; x < tb.x1; ++x) set(*tex, x, y, Pixel{0, 0, 0, float(shapeRef(g, Point2D{1, 1}, tb.x1, tb.y1, x, y, gpu))});
    superled::ImagePtr spread;
    if (overSpread) {
        // Every pixel its cell's colour (the spreading: the cell index held within the cells), and
        // the LEDs drawn over it with transparent gaps.
        spread = picture(box);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double const w = g.xySize.x, h = g.xySize.y;
                int col, row;
                if (g.stagger != 2) {
                    row = int((y - double(g.yOffset[0])) / h);
                    col = int((x - double(g.xOffset[row % 2 != 0])) / w);
                } else {
                    col = int((x - double(g.xOffset[0])) / w);
                    row = int((y - double(g.yOffset[col % 2 != 0])) / h);
                }
                set(*spread, x, y, get(*cells, std::clamp(col + cb.x0, cb.x0, cb.x1 - 1), std::clamp(row + cb.y0, cb.y0, cb.y1 - 1)));
            }
        g.gapColor = Pixel{};
    }
    superled::ImagePtr const out = picture(box);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            D4 const o = drawRef(g, *cells, *tex, nullptr, x, y, spread.get(), gpu);
            set(*out, x, y, Pixel{float(o.v[0]), float(o.v[1]), float(o.v[2]), float(o.v[3])});
        }
    return out;
}

void expectLedFramesByHand(Engine& engine, bool gpu) {
    Size const frame{960, 540};
    Box const box(0, 0, frame.width, frame.height);
    superled::ImagePtr const src = pattern(box, 9);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel p = get(*src, x, y);
            p.a = 1;
            set(*src, x, y, p);
        }
    struct Case {
        int shape, sides, stagger;
        bool overSpread;
    };
    Case const cases[] = {{1, 6, 1, false}, {0, 6, 0, false}, {2, 6, 2, false}, {2, 8, 1, false},
                          {1, 6, 2, true},  {0, 6, 1, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.shape << " sides " << c.sides << " stagger " << c.stagger
                                        << (c.overSpread ? " over the spread cells" : " direct"));
        test::Harness led("superLED");
        led.input("input", src)
            .param("superLED.ledShapeType", Value(std::uint32_t(c.shape)))
            .param("superLED.polygonSide", Value(std::int32_t(c.sides)))
            .param("superLED.stagger", Value(std::uint32_t(c.stagger)))
            .param("flicker.enable", Value(false))
            .param("keyLight.enable", Value(false))
            .param("prismBlur.enable", Value(false));
        // The glitch road with no glitch: the LEDs drawn over the spread cells.
        if (c.overSpread) led.param("videoGlitch.lineShift", Value(true)).param("videoGlitch.glitchIntensity", Value(0.0f));
        test::Result const r = led.eval(test::Request::whole(frame), engine);
        ASSERT_TRUE(r.ok && r.image);
        // The effect's grid at F = 0.5: LEDs of 100 x 18 % x 0.5, gaps of 2 % of 100 x 0.5.
        Settings s;
        s.led.scale = 18;
        s.led.cellScale = Point2D{50, 50};
        s.led.gap = 2;
        s.led.gapScale = Point2D{50, 50};
        s.led.shapeType = c.shape;
        s.led.polygonSide = c.sides;
        s.led.stagger = c.stagger;
        s.led.gapFillType = 1;
        s.led.gapFillColor = Pixel{0, 0, 0, 1};
        superled::ImagePtr const want = ledFrameRef(s, *src, box, c.overSpread, gpu);
        // Compared premultiplied: the blend hands the frame on in the host's alpha state.
        bool const premultiplied = r.image->alphaType == Image::ALPHA_PREMULT;
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float const* o = reinterpret_cast<float const*>(r.image->pixel(x, y));
                Pixel const w = get(*want, x, y);
                for (int k = 0; k < 4; ++k) {
                    double const got = k < 3 && !premultiplied ? o[k] * o[3] : o[k];
                    double const ref = k < 3 ? double((&w.r)[k]) * w.a : double(w.a);
                    worst = std::max(worst, std::fabs(got - ref));
                }
            }
        EXPECT_LT(worst, 2e-4);
    }
}

}  // namespace fxx::ledref
