#pragma once
// "glow" (ops/generator/glow.cpp) as its parents set it.
#include <cstdint>
#include <functional>
#include <optional>

#include "core/Export.h"
#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx::ops {

struct Glow {
    static constexpr char kName[] = "glow";
    // "blendMode", the positions of its menu ("Add", "Screen"); any value the menu does not hold
    // screens.
    enum class Blend : std::uint32_t { Add, Screen };
    struct Params {
        Blend blendMode = Blend::Screen;
        float brightness = 75;  // percent
        Point2D blur{20.0f, 20.0f};  // the "blur" child's units
        Pixel color{1, 1, 1, 1};
        float fromAlpha = 0;    // percent of the source taken from the input's alpha
        float underSource = 0;  // percent
        // The alpha rule's channel mask (Image::kChannelMask_*); none: RGBA, or RGB when the host
        // works in straight alpha.
        std::optional<std::uint32_t> channelMask{};
    };

    // A one-channel float matte for the input "matte" that the glow makes a row at a time where it
    // reads it, rather than a picture: the CPU glow of float RGBA pictures weighs each source row
    // by the matte's row as its blur reads the row, so that no pass writes the matte and none
    // reads it back; any other road first makes the picture the rows give. Its data box is the
    // matte's; it holds no pixels of its own.
    class FXX_EXPORT MatteRows final : public Image {
    public:
        // Pixels [x, x + n) of the matte's row y (within the data box) into `to`.
        using Row = std::function<void(int x, int y, int n, float* to)>;
        // The matte over `dod` of a frame of size `frame`.
        MatteRows(Size const& frame, Box const& dod, Row row);
        ~MatteRows() override;
        void row(int x, int y, int n, float* to) const { row_(x, y, n, to); }

    private:
        Row row_;
    };
};

}  // namespace fxx::ops
