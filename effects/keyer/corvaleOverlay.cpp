// The keyer core's sampling overlay. A click or a stroke samples the foreground along the pointer's
// path (one bilinear pixel a point), a drag with the rectangle modifier (word 2, control) the
// rectangle of pixels between its first and last point (one pixel across at the least). On
// release the samples go to "corvaleSamples", the operation of "sampleMode" runs on the three
// records (operations on the outer shape touch R0 and R2, on the middle shape all three, on the
// inner shape R0 and R1), and the key is written back. The plus (word 1) and minus (word 4)
// modifiers turn "Matte Sponge", "Spill Sponge" and "Restore Detail" into their plus and minus
// variants. While "lockSample" is on it neither draws nor samples.
//
// The host's key events carry no modifier word here, so the sign and marker follow the pointer's
// hover; key presses change nothing. The host asks the hover with no modifier word (its hit test),
// so the plus and minus words never reach a gesture: one held while dragging would sample as if
// none were, and a host asking (modifierRefusal) is told so.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "core/Parallel.h"
#include "effects/keyer/corvale.h"
#include "image/CpuEngine.h"
#include "ui/Overlay.h"

namespace fxx {
namespace corvale_overlay {
namespace {

namespace cv = corvale;

ID const kLockSample("lockSample"), kSampleMode("sampleMode"), kCorvaleSamples("corvaleSamples");

// The sampling modes ("sampleMode").
using enum corvale_keyer::Sample;

// The variant of a sponge mode for a held sign (1 plus, 2 minus); other modes stay.
std::int32_t effectiveMode(std::int32_t mode, std::int32_t sign) {
    if (sign == 0) return mode;
    bool const plus = sign == 1;
    switch (mode) {
    case kMatteSponge: return plus ? kMattePlus : kMatteMinus;
    case kSpillSponge: return plus ? kSpillPlus : kSpillMinus;
    case kRestoreDetail: return plus ? kDetailPlus : kDetailMinus;
    default: return mode;
    }
}

// The average colour of float RGBA pixels on the keyer range.
cv::pixeli averagePixeli(std::vector<Pixel> const& samples) {
    double sum[4] = {0, 0, 0, 0};
    for (Pixel const& p : samples) sum[0] += p.r, sum[1] += p.g, sum[2] += p.b, sum[3] += p.a;
    double const n = double(std::max<std::size_t>(samples.size(), 1));
    auto const channel = [&](int c) { return keyerChannel(float(sum[c] / n)); };
    return cv::pixeli{channel(0), channel(1), channel(2), channel(3)};
}

// The operation of a sampling mode on the three records; P the samples as w x h 16-bit pixels, A
// their average colour.
void applyMode(std::int32_t mode, CorvaleKeyState& s, std::vector<cv::pixeli>& P, int w, int h, cv::pixeli A,
               UiDefinition::ChangeContext const& ctx) {
    cv::fixcoef *R0 = &s.R0, *R1 = &s.R1, *R2 = &s.R2;
    cv::pixeli* p = P.data();
    switch (mode) {
    case kManualSampleBG:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::corvale_select_bg(&A, r);
        cv::select_fg_histogram(p, w, h, R0, 0, 1.0f, 1.02f);
        break;
    case kManualSampleBGBasic:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::corvale_select_bg(&A, r);
        break;
    case kCleanBGNoise:
        for (cv::fixcoef* r : {R0, R1}) cv::jut_in(p, w, h, r), cv::remove_inconsistence(0, r);
        break;
    case kCleanFGNoise:
        for (cv::fixcoef* r : {R0, R2}) cv::dnt_out(p, w, h, r), cv::remove_inconsistence(2, r);
        break;
    case kMatteSponge:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::dnt_mid(p, w, h, r), cv::remove_inconsistence(1, r);
        break;
    case kSpillSponge:
        for (cv::fixcoef* r : {R0, R2}) cv::jut_out(p, w, h, r);
        break;
    case kMakeFGTransparent:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::jut_mid(p, w, h, r), cv::remove_inconsistence(1, r);
        break;
    case kRestoreDetail:
        for (cv::fixcoef* r : {R0, R1}) cv::dnt_in(p, w, h, r), cv::remove_inconsistence(0, r);
        break;
    case kSpillPlus:
        for (cv::fixcoef* r : {R0, R2}) cv::ldnt_out(A, r, 1.0f), cv::remove_inconsistence(2, r);
        break;
    case kSpillMinus:
        for (cv::fixcoef* r : {R0, R2}) cv::ljut_out(A, r, 1.0f);
        break;
    case kMattePlus:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::ldnt_mid(A, r, 1.0f), cv::remove_inconsistence(1, r);
        break;
    case kMatteMinus:
        for (cv::fixcoef* r : {R0, R1, R2}) cv::ljut_mid(A, r, 1.0f), cv::remove_inconsistence(1, r);
        break;
    case kDetailPlus:
        for (cv::fixcoef* r : {R0, R1}) cv::ldnt_in(A, r, 1.0f);
        break;
    case kDetailMinus:
        for (cv::fixcoef* r : {R0, R1}) cv::ljut_in(A, r, 1.0f), cv::remove_inconsistence(0, r);
        break;
    case kCustom:
        for (char const* id : {"custom.spill", "custom.transparency", "custom.detail"}) ctx.setValue(ID(id), Value(0.0f));
        cv::corvale_registtuneaxis(A, R0);
        break;
    default: break;  // "Preview Samples" and anything beyond change no record
    }
}

class CvOverlay : public Overlay {
public:
    void draw(OverlayContext const&, DrawContext const& canvas, UiDefinition::UpdateContext const& values) const override {
        if (values.getParam(kLockSample).toBool()) return;
        Pixel const red = canvas.getColor(DrawContext::ColorType(3), false);
        Pixel const blue = canvas.getColor(DrawContext::ColorType(6), false);
        Point2D const c = currentPoint_;
        auto const circle = [&] { canvas.drawEllipse({c.x - 4, c.y - 4}, {c.x + 4, c.y + 4}, DrawContext::Outline, nullptr); };
        if (gesture_ == kRectangle) {
            canvas.setColor(red);
            canvas.drawRect(dragRect_, DrawContext::Outline, nullptr);
        } else if (gesture_ == kStroke) {
            canvas.setColor(blue);
            if (!points_.empty())
                canvas.drawPrimitive(DrawContext::LineStrip, points_.data(), int(points_.size()), DrawContext::Outline,
                                     nullptr);
            canvas.setColor(red);
            circle();
        } else {
            canvas.setColor(red);
            if (shapeKey_ == 2) canvas.drawRect(Rect{c.x - 4, c.y - 4, c.x + 4, c.y + 4}, DrawContext::Outline, nullptr);
            if (shapeKey_ == 1) circle();
        }
        if (signKey_ != 0) {
            std::int32_t const mode = values.getParam(kSampleMode).toInt();
            if (mode == kMatteSponge || mode == kSpillSponge || mode == kRestoreDetail) {
                Point2D const q{c.x - 14, c.y - 14};
                if (signKey_ == 1) canvas.drawLine({q.x, q.y - 6}, {q.x, q.y + 6}, nullptr);
                canvas.drawLine({q.x - 6, q.y}, {q.x + 6, q.y}, nullptr);
            }
        }
    }

    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& e) override {
        currentPoint_ = e.position;
        if (inside(ctx, e.position) || !points_.empty() || shapeKey_ == 2) {
            updateModifiers(values, e.modifiers);
            return true;
        }
        shapeKey_ = signKey_ = 0;
        return false;
    }

    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& e) override {
        locked_ = values.getParam(kLockSample).toBool();
        if (locked_ || !inside(ctx, e.position)) return false;
        pressPoint_ = e.position;
        points_.clear();
        gesture_ = e.modifiers == 2 ? kRectangle : kStroke;
        mouseMove(ctx, values, e);
        return true;
    }

    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const&, MouseEvent const& e) override {
        // Kept on the image: clamped to its first and last pixels in image space, whichever way
        // the host's screen runs.
        Point2D const q = unproject(ctx, e.position);
        Point2D const p = project(ctx, Point2D{std::clamp(q.x, 0.0f, std::max(float(ctx.width) - 1, 0.0f)),
                                               std::clamp(q.y, 0.0f, std::max(float(ctx.height) - 1, 0.0f))});
        currentPoint_ = p;
        if (gesture_ == kRectangle) {
            dragRect_ = Rect{std::min(pressPoint_.x, p.x), std::min(pressPoint_.y, p.y), std::max(pressPoint_.x, p.x),
                             std::max(pressPoint_.y, p.y)};
            return true;
        }
        if (gesture_ == kStroke) {
            points_.push_back(p);
            return true;
        }
        return false;
    }

    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& e) override {
        if (gesture_ == kNone) return false;
        currentPoint_ = e.position;
        std::int32_t const sign = signKey_;
        sample(ctx, values, sign);
        points_.clear();
        gesture_ = kNone;
        signKey_ = 0;
        return true;
    }

    char const* modifierRefusal(std::uint32_t word) const override {
        if (word == 0 || word == 2) return nullptr;
        return "its gestures take control (a rectangle) or no modifier; the plus and minus variants are "
               "sampleMode's entries";
    }

    void enter() override {}
    void leave() override {
        float const far = std::numeric_limits<float>::max();
        currentPoint_ = Point2D{far, far};
    }

private:
    enum Gesture : std::int32_t { kNone, kStroke, kRectangle };

    // Whether a screen position lies on the image. The host's screen may run y up (the image's
    // rows then go down the screen), so the test is made in image space.
    static bool inside(OverlayContext const& ctx, Point2D p) {
        Point2D const q = unproject(ctx, p);
        return q.x >= 0 && q.y >= 0 && q.x < float(ctx.width) && q.y < float(ctx.height);
    }

    bool updateModifiers(UiDefinition::UpdateContext const& values, std::uint32_t m) {
        locked_ = values.getParam(kLockSample).toBool();
        if (locked_) return false;
        std::int32_t const sign = m == 1 ? 1 : m == 4 ? 2 : 0;
        std::int32_t const shape = m == 2 ? 2 : 1;
        if (sign == signKey_ && shape == shapeKey_) return false;
        signKey_ = sign, shapeKey_ = shape;
        return true;
    }

    // The samples of the gesture, or none when it misses the foreground.
    bool samplesOf(OverlayContext const& ctx, Image const& fg, std::vector<Pixel>& out, int& w, int& h) const {
        Box const dod = fg.dod;
        if (dod.isEmpty() || ctx.width <= 0 || ctx.height <= 0) return false;
        float const sx = float(fg.size.width) / float(ctx.width), sy = float(fg.size.height) / float(ctx.height);
        auto const toImage = [&](Point2D p) {
            Point2D const q = unproject(ctx, p);
            return Point2D{q.x * sx, q.y * sy};
        };
        auto const pixel = [&](int x, int y) {
            float const* f = fg.row<float>(std::clamp(y, dod.y0, dod.y1 - 1)) + 4 * (std::clamp(x, dod.x0, dod.x1 - 1) - dod.x0);
            return Pixel{f[0], f[1], f[2], f[3]};
        };
        if (gesture_ == kStroke) {
            if (points_.empty()) return false;
            for (Point2D const& point : points_) {
                Point2D const uv = toImage(point);
                float const fi = std::floor(uv.x), fj = std::floor(uv.y);
                int const i = int(fi), j = int(fj);
                float const fx = uv.x - fi, fy = uv.y - fj;
                Pixel const p00 = pixel(i, j), p10 = pixel(i + 1, j), p01 = pixel(i, j + 1), p11 = pixel(i + 1, j + 1);
                float const w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                out.push_back(Pixel{w00 * p00.r + w10 * p10.r + w01 * p01.r + w11 * p11.r,
                                    w00 * p00.g + w10 * p10.g + w01 * p01.g + w11 * p11.g,
                                    w00 * p00.b + w10 * p10.b + w01 * p01.b + w11 * p11.b,
                                    w00 * p00.a + w10 * p10.a + w01 * p01.a + w11 * p11.a});
            }
            w = int(out.size()), h = 1;
            return true;
        }
        Point2D const a = toImage({dragRect_.x0, dragRect_.y0}), b = toImage({dragRect_.x1, dragRect_.y1});
        // The pixels the rectangle touches: a drag along a row (or a column) is one pixel across.
        auto const span = [](float p, float q) {
            int const from = int(std::floor(std::min(p, q)));
            return std::pair{from, std::max(int(std::ceil(std::max(p, q))), from + 1)};
        };
        auto const [x0, x1] = span(a.x, b.x);
        auto const [y0, y1] = span(a.y, b.y);
        Box const box(x0, y0, x1, y1);
        if (box.isEmpty()) return false;
        Box const cut = box.intersect(dod);
        if (cut.isEmpty()) return false;
        for (int y = cut.y0; y < cut.y1; ++y)
            for (int x = cut.x0; x < cut.x1; ++x) out.push_back(pixel(x, y));
        w = cut.width(), h = cut.height();
        return true;
    }

    void sample(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, std::int32_t sign) const {
        auto const object = values.getInput(ID("foreground")).object();
        auto const* given = dynamic_cast<Image*>(object.get());
        if (!given) return;
        // Every format through the engine's conversion to float RGBA.
        CpuEngine engine;
        boost::intrusive_ptr<Image> const host = engine.download(boost::intrusive_ptr<Image>(const_cast<Image*>(given)));
        boost::intrusive_ptr<Image> const fg = engine.convert(host, Image::kFormat_Float, Image::kChannelMask_RGBA);
        std::vector<Pixel> S;
        int w = 0, h = 0;
        if (!samplesOf(ctx, *fg, S, w, h) || S.empty()) return;
        CorvaleKeyState s = readKeyState(values);
        boost::intrusive_ptr<cv::CorvaleSampleData> const list(new cv::CorvaleSampleData);
        list->samples = S;
        values.setValue(kCorvaleSamples, Value(boost::intrusive_ptr<CustomValueType>(list)));
        std::int32_t const mode = effectiveMode(s.sampleMode, sign);
        std::vector<cv::pixeli> P(S.size());
        for (std::size_t i = 0; i < S.size(); ++i)
            P[i] = cv::pixeli{keyerChannel(S[i].r), keyerChannel(S[i].g), keyerChannel(S[i].b), keyerChannel(S[i].a)};
        applyMode(mode, s, P, w, h, averagePixeli(S), values);
        writeKeyerData(s, values);
    }

    std::vector<Point2D> points_;
    Point2D pressPoint_{0, 0}, currentPoint_{0, 0};
    Rect dragRect_{};
    bool locked_ = true;
    std::int32_t gesture_ = kNone, shapeKey_ = 0, signKey_ = 0;
};

}  // namespace
}  // namespace corvale_overlay

Overlay* makeCorvaleOverlay() { return new corvale_overlay::CvOverlay; }

}  // namespace fxx
