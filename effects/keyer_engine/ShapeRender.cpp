// The shape rasteriser: each shape of a render list filled with anti-aliasing into a one-channel
// mask, blurred, and composited into the caller's image by the shape's mode.
#include <agg_basics.h>
#include <agg_renderer_base.h>
// The blur header uses the base renderer without including it.
#include <agg_blur.h>
#include <agg_bounding_rect.h>
#include <agg_curves.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_p.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "effects/keyer_engine/CorvaleShapes.h"

namespace fxx::corvale {

namespace {

// Frame coordinates beyond this many pixels are pulled in. The rasteriser keeps coordinates in
// 24.8 fixed point and its clipper subtracts one from another (and from the clip box's sides) in
// an int, so every coordinate and every frame side stays within 2^21 pixels: a difference is then
// at most 2^30. Nothing that far out can cover a pixel of a frame it renders anyway.
constexpr double kCoordLimit = 1 << 21;

double saneCoord(double v) {
    if (!(v == v)) return 0.0;
    return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// A frame the rasteriser can work on: sides of 0 to 2^21 pixels and a pixel count within an int.
bool frameSize(RenderList const* list, int& W, int& H) {
    double const w = list->width, h = list->height;
    if (!(w >= 0.0) || !(h >= 0.0) || w > kCoordLimit || h > kCoordLimit) return false;
    W = int(w);
    H = int(h);
    return int64_t(W) * int64_t(H) <= int64_t(std::numeric_limits<int>::max());
}

template <class PixFmtOut, class Gray, class PixFmtMask, class T>
class ShapeVisitorImpl final : public ShapeVisitor {
public:
    ShapeVisitorImpl(RenderList* list, T* out, int W, int H, int channels, T maxValue)
        : list_(list), scaleX_(list->width), scaleY_(list->height), W_(W), H_(H), out_(out), channels_(channels),
          M_(maxValue) {
        mask_.reset(new T[size_t(W) * size_t(H) + 1]);
        maskBuffer_.attach(reinterpret_cast<unsigned char*>(mask_.get()), unsigned(W), unsigned(H),
                           int(W * int(sizeof(T))));
        maskFormat_ = std::make_unique<PixFmtMask>(maskBuffer_);
        renderer_ = std::make_unique<agg::renderer_base<PixFmtMask>>(*maskFormat_);
        renderer_->clip_box(0, 0, W - 1, H - 1);
        rasterizer_.filling_rule(agg::fill_non_zero);
        rasterizer_.auto_close(true);
    }

    void beginShape() override {
        path_.remove_all();
        path_.rewind(0);
        vertices_ = 0;
        inverted_ = false;
        alpha_ = 1.0f;
    }

    void lineTo(double x, double y) override {
        x = saneCoord(x * scaleX_);
        y = saneCoord(y * scaleY_);
        if (vertices_ == 0)
            path_.move_to(x, y);
        else
            path_.line_to(x, y);
        ++vertices_;
    }

    void curveTo(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) override {
        agg::curve4_div curve(saneCoord(x1 * scaleX_), saneCoord(y1 * scaleY_), saneCoord(x2 * scaleX_),
                              saneCoord(y2 * scaleY_), saneCoord(x3 * scaleX_), saneCoord(y3 * scaleY_),
                              saneCoord(x4 * scaleX_), saneCoord(y4 * scaleY_));
        path_.join_path(curve);
        ++vertices_;
    }

    void setShapeInverted() override { inverted_ = true; }
    void setShapeAlpha(float alpha) override { alpha_ = alpha; }

    void endShape(int r, int mode) override {
        double lx = 0, ly = 0;
        if (path_.total_vertices() > 0 && agg::is_vertex(path_.last_vertex(&lx, &ly))) path_.close_polygon();
        if (inverted_) {
            path_.move_to(0, 0);
            path_.line_to(W_, 0);
            path_.line_to(W_, H_);
            path_.line_to(0, H_);
            path_.close_polygon();
        }
        size_t const count = size_t(W_) * size_t(H_);
        std::fill(mask_.get(), mask_.get() + count, T(0));
        // Opacity from an alpha taken into 0..1: a value outside would wrap in the colour type.
        float const a = alpha_ > 0.0f ? (alpha_ < 1.0f ? alpha_ : 1.0f) : 0.0f;
        Gray colour(M_, T(double(a) * double(M_) + 0.5));
        if (W_ > 0 && H_ > 0) {
            rasterizer_.reset();
            rasterizer_.gamma(agg::gamma_none());
            // Clipped to the frame: coverage inside it is the same, and an outline reaching far
            // outside costs no cells there.
            rasterizer_.clip_box(0, 0, W_, H_);
            rasterizer_.add_path(path_, 0);
            agg::render_scanlines_aa_solid(rasterizer_, scanline_, *renderer_, colour);
        }
        double ex1 = 1, ey1 = 1, ex2 = 0, ey2 = 0;
        if (!agg::bounding_rect_single(path_, 0, &ex1, &ey1, &ex2, &ey2)) ex1 = ey1 = 1, ex2 = ey2 = 0;
        // Box arithmetic in 64 bits: the radius comes from an unchecked float.
        int64_t const rr = r;
        int64_t x1 = std::max<int64_t>(int64_t(ex1) - rr, 0), y1 = std::max<int64_t>(int64_t(ey1) - rr, 0);
        int64_t x2 = int64_t(ex2) + rr, y2 = int64_t(ey2) + rr;
        if (x2 >= W_) x2 = W_ - 1;
        if (y2 >= H_) y2 = H_ - 1;
        auto fit = [](int64_t v) {
            return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        int const box[4] = {fit(x1), fit(y1), fit(x2), fit(y2)};
        int* lb = list_->box;
        if (lb[0] > lb[2] || lb[1] > lb[3]) {
            std::copy(box, box + 4, lb);
        } else {
            lb[0] = std::min(lb[0], box[0]);
            lb[1] = std::min(lb[1], box[1]);
            lb[2] = std::max(lb[2], box[2]);
            lb[3] = std::max(lb[3], box[3]);
        }
        if (r >= 1 && W_ > 0 && H_ > 0) {
            // A radius past the frame's longer side blurs as that side does.
            unsigned const radius = unsigned(std::min<int64_t>(r, std::max(W_, H_)));
            blur_.blur(*maskFormat_, radius);
        }
        composite(box, mode);
        ++finished_;
    }

private:
    void composite(int const* box, int mode) {
        if (box[2] < box[0] || box[3] < box[1]) return;
        bool const copy = finished_ == 0;
        for (int y = box[1]; y <= box[3]; ++y) {
            T const* m = mask_.get() + size_t(y) * size_t(W_);
            T* o = out_ + size_t(y) * size_t(W_) * size_t(channels_);
            for (int x = box[0]; x <= box[2]; ++x) {
                unsigned const mv = m[x];
                T* px = o + size_t(x) * size_t(channels_);
                for (int c = 0; c < channels_; ++c) {
                    unsigned const ov = px[c];
                    unsigned v;
                    if (copy)
                        v = mv;
                    else if (mode == 1)
                        v = ov > mv ? ov - mv : 0;
                    else if (mode == 2)
                        v = std::min(ov, mv);
                    else if (mode == 3)
                        v = std::max(ov, mv);
                    else
                        v = std::min<unsigned>(ov + mv, M_);
                    px[c] = T(v);
                }
            }
        }
    }

    agg::stack_blur<Gray, agg::stack_blur_calc_gray<agg::int64u>> blur_;
    agg::path_storage path_;
    agg::rasterizer_scanline_aa<> rasterizer_;
    agg::scanline_p8 scanline_;
    RenderList* list_;
    int vertices_ = 0;
    int finished_ = 0;
    bool inverted_ = false;
    float alpha_ = 1.0f;
    double scaleX_, scaleY_;
    int W_, H_;
    std::unique_ptr<T[]> mask_;
    agg::row_accessor<unsigned char> maskBuffer_;
    T* out_;
    std::unique_ptr<PixFmtMask> maskFormat_;
    std::unique_ptr<agg::renderer_base<PixFmtMask>> renderer_;
    int channels_;
    T M_;
};

// AGG's gray blender at 16 bits, with its products formed in unsigned and 64-bit arithmetic: the
// library's own multiplies 16-bit values in an int, which overflows for most opacities.
struct BlenderGray16 {
    using color_type = agg::gray16;
    using value_type = color_type::value_type;
    using calc_type = color_type::calc_type;
    using long_type = color_type::long_type;

    static value_type multiply(uint32_t a, uint32_t b) {
        uint32_t const t = a * b + 0x8000u;
        return value_type(((t >> 16) + t) >> 16);
    }
    static void blend_pix(value_type* p, value_type cv, value_type alpha, agg::cover_type cover) {
        blend_pix(p, cv, multiply(alpha, uint32_t(cover) << 8 | cover));
    }
    static void blend_pix(value_type* p, value_type cv, value_type alpha) {
        int64_t const t = (int64_t(cv) - int64_t(*p)) * alpha + 0x8000 - int64_t(*p > cv);
        *p = value_type(int64_t(*p) + (((t >> 16) + t) >> 16));
    }
};

using Mask16 = agg::pixfmt_alpha_blend_gray<BlenderGray16, agg::row_accessor<unsigned char>, 1u, 0u>;
using Mask8 = agg::pixfmt_alpha_blend_gray<agg::blender_gray<agg::gray8>, agg::row_accessor<unsigned char>, 1u, 0u>;
using OutA16 = Mask16;
using OutA8 = Mask8;
using OutRGB16 = agg::pixfmt_alpha_blend_rgb<agg::blender_rgb<agg::rgba16, agg::order_rgb>, agg::row_accessor<unsigned char>, 3>;
using OutRGBA16 = agg::pixfmt_alpha_blend_rgba<agg::blender_rgba<agg::rgba16, agg::order_rgba>, agg::row_accessor<unsigned char>>;
using OutRGB8 = agg::pixfmt_alpha_blend_rgb<agg::blender_rgb<agg::rgba8, agg::order_rgb>, agg::row_accessor<unsigned char>, 3>;
using OutRGBA8 = agg::pixfmt_alpha_blend_rgba<agg::blender_rgba<agg::rgba8, agg::order_rgba>, agg::row_accessor<unsigned char>>;

template <class PixFmtOut, class Gray, class PixFmtMask, class T>
void renderList(RenderList* list, T* out, int channels, T maxValue) {
    if (!list || !out) return;
    int W = 0, H = 0;
    if (!frameSize(list, W, H)) return;
    try {
        ShapeVisitorImpl<PixFmtOut, Gray, PixFmtMask, T> visitor(list, out, W, H, channels, maxValue);
        for (Shape* s : list->shapes) {
            double const rd = double(s->blurRadius) * list->width * 0.1 + 0.5;
            int const r = rd == rd ? int(std::clamp(rd, -2147483648.0, 2147483647.0)) : 0;
            visitor.beginShape();
            visitShape(s, &visitor);
            if (s->inverted) visitor.setShapeInverted();
            visitor.setShapeAlpha(s->alpha);
            visitor.endShape(r, s->compMode);
        }
    } catch (std::bad_alloc const&) {
        // The shapes finished before the failure keep their effect; the visitor releases its mask.
    }
}

}  // namespace

extern "C" {

RenderList* render_begin(double width, double height) {
    auto* list = new (std::nothrow) RenderList;
    if (list) {
        list->width = width;
        list->height = height;
    }
    return list;
}

void render_addShape(RenderList* list, Shape* s) {
    if (!list || !s) return;
    try {
        list->shapes.push_back(s);
    } catch (std::bad_alloc const&) {
    }
}

void getBoundingBox(RenderList const* list, int* box) {
    if (!list || !box) return;
    std::copy(list->box, list->box + 4, box);
}

void render_finish(RenderList* list) { delete list; }

void render_A16(RenderList* list, unsigned short* out) {
    renderList<OutA16, agg::gray16, Mask16, unsigned short>(list, out, 1, 65535);
}
void render_RGB16(RenderList* list, unsigned short* out) {
    renderList<OutRGB16, agg::gray16, Mask16, unsigned short>(list, out, 3, 65535);
}
void render_RGBA16(RenderList* list, unsigned short* out) {
    renderList<OutRGBA16, agg::gray16, Mask16, unsigned short>(list, out, 4, 65535);
}
void render_A8(RenderList* list, unsigned char* out) {
    renderList<OutA8, agg::gray8, Mask8, unsigned char>(list, out, 1, 255);
}
void render_RGB8(RenderList* list, unsigned char* out) {
    renderList<OutRGB8, agg::gray8, Mask8, unsigned char>(list, out, 3, 255);
}
void render_RGBA8(RenderList* list, unsigned char* out) {
    renderList<OutRGBA8, agg::gray8, Mask8, unsigned char>(list, out, 4, 255);
}

}  // extern "C"

}  // namespace fxx::corvale
