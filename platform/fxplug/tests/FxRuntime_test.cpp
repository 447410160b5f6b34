/*
 * Exercises the plug-in runtime: objects made by class name, messages sent by selector name,
 * process arguments, 4x4 matrices, and an image tile's transform with its inverse. The runtime
 * tests depend on a class registered during static initialization, and reach its state by casting
 * the returned base pointer. The matrix and tile tests need no registered class.
 */
#include "platform/fxplug/FxRuntime.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fxx::FxRuntime_test {

namespace {

class Counter : public FxObject {
public:
    explicit Counter(std::shared_ptr<FxAPIManager> api) : api(std::move(api)) {
        // The handler captures this, so it counts on this very object and must not run after the
        // object is gone.
        addSelector("doButton01", [this] { ++presses; });
    }
    std::shared_ptr<FxAPIManager> api;
    int presses = 0;
};

class NoAPIs : public FxAPIManager {
public:
    FxAPIObject* apiForProtocolNamed(std::string_view) override { return nullptr; }
};

// Constructing this constant does the registering, so it sits at namespace scope, ahead of the
// test bodies. The factory passes the manager through even when null, which the selector test
// relies on.
FxClassRegistration const counterClass("SLX_counter", [](std::shared_ptr<FxAPIManager> const& api) {
    return std::make_shared<Counter>(api);
});

}  // namespace

TEST(FxRuntime, ClassesAreMadeByNameWithTheirAPIManager) {
    auto api = std::make_shared<NoAPIs>();
    std::shared_ptr<FxObject> object = FxRuntime::instantiate("SLX_counter", api);
    ASSERT_TRUE(object);
    auto* counter = dynamic_cast<Counter*>(object.get());
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->api, api);
    EXPECT_FALSE(FxRuntime::instantiate("SLX_Counter", api));  // names are case-sensitive
    // A taken name must be refused, and so must an empty one. These factories return null, so if
    // this one displaced the first, later lookups of the name would yield no object.
    EXPECT_FALSE(FxRuntime::registerClass("SLX_counter", [](auto const&) { return std::shared_ptr<FxObject>(); }));
    EXPECT_FALSE(FxRuntime::registerClass("", [](auto const&) { return std::shared_ptr<FxObject>(); }));
    auto names = FxRuntime::classNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "SLX_counter"), names.end());
    // The manager answers null for every protocol, and the typed lookup has to hand that on as a
    // plain null pointer.
    EXPECT_EQ(api->apiForProtocol<FxTimingAPI_v4>(), nullptr);
}

TEST(FxRuntime, SelectorsAreMessagesByName) {
    auto object = FxRuntime::instantiate("SLX_counter", nullptr);
    auto* counter = dynamic_cast<Counter*>(object.get());
    ASSERT_TRUE(counter);
    EXPECT_TRUE(object->respondsToSelector("doButton01"));
    EXPECT_FALSE(object->respondsToSelector("doButton02"));
    EXPECT_TRUE(object->performSelector("doButton01"));
    EXPECT_FALSE(object->performSelector("doButton02"));
    // Exactly one press: the unknown selector reported false without running the registered
    // handler.
    EXPECT_EQ(counter->presses, 1);
}

TEST(FxRuntime, ProcessArgumentsStartWithTheProgram) {
    auto arguments = FxRuntime::processArguments();
    ASSERT_FALSE(arguments.empty());
    // Matched as a substring, because the program's path may carry directories in front of the
    // name.
    EXPECT_NE(arguments[0].find("fxx_platform_fxplug_tests"), std::string::npos);
}

TEST(FxMatrix44, TransformsInvertsAndTransposes) {
    // The right-hand factor applies first: (1, 1) scales to (2, 0.5), then moves to (12, -3.5).
    FxMatrix44 m = FxMatrix44::translation(10, -4) * FxMatrix44::scale(2, 0.5);
    struct Case {
        FxPoint2D in, out;
    } const cases[] = {{{0, 0}, {10, -4}}, {{1, 1}, {12, -3.5}}, {{-3, 8}, {4, 0}}};
    for (Case const& c : cases) {
        EXPECT_EQ(m.transform2DPoint(c.in), c.out);
        auto inverse = m.inverse();
        ASSERT_TRUE(inverse);
        FxPoint2D back = inverse->transform2DPoint(c.out);
        EXPECT_NEAR(back.x, c.in.x, 1e-12);
        EXPECT_NEAR(back.y, c.in.y, 1e-12);
    }
    // A zero scale flattens x, so the matrix is singular and the inverse comes back empty.
    EXPECT_FALSE(FxMatrix44::scale(0, 1).inverse());
    FxMatrix44 t = m;
    t.transpose();
    // The translation stood at (0, 3) and (1, 3); transposing moves it to (3, 0) and (3, 1).
    EXPECT_EQ(t.at(3, 0), 10);
    EXPECT_EQ(t.at(3, 1), -4);
    EXPECT_EQ(t.at(0, 3), 0);
    t.transpose();
    EXPECT_TRUE(t == m);
    // A projective row divides by w.
    FxMatrix44::Data d = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}};
    // The point enters with w = 1 and leaves with w = 2, so (4, 6) is halved to (2, 3).
    EXPECT_EQ(FxMatrix44(d).transform2DPoint({4, 6}), (FxPoint2D{2, 3}));
}

TEST(FxImageTile, PixelTransformCarriesItsInverse) {
    FxImageTile tile;
    EXPECT_FALSE(tile.pixelTransform());
    tile.setPixelTransform(FxMatrix44::scale(0.5, 0.25));
    ASSERT_TRUE(tile.inversePixelTransform());
    EXPECT_EQ(tile.inversePixelTransform()->transform2DPoint({1, 1}), (FxPoint2D{2, 4}));
    // Clearing the transform has to clear the inverse as well, or a stale one would outlive it.
    tile.setPixelTransform(std::nullopt);
    EXPECT_FALSE(tile.inversePixelTransform());
    // An effect that does not schedule its inputs gets its own input at the render time.
    struct Minimal : FxTileableEffect {
        bool properties(fxx::platform::Dictionary*, FxError*) override { return true; }
        bool addParametersWithError(FxError*) override { return true; }
        bool parameterChanged(std::uint32_t, CMTime, FxError*) override { return true; }
        bool pluginState(fxx::platform::Bytes*, CMTime, FxQuality, FxError*) override { return true; }
        bool destinationImageRect(FxRect*, std::vector<FxImageTile> const&, FxImageTile const&,
                                  fxx::platform::Bytes const&, CMTime, FxError*) override { return true; }
        bool sourceTileRect(FxRect*, std::uint32_t, std::vector<FxImageTile> const&, FxRect, FxImageTile const&,
                            fxx::platform::Bytes const&, CMTime, FxError*) override { return true; }
        bool renderDestinationImage(FxImageTile const&, std::vector<FxImageTile> const&, fxx::platform::Bytes const&,
                                    CMTime, FxError*) override { return true; }
    } minimal;
    std::vector<FxImageTileRequest> requests;
    // Minimal does not override scheduleInputs, so this runs the inherited version, which must
    // succeed even with a null error pointer.
    ASSERT_TRUE(minimal.scheduleInputs(&requests, {}, CMTimeMake(7, 24), nullptr));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].source(), kFxImageTileRequestSource_EffectInput);
    EXPECT_EQ(CMTimeCompare(requests[0].time(), CMTimeMake(7, 24)), 0);
}

}  // namespace fxx::FxRuntime_test
