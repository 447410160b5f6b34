#pragma once
// Real mode of our learning library: OpenCV's frontal-face cascade on a synthetic face (no
// photograph is shipped with the tests): a light oval with two dark eyes, eyebrows, a nose shadow
// and a mouth on a mid-grey ground. What the tests check is the plumbing, not the cascade's
// quality.
#include <optional>

#include "image/Image.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

// The ground with the face centred on `face` (pixels), or the ground alone.
inline ImagePtr syntheticFrame(Size frame, std::optional<Point2D> face) {
    ImagePtr p(new Image(Image::Descriptor{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                           Box(0, 0, frame.width, frame.height)}));
    double const cx = face ? face->x : 0, cy = face ? face->y : 0, rx = 60, ry = 78;
    auto dark = [](double x, double y, double ex, double ey, double ax, double ay) {
        double const dx = (x - ex) / ax, dy = (y - ey) / ay;
        return dx * dx + dy * dy <= 1.0;
    };
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double v = 0.45;
            if (face) {
                if (dark(x, y, cx, cy, rx, ry)) v = 0.85;
                if (dark(x, y, cx - 24, cy - 18, 11, 6) || dark(x, y, cx + 24, cy - 18, 11, 6)) v = 0.1;
                if (dark(x, y, cx - 24, cy - 34, 16, 3) || dark(x, y, cx + 24, cy - 34, 16, 3)) v = 0.25;
                if (dark(x, y, cx, cy + 6, 6, 14)) v = 0.6;
                if (dark(x, y, cx, cy + 38, 22, 5)) v = 0.2;
            }
            float* q = p->row<float>(y) + std::ptrdiff_t(x) * 4;
            q[0] = q[1] = q[2] = float(v);
            q[3] = 1;
        }
    return p;
}

// The face at the frame's centre.
inline ImagePtr syntheticFace(Size frame) {
    return syntheticFrame(frame, Point2D{float(frame.width) / 2, float(frame.height) / 2});
}

}  // namespace fxx::test
