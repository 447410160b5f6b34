// "composite" reads its layers as given through kit::mapLayers, so a parent may hand it a
// straightened view of a premultiplied picture (kit::StraightSource): the same bits as the
// straightened picture, and what it hands on is that picture, never the view.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "framework/Composite.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::compositeViews_test {
namespace {

using test::ImagePtr;

// A parent laying its source over the source straightened by "composite" (its layers read as
// given): the background as a view, or ("picture") as the straightened picture.
struct LayerParams {
    bool picture = false;
    float amount = 60;
};
class LayerParent : public kit::Composite<LayerParent, LayerParams> {
public:
    static constexpr char kName[] = "alphaReadLayerParent";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<LayerParams> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("picture", ParamDef::boolean(false), &LayerParams::picture),
        kit::param("amount", ParamDef(60.0, 0.0, 100.0), &LayerParams::amount),
    };
    bool init(Operator::InitContext& ctx) override {
        child_.init(ID("composite"), ctx.host());
        return Composite::init(ctx);
    }
    void render(kit::Scene<LayerParams> const& s) const {
        kit::StraightSource source(s.engine, s.src);
        kit::Pass pass(child_, &s.in, ValueMap{{ID("amount"), Value(s.p.amount)}});
        pass.input(ID("foreground"), s.src)
            .input(ID("background"), s.p.picture ? source.picture() : source.forChild(pass.op().get()))
            .run(s.ctx);
    }

private:
    OpAdapter child_;
};
kit::Registration<LayerParent> const r9("Alpha Read Layer Parent", caps::kBlock);

Size const kSize{23, 7};

// A premultiplied picture with the edges of the alpha arithmetic: alpha 0, below 0.0001, NaN.
ImagePtr picture() {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, kSize.width, kSize.height),
                                              Image::ALPHA_PREMULT)));
    test::fillPattern(*image, 43);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const edges[][4] = {{0.2f, 0.1f, 0.3f, 0.0f}, {0.2f, 0.1f, 0.3f, 0.00005f}, {0.2f, 0.1f, 0.3f, nan}, {0.9f, 1.5f, -0.2f, 0.5f}};
    int i = 0;
    for (auto const& e : edges) {
        for (int c = 0; c < 4; ++c) test::setComponent(*image, i, 2, c, e[c]);
        i += 5;
    }
    return image;
}

void expectSameBits(Image const& a, Image const& b, char const* what) {
    ASSERT_EQ(a.alphaType, b.alphaType) << what;
    ASSERT_EQ(a.dod, b.dod) << what;
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        ASSERT_EQ(std::memcmp(a.pixel(a.dod.x0, y), b.pixel(b.dod.x0, y), std::size_t(a.dod.width()) * 16), 0) << what << " row " << y;
}

// Two layers read as given: a straightened view as the background gives what the straightened
// picture gives; at amount 0 the background handed on is that picture, not the view.
TEST(AlphaAsRead, ALayerReadAsAStraightenedViewEqualsThePicture) {
    ImagePtr const input = picture();
    auto layered = [&](bool asPicture, float amount) {
        test::Harness h("alphaReadLayerParent");
        h.input("input", input).param("picture", Value(asPicture)).param("amount", Value(amount));
        return h.eval(test::Request::whole(kSize), *test::cpuEngine());
    };
    test::Result const view = layered(false, 60), whole = layered(true, 60);
    ASSERT_TRUE(view.image && whole.image);
    expectSameBits(*view.image, *whole.image, "composite");
    test::Result const handed = layered(false, 0);
    ASSERT_TRUE(handed.image);
    EXPECT_EQ(dynamic_cast<kit::StraightView const*>(handed.image.get()), nullptr);
    expectSameBits(*handed.image, *test::cpuEngine()->straighten(input), "handed on");
}

}  // namespace
}  // namespace fxx::compositeViews_test
