#pragma once
// Stencils are the colour sources of the scanline renderer: for every covered pixel the renderer
// asks the stencil for a colour, and the coverage scales its alpha. A colour stencil gives one
// colour everywhere; the gradient stencils look colours up in their ramp (ZGradient) by a linear
// or radial parameter that spans the stencil's bounds.
//
// Positioning: buffer pixel (x, y) is taken as the point (x, y) (no half-pixel offset), mapped to
// path space by the pixel-to-path matrix (the renderer sets it to the inverse of its drawing
// matrix), and normalised to -0.5 .. 0.5 across the bounds. The gradient matrix then maps the
// normalised point to the gradient parameter; with the identity, a linear ramp runs from 0 at the
// left bound to 1 at the right, and a radial ramp from the centre of the bounds (0) to the ellipse
// inscribed in them (1), staying at the last colour outside it.
//
// GetPixel returns the colour at the current position and advances one pixel to the right; the
// running position is mutable state of a const stencil, so one stencil serves one renderer at a time.
#include <cstdint>
#include <memory>

#include "core/Geometry.h"
#include "ui/ZGradient.h"
#include "ui/ZMatrix.h"

namespace fxx {

class ZStencil {
public:
    ZStencil();
    ZStencil(ZStencil const&) = delete;
    ZStencil& operator=(ZStencil const&) = delete;
    virtual ~ZStencil();

    // A new stencil of the same kind with the same colour or stops (default bounds and matrices).
    virtual std::unique_ptr<ZStencil> Clone() const = 0;
    virtual bool IsUsable() const { return true; }
    // Called at the end of SetBounds.
    virtual void BoundsChanged() {}
    virtual void SetPosition(int x, int y) const = 0;
    virtual Pixel32 GetPixel() const = 0;
    virtual void SkipPixel() const {}
    // `count` colours by repeated GetPixel (nothing for a count below 1).
    virtual void GetRow(Pixel32* out, int count) const;
    virtual bool IsSolid() const = 0;
    // GetPixel widened to 16 bits per channel (each byte times 257): red in bits 0-15, green
    // 16-31, blue 32-47, alpha 48-63.
    virtual std::uint64_t GetPixel64() const;

    // The path-space rectangle the ramp spans.
    void SetBounds(float x0, float y0, float x1, float y1);

    ZMatrix& PixelToPath() { return pixelToPath_; }
    ZMatrix const& PixelToPath() const { return pixelToPath_; }
    ZMatrix& GradientMatrix() { return gradient_; }
    ZMatrix const& GradientMatrix() const { return gradient_; }
    float BoundsX0() const { return x0_; }
    float BoundsX1() const { return x1_; }
    float BoundsY0() const { return y0_; }
    float BoundsY1() const { return y1_; }

protected:
    // The normalised point of buffer pixel (x, y), each coordinate -0.5 .. 0.5 across the bounds
    // (0 across bounds without extent).
    void normalised(double x, double y, double& nx, double& ny) const;

    float x0_, x1_, y0_, y1_;
    ZMatrix pixelToPath_;
    ZMatrix gradient_;
};

class ZColorStencil : public ZStencil {
public:
    explicit ZColorStencil(Pixel32 color) : color_(color) {}
    std::unique_ptr<ZStencil> Clone() const override;
    void SetPosition(int, int) const override {}
    Pixel32 GetPixel() const override { return color_; }
    bool IsSolid() const override { return true; }
    Pixel32 Color() const { return color_; }

private:
    Pixel32 color_;
};

class ZLinearGradientStencil : public ZStencil, public ZGradient {
public:
    ZLinearGradientStencil() = default;
    std::unique_ptr<ZStencil> Clone() const override;
    void BoundsChanged() override { Prepare(); }
    void SetPosition(int x, int y) const override;
    Pixel32 GetPixel() const override;
    void SkipPixel() const override { t_ += dt_; }
    bool IsSolid() const override { return false; }

private:
    double parameter(double x, double y) const;
    mutable double t_ = 0, dt_ = 0;
};

class ZRadialGradientStencil : public ZStencil, public ZGradient {
public:
    ZRadialGradientStencil() = default;
    std::unique_ptr<ZStencil> Clone() const override;
    void BoundsChanged() override { Prepare(); }
    void SetPosition(int x, int y) const override;
    Pixel32 GetPixel() const override;
    void SkipPixel() const override { u_ += du_, v_ += dv_; }
    bool IsSolid() const override { return false; }

private:
    void parameters(double x, double y, double& u, double& v) const;
    mutable double u_ = 0, v_ = 0, du_ = 0, dv_ = 0;
};

// floor(sqrt(v)) for any 32-bit value.
std::uint32_t isqrt32(std::uint32_t v) noexcept;

}  // namespace fxx
