// "alphaToColor": a layer of one colour shaped by its input's alpha: every pixel is the colour with
// its alpha times the input's alpha there (a matte's value; 0 outside the input's data box). The
// colour channels are the colour's everywhere; nothing is clamped, premultiplied or straightened.
//
// The output is a straight RGBA image of the input's size and format over the request itself (the
// input's data box when the request is unbounded), so it reaches beyond the input where asked.
// Engines: the CPU rows (one pass over the output for a float picture or matte) and the kernel
// "image.alphaToColor" agree exactly.
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/alphaToColor.h"

namespace fxx::op_alphaToColor {
namespace {

using Params = ops::AlphaToColor::Params;

class AlphaToColorOperator : public kit::Filter<AlphaToColorOperator, Params> {
public:
    static constexpr auto& kName = ops::AlphaToColor::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
    }

    void cpu(kit::Frame<Params> const& f) const {
        Pixel const c = f.p.color;
        Box const inside = f.box.intersect(f.src->dod);
        if (float4Rows(*f.out, f.box) && float4Rows(*f.src, inside) + floatMatteRows(*f.src, inside) == 1)
            return rows(c, *f.src, *f.out, f.box, inside);
        // Outside the input the alpha is 0; inside it the input's alpha weighs the colour's.
        fill(*f.out, f.box, Pixel{c.r, c.g, c.b, 0.0f});
        kit::mapPixels(kName, *f.src, *f.out, f.box.intersect(f.src->dod),
                       [c](Pixel p) { return Pixel{c.r, c.g, c.b, c.a * p.a}; });
    }

    // A float host image of the mask (RGBA, or alpha alone) whose data box holds the box.
    static bool float4Rows(Image const& image, Box const& box) { return floatRows(image, box, Image::kChannelMask_RGBA); }
    static bool floatMatteRows(Image const& image, Box const& box) { return floatRows(image, box, Image::kChannelMask_A); }
    static bool floatRows(Image const& image, Box const& box, Image::ChannelMask mask) {
        return !box.isEmpty() && image.type == Image::kType_Host && image.format == Image::kFormat_Float &&
               image.channelMask == mask && image.dod.contains(box);
    }

    // The same pixels in one pass over the output's rows (a float RGBA output over the box, a
    // float RGBA picture or one-channel matte over `inside`): the colour, its alpha times the
    // input's alpha inside the input and 0 outside it.
    static void rows(Pixel const& c, Image const& src, Image& out, Box const& box, Box const& inside) {
        int const channels = src.channelMask == Image::kChannelMask_A ? 1 : 4;
        int const alpha = channels - 1;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = out.row<float>(y) + std::ptrdiff_t(box.x0 - out.dod.x0) * 4;
            bool const within = y >= inside.y0 && y < inside.y1;
            int const x0 = within ? inside.x0 : box.x1, x1 = within ? inside.x1 : box.x1;
            float const* s = within ? src.row<float const>(y) + std::ptrdiff_t(x0 - src.dod.x0) * channels : nullptr;
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                o[0] = c.r, o[1] = c.g, o[2] = c.b;
                if (x >= x0 && x < x1) {
                    o[3] = c.a * s[alpha];
                    s += channels;
                } else {
                    o[3] = 0.0f;
                }
            }
        });
    }

    void ocl(kit::Frame<Params> const& f) const {
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.alphaToColor")).args(*f.src, *f.out, f.p.color).execute(f.box);
    }
};

kit::Registration<AlphaToColorOperator> const registration("Alpha to Color", caps::kBlock);

}  // namespace
}  // namespace fxx::op_alphaToColor
