#pragma once
// What Pulsewind draws over an effect's output: the analyser graph (the spectrum as bars coloured
// by the classic gradient, the sampler boxes, a panel at the right with one level bar per sampler
// output), or the message of a graph that carries an audio problem instead of a spectrum.
//
// Coordinates are the centred frame coordinates (-0.5 … 0.5 across the frame, both axes), with y
// multiplied by -1 when the rows count from the top (the graph is laid out bottom up). The graph
// box is given by two corners in either order: O their component-wise minimum, W × H the absolute
// differences; the output panel is the right P = 0.05 W² of it, the spectrum the left S = W - P.
// N bars of width b = (S + (N - 1) g) / N overlap their neighbours by g = 1/1920, bar i starting at
// O.x + i (b - g), so they fill S exactly.
//
// The generator draws into an 8-bit straight-alpha picture (bytes B, G, R, A, as 8-bit images
// store them) over any box of the frame: it rasterises in frame pixels and takes the box's origin
// off in whole pixels, so a tile holds exactly the pixels of the whole frame.
#include <cstdint>
#include <functional>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "audio/FrequencyGraph.h"
#include "core/Geometry.h"
#include "core/String.h"
#include "image/Engine.h"
#include "imaging/Gradient.h"
#include "ui/ShapeGenerator.h"

namespace fxx {

namespace pulsewind {

// The graph box and its parts, in centred frame coordinates.
struct GraphLayout {
    Point2D origin;               // O, the lower corner
    float width = 0;              // W
    float height = 0;             // H
    float panel = 0;              // P, the output panel's width
    float spectrum = 0;           // S, the spectrum area's width
    float overlap = 1.0f / 1920;  // g
    float bar = 0;                // b, one spectrum bar's width (0 without bars)
    float panelLeft() const { return origin.x + spectrum; }
};

// The layout of the graph between two corners (y already turned by the row origin) for N bars.
GraphLayout graphLayout(Point2D corner1, Point2D corner2, float bars);

// A sampler box's lower and upper corners: the box between c1 and c2 clipped to the spectrum area
// (a box wholly outside it gives a reversed rectangle, drawn as it is).
void samplerBox(GraphLayout const& layout, Point2D c1, Point2D c2, Point2D& lower, Point2D& upper);

// The ramp of the spectrum bars (nine stops from dark red through green to dark blue), alpha a.
Gradient createClassicGradient(float alpha);

// The colours of the display, alpha a.
Pixel panelColor(float a);             // the output panel, its dividers and the graph outline
Pixel levelColor(float a, bool over);  // an output level bar; teal when taller than 1.0
Pixel boxFillColor(float a);
Pixel boxOutlineColor(float a);

// The text a message graph shows for its code (1 no file chosen, 2 not at the path named, 3 found
// neither there nor in the watch folder); empty for any other code.
String message(std::int32_t code, String const& path, String const& watchPath);

}  // namespace pulsewind

class PulsewindGenerator : public ShapeGenerator {
public:
    struct Parameters {
        Size frame;
        pulsewind::GraphLayout layout;
        float pixelAspect = 1;
        float opacity = 1;  // a
        Pixel background{0, 0, 0, 0};
        boost::intrusive_ptr<FrequencyGraph> graph;
        Gradient const* gradient = nullptr;
        std::vector<GEN3::AudioReactor::SamplerOutput> const* outputs = nullptr;
        std::vector<Point2D> const* boxes = nullptr;  // lower and upper corner of each sampler box
    };

    explicit PulsewindGenerator(Parameters p);
    void generate() override;
    // Renders into `box` of the frame only (a band of it): shapes that cannot reach it are left
    // out, so it gets the pixels it would get with them.
    void drawOnlyOver(Box const& box) { cull_ = box; }

    // The graph over `box` of the frame (rows counting from the bottom) as a straight float
    // picture with that data box: the engine's conversion of the 8-bit picture the generator
    // draws there. Null when the engine gives no image.
    static boost::intrusive_ptr<Image> draw(Engine& engine, Parameters const& p, Box const& box);

    // The graph over `box` laid over `background` as "alphaComposite" lays draw()'s picture over it
    // in "Normal" at full opacity and mix (its CPU arithmetic, so the same bits): straight float
    // RGBA of `frame` over `box`, straight-colour compositing when `straightColour` (an output that
    // works in straight alpha). Each band is drawn, converted and laid over while it is in the
    // cache, so neither the frame-sized drawing nor a second pass over the frame is made. The
    // background is a host float RGBA picture whose data box holds `box`; null otherwise, or on a
    // device engine, or when the engine gives no image.
    static boost::intrusive_ptr<Image> drawOver(Engine& engine, Parameters const& p, Box const& box,
                                                Image const& background, bool straightColour);
    // The same rows handed to `row(y, pixels)` instead of being kept: each row y of the box once,
    // straight float RGBA over the box's columns, on the thread that made it and valid for the
    // call only (a caller that writes them on while they are in the cache, without the picture).
    // False, with no row handed on, where drawOver gives null.
    using Rows = std::function<void(int y, float const* pixels)>;
    static bool drawOver(Engine& engine, Parameters const& p, Box const& box, Image const& background,
                         bool straightColour, Rows const& row);

private:
    // The frame pixels the graph can cover (what its shapes reach, with a margin for the edges'
    // coverage), within `box`: empty when nothing is drawn there.
    static Box reach(Parameters const& p, Box const& box);
    // Draws the graph over `box` on the host band by band, over the columns and rows it reaches
    // only, handing each row of the box in turn to row(y, x0, x1, bytes, their descriptor) on the
    // thread that drew it: the row's 8-bit pixels over [x0, x1) (bytes at x0), the rest of the
    // row transparent (x0 = x1 for a row the graph does not reach).
    template <class Row>
    static void drawBands(Parameters const& p, Box const& box, Row const& row);
    // Whether drawOver can lay the graph over `background` within `box`.
    static bool overs(Engine& engine, Box const& box, Image const& background);
    // The composited rows of drawOver: into target(y) (four floats a pixel over the box), then
    // done(y, those pixels).
    template <class Target, class Done>
    static void overRows(Engine& engine, Parameters const& p, Box const& box, Image const& background,
                         bool straightColour, Target const& target, Done const& done);

    Point2D at(float x, float y) const;
    Path box(Point2D lo, Point2D hi) const;  // the box from lo to hi, in frame coordinates
    void fill(Path const& path, Pixel const& color);  // renders, or only takes in its points
    void rectangle(Point2D lo, Point2D hi, Pixel const& color);
    void outline(Point2D lo, Point2D hi, Pixel const& color);

    Parameters p_;
    float k_ = 1;  // frame width over height times the pixel aspect
    // Measuring: generate renders nothing and gathers the bounds of its shapes' points instead.
    bool measuring_ = false;
    double lo_[2] = {0, 0}, hi_[2] = {0, 0};
    bool any_ = false, finite_ = true;
    Box cull_;  // drawOnlyOver's box; empty: every shape drawn
};

}  // namespace fxx
