// The blur references' bodies (see BlurReference.h), compiled once for every blur test.
#include "ops/filter/tests/BlurReference.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace fxx::test {
namespace {

// ---- the Gaussian: Deriche's recursion, directly ---------------------------------------------

struct Deriche {
    // The defaults are the identity: y[i] = x[i] from the forward pass and 0 from the backward
    // one, so their sum returns the sample.
    double a0 = 1, a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0;
    bool blurs = false;

    // alpha = 1.695 / sigma; sigmas too small to blur pass the sample through.
    static Deriche of(double sigma) {
        Deriche d;
        // Written as a negated test so that a NaN sigma takes the identity too, along with zero
        // and negative ones.
        if (!(sigma > 1.1920929e-7)) return d;
        double alpha = 1.695 / sigma, e = std::exp(-alpha), e2 = std::exp(-2 * alpha);
        // k scales the two passes so that their gains on a constant add up to one: (a0 + a1 + a2 +
        // a3) / (1 + b1 + b2) = 1, and a flat picture keeps its level.
        double k = (1 - e) * (1 - e) / (1 + 2 * alpha * e - e2);
        d.a0 = k;
        d.a1 = k * (alpha - 1) * e;
        d.a2 = k * (alpha + 1) * e;
        d.a3 = -k * e2;
        d.b1 = -2 * e;
        d.b2 = e2;
        d.blurs = true;
        return d;
    }
    // The forward pass's steady output for a constant input of 1, and coefn the backward pass's;
    // they seed the recursion at the ends of a line.
    double coefp() const { return (a0 + a1) / (1 + b1 + b2); }
    double coefn() const { return (a2 + a3) / (1 + b1 + b2); }
};

// One line, every sample with its own coefficients (all the same for the plain blur); the line
// continues its end samples. keep[i]: the sample stays as it is.
std::vector<double> dericheLine(std::vector<double> const& x, std::vector<Deriche> const& c,
                                       std::vector<bool> const& keep, bool clampResult) {
    int const n = int(x.size());
    std::vector<double> y(n), z(n), out(n);
    // Starts in the state an endless run of x[0] would have left, which is how the line continues
    // before its first sample. The line must hold at least one sample.
    double xp = x[0], y1 = c[0].coefp() * x[0], y2 = y1;
    for (int i = 0; i < n; ++i) {
        y[i] = c[i].a0 * x[i] + c[i].a1 * xp - c[i].b1 * y1 - c[i].b2 * y2;
        xp = x[i];
        y2 = y1;
        y1 = y[i];
    }
    // The same at the far end. Here xa and xb are the samples one and two after i, so the backward
    // pass never reads x[i] itself; the forward pass alone counts the centre.
    double xa = x[n - 1], xb = xa, za = c[n - 1].coefn() * xa, zb = za;
    for (int i = n - 1; i >= 0; --i) {
        z[i] = c[i].a2 * xa + c[i].a3 * xb - c[i].b1 * za - c[i].b2 * zb;
        xb = xa;
        xa = x[i];
        zb = za;
        za = z[i];
    }
    for (int i = 0; i < n; ++i) {
        // A kept sample bypasses the clamp below, yet its neighbours' recursions still read it.
        // Clamping waits until both passes are done, so neither runs on clamped values.
        out[i] = keep[i] ? x[i] : y[i] + z[i];
        if (clampResult && !keep[i]) out[i] = std::clamp(out[i], 0.0, 1.0);
    }
    return out;
}

// ---- box and pyramid: OpenCV's bordered separable filtering -----------------------------------

int cvBorder(EdgeMode mode) {
    switch (mode) {
    case EdgeMode::Repeat: return cv::BORDER_REPLICATE;
    // The reflection that repeats the end sample (c b a | a b c), not BORDER_REFLECT_101.
    case EdgeMode::Reflect: return cv::BORDER_REFLECT;
    case EdgeMode::Wrap: return cv::BORDER_WRAP;
    default: return cv::BORDER_CONSTANT;
    }
}

// The taps of one radius (a column vector normalised by its own sum); a radius below 0.05 is the
// identity. Box: 1 inside, 1 - f at distance ceil(r); pyramid: r + 1 - |k|.
cv::Mat taps(bool pyramid, double r) {
    if (!(r >= 0.05)) return cv::Mat::ones(1, 1, CV_64F);
    int const l = int(std::ceil(r));
    double const f = l - r;
    cv::Mat k(2 * l + 1, 1, CV_64F);
    // For r = 1.5, l = 2 and f = 0.5: the box is 0.5 1 1 1 0.5 (sum 4), the pyramid 0.5 1.5 2.5
    // 1.5 0.5 (sum 6.5). A whole r has f = 0, so the box's end taps weigh a full 1.
    for (int j = -l; j <= l; ++j) {
        int a = std::abs(j);
        k.at<double>(j + l) = pyramid ? r + 1 - a : (a < l ? 1.0 : 1.0 - f);
    }
    return k / cv::sum(k)[0];
}

}  // namespace

ImagePtr pattern(Box const& dod, Size const& frame, std::uint32_t seed, int channels) {
    Image::ChannelMask mask = channels == 4 ? Image::kChannelMask_RGBA : Image::kChannelMask_A;
    Image::Descriptor d{frame, Image::kFormat_Float, mask, channels == 4 ? Image::ALPHA_PREMULT : Image::ALPHA_OPAQUE,
                        dod};
    ImagePtr image(new Image(d));
    std::uint32_t state = seed * 2654435761u + 1u;
    auto noise = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every run.
        // The upper 24 bits used below fit a float exactly and give values in [0, 1).
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    };
    for (int y = dod.y0; y < dod.y1; ++y) {
        float* p = reinterpret_cast<float*>(image->pixel(dod.x0, y));
        for (int x = dod.x0; x < dod.x1; ++x) {
            float a = 0.5f + 0.4f * std::sin(0.11f * x + 0.05f * y + float(seed)) + 0.1f * (noise() - 0.5f);
            a = std::clamp(a, 0.0f, 1.0f);
            float const c[3] = {0.5f + 0.5f * std::cos(0.07f * x * (1 + seed % 3)), noise(),
                                (x / 7 + y / 5) % 2 ? 0.9f : 0.1f};
            // Tested only after both noise draws of the pixel, so a one-channel picture has the
            // same alpha as the four-channel one of equal seed and box.
            if (channels == 1) {
                *p++ = a;
                continue;
            }
            // No factor in c exceeds 1, which keeps colour <= alpha.
            for (int k = 0; k < 3; ++k) *p++ = c[k] * a;
            *p++ = a;
        }
    }
    return image;
}

Picture pictureOf(Image const& image) {
    int const ch = Image::channelCount(image.channelMask);
    Picture p(image.dod, ch);
    for (int y = image.dod.y0; y < image.dod.y1; ++y) {
        // Fetched afresh for each row, so only the pixels within a row need to be contiguous.
        float const* s = reinterpret_cast<float const*>(image.pixel(image.dod.x0, y));
        for (int x = image.dod.x0; x < image.dod.x1; ++x)
            for (int c = 0; c < ch; ++c) p.at(x, y, c) = *s++;
    }
    return p;
}

std::string firstChangedBits(Image const& a, Image const& b, Box const& box, std::initializer_list<int> channels) {
    // Scans row by row, then by channel in the order listed. Comparing bytes tells 0.0 from -0.0
    // and lets NaNs with equal bits match.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c : channels)
                if (std::memcmp(reinterpret_cast<float const*>(a.pixel(x, y)) + c,
                                reinterpret_cast<float const*>(b.pixel(x, y)) + c, sizeof(float)) != 0)
                    return std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c);
    return std::string();
}

double maxDifference(Picture const& a, Picture const& b, Box const& box) {
    double m = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < a.channels; ++c) m = std::max(m, std::fabs(a.at(x, y, c) - b.at(x, y, c)));
    return m;
}

Picture gaussianReference(Picture const& src, Box const& box, double sigmaX, double sigmaY, Picture const* matte) {
    // out is both the working buffer and the result: each pass reads what the one before left.
    // Lines are extended from the ends of this box, not of the source's, so a box reaching past
    // the source continues with zeros.
    Picture out(box, src.channels);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < src.channels; ++c) out.at(x, y, c) = src.read(x, y, c);
    auto amount = [&](int x, int y, double sigma) {
        double m = matte ? std::clamp(matte->at(x, y, 0), 0.0, 1.0) : 1.0;
        return sigma * m;
    };
    auto pass = [&](bool horizontal, double sigma) {
        if (!(sigma > 0)) return;
        int const lines = horizontal ? box.height() : box.width();
        int const n = horizontal ? box.width() : box.height();
        for (int l = 0; l < lines; ++l) {
            // Coefficients belong to the pixel being written: with sigma 10, a matte of 0.25 blurs
            // that pixel with sigma 2.5.
            std::vector<Deriche> coefs(n);
            std::vector<bool> keep(n, false);
            for (int i = 0; i < n; ++i) {
                int x = horizontal ? box.x0 + i : box.x0 + l, y = horizontal ? box.y0 + l : box.y0 + i;
                double s = amount(x, y, sigma);
                coefs[i] = Deriche::of(s);
                // sigma is above zero here, so s is 0 just where the matte is zero or less.
                keep[i] = matte && s == 0;
            }
            for (int c = 0; c < src.channels; ++c) {
                std::vector<double> line(n);
                for (int i = 0; i < n; ++i)
                    line[i] = horizontal ? out.at(box.x0 + i, box.y0 + l, c) : out.at(box.x0 + l, box.y0 + i, c);
                bool const clampIt = matte && c == 3;
                std::vector<double> r = dericheLine(line, coefs, keep, clampIt);
                for (int i = 0; i < n; ++i)
                    (horizontal ? out.at(box.x0 + i, box.y0 + l, c) : out.at(box.x0 + l, box.y0 + i, c)) = r[i];
            }
        }
    };
    // With a matte the coefficients vary along both axes, so swapping the passes would change the
    // result.
    pass(true, sigmaX);
    pass(false, sigmaY);
    return out;
}

Picture separableReference(Picture const& src, Box const& box, bool pyramid, double rx, double ry, EdgeMode mode) {
    cv::Mat kx = taps(pyramid, rx), ky = taps(pyramid, ry);
    Box const s = src.box;
    // The padding covers how far the box overhangs the source plus the whole kernel. For a source
    // of 0 to 100, a box of -10 to 120 and rx = 1.5, bx = 20 + 5 + 2 = 27: x = -10 falls on column
    // 17 and its taps read columns 15 to 19.
    int const bx = std::max({s.x0 - box.x0, box.x1 - s.x1, 0}) + kx.rows + 2;
    int const by = std::max({s.y0 - box.y0, box.y1 - s.y1, 0}) + ky.rows + 2;
    Picture out(box, src.channels);
    for (int c = 0; c < src.channels; ++c) {
        cv::Mat plane(s.height(), s.width(), CV_64F);
        for (int y = s.y0; y < s.y1; ++y)
            for (int x = s.x0; x < s.x1; ++x) plane.at<double>(y - s.y0, x - s.x0) = src.at(x, y, c);
        cv::Mat padded, filtered;
        // The edge mode is applied here, as real pixels, because OpenCV's filters do not take
        // BORDER_WRAP. The constant border of the filter call then touches only padding that is
        // never read back.
        cv::copyMakeBorder(plane, padded, by, by, bx, bx, cvBorder(mode), cv::Scalar(0));
        cv::sepFilter2D(padded, filtered, CV_64F, kx.t(), ky, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                out.at(x, y, c) = filtered.at<double>(y - s.y0 + by, x - s.x0 + bx);
    }
    return out;
}

}  // namespace fxx::test
