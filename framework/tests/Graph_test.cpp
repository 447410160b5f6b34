/*
 * Tests an operator graph from single pipes up to a tiled renderer, using operators whose pixels
 * can be worked out by hand. Ports and pipes come first, then nodes, which turn what an operator
 * declares in init into ports, parameters and groups. A Processor then pulls a generated ramp
 * through a multiplying filter: prepare settles the domain, and process gives an image only after
 * it. The renderer tests need no graph, since a recording subclass notes the boxes it is handed
 * and makes no pixels.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/Config.h"
#include "core/Exception.h"
#include "image/CpuEngine.h"
#include "framework/Graph.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/TempDir.h"

namespace fxx::Graph_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The settings store of this program lives in a private folder.
bool const privateFolders = test::privateUserFolders();

// A generator: pixel (x, y) is (x, y, level, 1) over its domain.
class Ramp : public Operator {
public:
    explicit Ramp(Box dod) : dod(dod) {}
    bool init(InitContext& ctx) override {
        ctx.addOutput(ID("output"), PortDef::rgba());
        ctx.beginGroup(ID("look"), String("Look"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("level"), ParamDef(0.5f));
        ctx.endGroup();
        return true;
    }
    // Reports the whole domain and leaves clipping to the request to the caller. An empty domain
    // returns false.
    bool prepare(ID const&, InputContext const&, OutputContext& out) const override {
        out.dod = dod;
        out.channelMask = Image::kChannelMask_RGBA;
        out.format = Image::kFormat_Float;
        return !out.dod.isEmpty();
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        ++evaluations;
        float const level = in.getParam(ID("level")).toFloat();
        // The region asked for may reach outside the domain, so the image covers the overlap
        // alone: (0, 0, 100, 100) against (50, 50, 200, 200) gives (50, 50, 100, 100).
        Box const box = ctx.output.roi.intersect(dod);
        ctx.image = ctx.output.engine->create(
            test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box), Image::kType_Host);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                // Coordinates go in unscaled, so a test can recompute a pixel from its position:
                // with level 0.25, pixel (61, 73) holds (61, 73, 0.25, 1).
                float const v[4] = {float(x), float(y), level, 1.0f};
                for (int c = 0; c < 4; ++c) test::setComponent(*ctx.image, x, y, c, v[c]);
            }
        return true;
    }
    Box dod;
    mutable int evaluations = 0;
};

// A filter multiplying its input by "gain"; declares a child's port when asked.
class Gain : public Operator {
public:
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("input"), PortDef::rgba());
        ctx.addOutput(ID("output"), PortDef::rgba());
        // The order of these calls decides the nesting: "gain" lands in "inner" within "outer",
        // "allowResizing_" comes after "inner" has ended and so belongs to "outer", and "free"
        // follows both and has no group.
        ctx.beginGroup(ID("outer"), String("Outer"), InitContext::kGroup_Open);
        ctx.beginGroup(ID("inner"), String("Inner"), InitContext::kGroup_Collapsed);
        ctx.addParameter(ID("gain"), ParamDef(2.0f));
        ctx.endGroup();
        ctx.addParameter(ID("allowResizing_"), ParamDef(false));
        ctx.endGroup();
        ctx.addParameter(ID("free"), ParamDef(std::int32_t(1)));
        // Takes the place of the declared default 1, so the node's parameter starts at 7.
        ctx.setValue(ID("free"), Value(std::int32_t(7)));
        // No parameter of this name is declared, and setting a value must not create one.
        ctx.setValue(ID("missing"), Value(std::int32_t(7)));
        return true;
    }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        // The upstream operator fills in the output context first. The domain is tested after
        // that, so an input that supplies none makes prepare fail.
        in.prepare(ID("input"), out);
        // Kept so that a test can see whether the "allowResizing_" parameter reached the operator
        // through its input context.
        resizing = in.outputDodResizingEnabled();
        return !out.dod.isEmpty();
    }
    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        // The input's image arrives in ctx.image, the same place the result is returned in, so
        // that pointer may be replaced only after the loop has read the pixels.
        in.eval(ID("input"), ctx);
        if (!ctx.image) return false;
        float const gain = in.getParam(ID("gain")).toFloat();
        ImagePtr out = ctx.output.engine->create(ctx.image->descriptor(), Image::kType_Host);
        // Alpha is scaled like the colours, so the ramp's alpha of 1 comes out equal to the gain.
        for (int y = out->dod.y0; y < out->dod.y1; ++y)
            for (int x = out->dod.x0; x < out->dod.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    test::setComponent(*out, x, y, c, test::component<float>(*ctx.image, x, y, c) * gain);
        ctx.image = out;
        return true;
    }
    mutable bool resizing = false;
};

// An operator with one child. It declares ports on the child's behalf by putting the child's id
// before the dot, and one port whose prefix matches no child.
class Wrapper : public Operator {
public:
    // The id is what "blur.input" is matched against, so it has to be set before a node is built
    // around the wrapper.
    Wrapper() { addChild(new Gain); children.back()->id = ID("blur"); }
    bool init(InitContext& ctx) override {
        ctx.addInput(ID("blur.input"), PortDef::rgba());
        ctx.addInput(ID("nobody.input"), PortDef::rgba());
        ctx.addInput(ID("input"), PortDef::rgba());
        ctx.addOutput(ID("output"), PortDef::rgba());
        // Both ends are inputs: the wrapper hands what it receives on to its child.
        ctx.connect(ID("input"), ID("blur.input"));
        return true;
    }
};

// An input takes one incoming pipe. Connecting p to r therefore removes the pipe from q, and it
// has to vanish from the lists of both ports.
TEST(Port, ConnectingReplacesTheIncomingPipe) {
    boost::intrusive_ptr<Port> p(new Port(nullptr, ID("p"), Port::kType_Output, false));
    boost::intrusive_ptr<Port> q(new Port(nullptr, ID("q"), Port::kType_Output, false));
    boost::intrusive_ptr<Port> r(new Port(nullptr, ID("r"), Port::kType_Input, false));
    // This pointer keeps the replaced pipe alive, so that the end of the test can pass r a pipe it
    // no longer holds.
    boost::intrusive_ptr<Pipe> old = q->connect(*r);
    boost::intrusive_ptr<Pipe> now = p->connect(*r);
    EXPECT_TRUE(q->pipes.empty());
    ASSERT_EQ(r->pipes.size(), 1u);
    EXPECT_EQ(r->pipes[0], now);
    EXPECT_EQ(r->source(), p.get());
    EXPECT_FALSE(now->isLink());

    // The sending end names the port to let go of, while the receiving end, further down, names
    // the pipe itself.
    p->disconnect(*r);
    EXPECT_TRUE(p->pipes.empty());
    EXPECT_TRUE(r->pipes.empty());
    // Disconnecting a pipe from its receiving end removes it from both ends.
    boost::intrusive_ptr<Pipe> again = p->connect(*r);
    r->disconnect(again.get());
    EXPECT_TRUE(p->pipes.empty());
    EXPECT_TRUE(r->pipes.empty());
    r->disconnect(old.get());  // not held: nothing
}

// source() follows links back from input to input until it meets an output. An output is its own
// source, and a chain that reaches no output gives null.
TEST(Port, SourceFollowsLinksBetweenInputs) {
    boost::intrusive_ptr<Port> out(new Port(nullptr, ID("out"), Port::kType_Output, false));
    boost::intrusive_ptr<Port> a(new Port(nullptr, ID("a"), Port::kType_Input, false));
    boost::intrusive_ptr<Port> b(new Port(nullptr, ID("b"), Port::kType_Input, false));
    boost::intrusive_ptr<Port> lone(new Port(nullptr, ID("lone"), Port::kType_Input, false));
    out->connect(*a);
    EXPECT_TRUE(a->connect(*b)->isLink());
    EXPECT_EQ(b->source(), out.get());
    EXPECT_EQ(a->source(), out.get());
    EXPECT_EQ(lone->source(), nullptr);
    EXPECT_EQ(out->source(), out.get());
    // Links in a circle feed nothing.
    boost::intrusive_ptr<Port> c(new Port(nullptr, ID("c"), Port::kType_Input, false));
    boost::intrusive_ptr<Port> d(new Port(nullptr, ID("d"), Port::kType_Input, false));
    // c and d feed each other, so a walk that did not notice the loop would never end.
    c->connect(*d);
    d->connect(*c);
    EXPECT_EQ(c->source(), nullptr);
    boost::intrusive_ptr<Port> e(new Port(nullptr, ID("e"), Port::kType_Input, false));
    // The shortest circle is a port linked to itself.
    e->connect(*e);
    EXPECT_EQ(e->source(), nullptr);
    // A port going away leaves no pipe pointing at it.
    a.reset();
    // b was fed through a alone, so it loses its source although out still exists.
    EXPECT_EQ(b->source(), nullptr);
    EXPECT_TRUE(out->pipes.empty());
}

// A node has its ports, parameters and groups as soon as it is constructed, with no further call.
TEST(Node, DeclarationsBecomePortsParametersAndGroups) {
    boost::intrusive_ptr<Gain> gain(new Gain);
    boost::intrusive_ptr<Node> node(new Node(gain, nullptr));
    EXPECT_EQ(gain->node, node.get());
    ASSERT_EQ(node->inputCount(), 1);
    ASSERT_EQ(node->outputCount(), 1);
    EXPECT_EQ(node->input(0)->owner, gain.get());
    EXPECT_FALSE(node->input(0)->isInternal());
    EXPECT_EQ(node->port(ID("output")), node->output(0));
    EXPECT_FALSE(node->port(ID("nothing")));

    boost::intrusive_ptr<Parameter> g = node->parameter(ID("gain"));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->value.toFloat(), 2.0f);
    ASSERT_TRUE(g->group);
    EXPECT_EQ(g->group->id, "inner");
    EXPECT_FALSE(g->group->open);
    ASSERT_TRUE(g->group->parent);
    EXPECT_EQ(g->group->parent->id, "outer");
    EXPECT_TRUE(g->group->parent->open);
    EXPECT_EQ(node->parameter(ID("allowResizing_"))->group->id, "outer");
    EXPECT_FALSE(node->parameter(ID("free"))->group);
    EXPECT_EQ(node->parameter(ID("free"))->value.toInt(), 7);
    EXPECT_FALSE(node->parameter(ID("missing")));

    // The operator outlives its node through the gain pointer, so the node has to clear the
    // operator's pointer to it when it goes.
    node.reset();
    EXPECT_EQ(gain->node, nullptr);
}

// The part before the dot picks the owner. "blur" finds the child, which becomes the port's owner;
// "nobody" finds none, so that port has a null owner yet still counts as internal.
TEST(Node, PortsOfAChildAreInternal) {
    boost::intrusive_ptr<Wrapper> wrapper(new Wrapper);
    Node node(wrapper, nullptr);
    boost::intrusive_ptr<Port> child = node.input(ID("blur.input"));
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->isInternal());
    EXPECT_EQ(child->owner, wrapper->child(ID("blur")).get());
    // The child points to the wrapper's node, not to one of its own.
    EXPECT_EQ(wrapper->child(ID("blur"))->node, &node);
    boost::intrusive_ptr<Port> nobody = node.input(ID("nobody.input"));
    EXPECT_EQ(nobody->owner, nullptr);
    EXPECT_TRUE(nobody->isInternal());
    // The init context's connect wired input to blur.input.
    ASSERT_EQ(child->pipes.size(), 1u);
    EXPECT_EQ(child->pipes[0]->from, node.input(ID("input")).get());
}

// Gives each test fresh, unconnected nodes; the tests do the wiring. Members are initialised in
// the order of declaration, so the operators must stay above the nodes built from them.
class GraphTest : public ::testing::Test {
protected:
    boost::intrusive_ptr<Engine> engine{new CpuEngine};
    boost::intrusive_ptr<Ramp> ramp{new Ramp(Box(50, 50, 200, 200))};
    boost::intrusive_ptr<Gain> gain{new Gain};
    boost::intrusive_ptr<Node> source{new Node(ramp, nullptr)};
    boost::intrusive_ptr<Node> filter{new Node(gain, nullptr)};
};

TEST_F(GraphTest, PrepareClipsTheRequestToTheDomain) {
    source->output(0)->connect(*filter->input(0));
    Processor processor(engine, filter->output(0), nullptr);
    struct Case {
        Box request, dod, want;
    } const cases[] = {
        {Box(0, 0, 100, 100), Box(50, 50, 200, 200), Box(50, 50, 100, 100)},
        {Box(0, 0, 100, 100), Box(200, 200, 300, 300), Box()},
        {Box::infiniteBox(), Box(50, 50, 200, 200), Box(50, 50, 200, 200)},
        {Box(10, 20, 30, 40), Box::infiniteBox(), Box(10, 20, 30, 40)},
        {Box(0, 0, 100, 100), Box(), Box()},
    };
    for (Case const& c : cases) {
        // The same processor serves all the cases, so prepare has to ask the operators anew and
        // not reuse the domain of the case before.
        ramp->dod = c.dod;
        EXPECT_EQ(processor.prepare(c.request), c.want);
        EXPECT_EQ(processor.output.engine, engine.get());
    }
    // With no port there is nothing to ask, so even a sound request comes back empty.
    Processor portless(engine, nullptr);
    EXPECT_EQ(portless.prepare(Box(0, 0, 10, 10)), Box());
}

// With gain 3 and level 0.25, the ramp's pixel (61, 73, 0.25, 1) has to come out as (183, 219,
// 0.75, 3).
TEST_F(GraphTest, ProcessEvaluatesThroughTheConnections) {
    source->output(0)->connect(*filter->input(0));
    filter->parameter(ID("gain"))->set(Value(3.0f));
    source->parameter(ID("level"))->set(Value(0.25f));
    Processor processor(engine, filter->output(0), nullptr);
    EXPECT_FALSE(processor.process());  // nothing prepared yet
    ASSERT_EQ(processor.prepare(Box(0, 0, 100, 100)), Box(50, 50, 100, 100));
    EXPECT_FALSE(gain->resizing);
    ImagePtr image = processor.process();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->dod, Box(50, 50, 100, 100));
    // Takes the first, an inner and the last position both ways. The box ends before 100, so 99 is
    // the last.
    for (int y : {50, 73, 99})
        for (int x : {50, 61, 99}) {
            EXPECT_EQ(test::component<float>(*image, x, y, 0), 3.0f * float(x));
            EXPECT_EQ(test::component<float>(*image, x, y, 1), 3.0f * float(y));
            EXPECT_EQ(test::component<float>(*image, x, y, 2), 0.75f);
            EXPECT_EQ(test::component<float>(*image, x, y, 3), 3.0f);
        }
    // The new value takes effect at the next prepare, which is where the filter reads it.
    filter->parameter(ID("allowResizing_"))->set(Value(true));
    processor.prepare(Box(0, 0, 100, 100));
    EXPECT_TRUE(gain->resizing);
    // Without a channel mask, or without a connection, nothing is rendered.
    processor.output.channelMask = 0;
    EXPECT_FALSE(processor.process());
    // The pipe is held in the lists of both ports, so both are cleared.
    filter->input(0)->pipes.clear();
    source->output(0)->pipes.clear();
    EXPECT_EQ(processor.prepare(Box(0, 0, 100, 100)), Box());
}

// Requests run from output to input, so a filter feeding itself would ask itself without end.
// prepare has to notice this and throw.
TEST_F(GraphTest, ConnectionsInACircleAreAnErrorNotACrash) {
    // The filter feeds its own input.
    filter->output(0)->connect(*filter->input(0));
    Processor processor(engine, filter->output(0), nullptr);
    EXPECT_THROW(processor.prepare(Box(0, 0, 10, 10)), Exception);
}

// A renderer that records its calls.
class Recorder : public Renderer {
public:
    using Renderer::Renderer;
    // Growing by 8 on each side acts like a filter that reads neighbouring pixels. The tile to be
    // stored keeps its size.
    Box computeTileROI(Box const& tile) const override {
        return grow ? Box(tile.x0 - 8, tile.y0 - 8, tile.x1 + 8, tile.y1 + 8) : tile;
    }
    // Returns no image, yet the tests count on storeTile being called afterwards, so a null image
    // must not stop the renderer.
    ImagePtr renderTile(ImagePtr const&, Box const& region) const override {
        regions.push_back(region);
        return nullptr;
    }
    void storeTile(ImagePtr const&, Box const& tile) const override { tiles.push_back(tile); }
    bool grow = false;
    mutable std::vector<Box> tiles, regions;
};

// An engine whose limit differs per axis, so that a tile can be cut in height and not in width.
class SmallEngine : public CpuEngine {
public:
    Size maxImageSize() const override { return Size{300, 200}; }
};

// Tiles of 256 need four columns for 1000 (768, then 232 left) and three rows for 600 (512, then
// 88 left), 12 in total. A row is finished before the next begins, so tile 4 starts the second
// row.
TEST(Renderer, TilesCoverTheBoxRowByRow) {
    Recorder renderer(new CpuEngine);
    // Zero stands for no tiling: the box is rendered in one piece if the engine's largest image
    // allows it.
    EXPECT_EQ(renderer.tileSize(), (Size{0, 0}));
    renderer.setTileSize(Size{256, 256});
    renderer.render(Size{1000, 600}, Box(0, 0, 1000, 600));
    ASSERT_EQ(renderer.tiles.size(), 12u);
    EXPECT_EQ(renderer.tiles[0], Box(0, 0, 256, 256));
    EXPECT_EQ(renderer.tiles[3], Box(768, 0, 1000, 256));   // last column 232 wide
    EXPECT_EQ(renderer.tiles[4], Box(0, 256, 256, 512));
    EXPECT_EQ(renderer.tiles[11], Box(768, 512, 1000, 600));  // last row 88 high
    EXPECT_EQ(renderer.regions, renderer.tiles);

    Recorder whole(new CpuEngine);
    // Unclipped, the grown region would be (-8, -8, 1008, 608).
    whole.grow = true;
    whole.render(Size{1000, 600}, Box(0, 0, 1000, 600));
    ASSERT_EQ(whole.tiles.size(), 1u);
    EXPECT_EQ(whole.tiles[0], Box(0, 0, 1000, 600));
    EXPECT_EQ(whole.regions[0], Box(0, 0, 1000, 600));  // the grown region clipped to the image

    Recorder offset(new CpuEngine);
    offset.grow = true;
    offset.setTileSize(Size{100, 50});
    // Tiles start at the box's own corner and may pass the edge of the 150 x 80 image; the regions
    // may not. Tile 1, (120, 10, 170, 60), grows to (112, 2, 178, 68) and is cut to (112, 2, 150,
    // 68).
    offset.render(Size{150, 80}, Box(20, 10, 170, 70));
    std::vector<Box> const want = {Box(20, 10, 120, 60), Box(120, 10, 170, 60), Box(20, 60, 120, 70), Box(120, 60, 170, 70)};
    EXPECT_EQ(offset.tiles, want);
    EXPECT_EQ(offset.regions[1], Box(112, 2, 150, 68));
    // Nothing to cover: no tiles, whatever the tile size.
    offset.tiles.clear();
    offset.render(Size{150, 80}, Box());
    offset.setTileSize(Size{0, 0});
    // This box has height but no width, which is enough to make it empty.
    offset.render(Size{150, 80}, Box(5, 5, 5, 9));
    EXPECT_TRUE(offset.tiles.empty());
}

// The setting supplies the tile size and the engine limits it per axis: 256 x 256 against 300 x
// 200 leaves 256 x 200.
TEST(Renderer, TileSizeFromTheSettingWithinTheEnginesLargestImage) {
    Config config(String("com.example.tests"), String("Example"), String("GraphTest"), "fxx");
    ASSERT_EQ(Config::instance(), &config);
    // The renderers below take the setting from the current Config, so it has to be stored before
    // they are asked for their tile size.
    config.put(ID("render.tileSize"), Value(std::int32_t(256)));
    EXPECT_EQ(Recorder(new CpuEngine).tileSize(), (Size{256, 256}));
    Recorder small(new SmallEngine);
    EXPECT_EQ(small.maxSize(), (Size{300, 200}));
    EXPECT_EQ(small.tileSize(), (Size{256, 200}));
    // A zero set by hand overrules the setting, which leaves the engine's 300 x 200 as the tile:
    // four columns, the last from 900 to 1000, by three rows.
    small.setTileSize(Size{0, 0});
    small.render(Size{1000, 600}, Box(0, 0, 1000, 600));
    ASSERT_EQ(small.tiles.size(), 12u);  // the whole box, cut at the engine's largest image
    EXPECT_EQ(small.tiles[3], Box(900, 0, 1000, 200));
    // TilesCoverTheBoxRowByRow expects no tile size to be set, so the value is taken out again.
    config.remove(ID("render.tileSize"));
}

}  // namespace
}  // namespace fxx::Graph_test
