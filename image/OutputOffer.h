#pragma once
// The host's destination offered to a render on the CPU. The render's result is otherwise made in
// an image of the engine's and then copied into the host's tile (at 4K in float, a frame's worth of
// memory traffic in every render); with an offer installed on the rendering thread, one image the
// CPU engine creates there over exactly the destination's box, in four float channels, asked for as
// Image::kType_Engine (host memory asked for by name may go to a library that wants its rows
// forward, and the host's rows may run backwards), is made in the tile itself. Which one: the
// `wanted`-th such image of the render, the one that was the result last time (the host keeps the
// count from render to render). Any image may take it without harm: the host copies a result made
// elsewhere as before, and gives its own pixels to an image an operator still holds after the
// render.
#include <cstdint>
#include <vector>

#include "image/Image.h"

namespace fxx {

class OutputOffer {
public:
    // `tile` is a view of the destination over its data box, rows in the order the render counts
    // them. Installed on the calling thread until close() or destruction.
    OutputOffer(boost::intrusive_ptr<Image> tile, int wanted);
    ~OutputOffer();
    OutputOffer(OutputOffer const&) = delete;
    OutputOffer& operator=(OutputOffer const&) = delete;

    // The offer installed on this thread, or null.
    static OutputOffer* current();

    // From CpuEngine::create: the tile for the wanted image of the destination's kind, else null
    // (then `made` is told of the image made instead).
    boost::intrusive_ptr<Image> offered(Image::Descriptor const& d);
    void made(Image const* image);

    // Uninstalls the offer from its thread (the render is over).
    void close();
    // Which image of the destination's kind `result` was (the count the next render wants), or -1.
    int indexOf(Image const* result) const;
    // The tile's view, whether or not something took it.
    boost::intrusive_ptr<Image> const& tile() const { return tile_; }
    bool taken() const { return taken_; }

private:
    boost::intrusive_ptr<Image> tile_;
    Image::Descriptor kind_;  // what a created image must be to be counted
    int wanted_;
    int count_ = 0;
    int pending_ = -1;  // the count of the image being made, between offered and made
    bool taken_ = false;
    bool installed_ = false;
    OutputOffer* previous_ = nullptr;
    std::vector<std::pair<Image const*, int>> made_;  // images of the kind made elsewhere, in order
};

}  // namespace fxx
