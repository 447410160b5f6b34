#pragma once
// The host's image tiles as images, and images back into tiles.
//
// A tile's surface holds four-channel premultiplied pixels with its bottom row first. By the
// surface's pixel format: 'BGRA' bytes in the order A, R, G, B; 'RGfA' floats and 'RGhA' half
// floats in the order R, G, B, A. Operators see images top row first, with 8-bit pixels in the
// engine's own order B, G, R, A: every tile is flipped and, when 8-bit, reordered on the way in,
// and the output stage writes A, R, G, B bytes (bottom row first) on the way out, so an identity
// render hands every format back unchanged.
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "core/Geometry.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "platform/iosurface/IOSurface.h"

namespace FxxPlug4 {

using ImagePtr = boost::intrusive_ptr<fxx::Image>;

// A surface locked for CPU access for the life of the object (or until unlock).
class TileLock {
public:
    TileLock() = default;
    TileLock(IOSurfaceRef surface, bool readOnly);
    ~TileLock();
    TileLock(TileLock&& other) noexcept;
    TileLock& operator=(TileLock&& other) noexcept;
    TileLock(TileLock const&) = delete;
    TileLock& operator=(TileLock const&) = delete;

    bool locked() const { return locked_; }
    void unlock();
    IOSurfaceRef const& surface() const { return surface_; }
    std::uint8_t* base() const;
    std::int32_t rowBytes() const;
    OSType pixelFormat() const;

private:
    IOSurfaceRef surface_;
    bool readOnly_ = true;
    bool locked_ = false;
};

// The image format of a surface format: 'BGRA' 8-bit, 'RGfA' float, 'RGhA' half, else otherwise.
fxx::Image::Format tileFormat(OSType pixelFormat, fxx::Image::Format otherwise);

// A view of a locked tile's memory (no copy) placed in its frame: the tile covers `box` (its size
// at most the surface's) of a frame of size `frame`; mask RGBA, premultiplied. The view's first
// memory row is the tile's bottom row, so it is read flipped. Null when the memory cannot hold
// the box.
ImagePtr wrapTile(TileLock const& lock, fxx::Box const& box, fxx::Size frame, fxx::Image::Format format);
// A tile that is a frame of its own: box (0, 0, width, height) of a frame of that size.
ImagePtr wrapTile(TileLock const& lock, fxx::Size size, fxx::Image::Format format);

// A wrapped tile as a float host image made by the engine (so recycled with its images), top row
// first (flip) and in the engine's channel order: one vectorised pass over row bands.
ImagePtr importTileFloat(fxx::Engine& engine, fxx::Image const& tile, bool flip);

// A wrapped float tile read where it lies, as importTileFloat gives it (top row first when
// flipped: rows at decreasing addresses) without the copy. It borrows the tile's memory, so it is
// valid while the tile's lock is held; ownPixels makes it outlive the lock.
ImagePtr viewTileFloat(fxx::Image const& tile, bool flip);

// A borrowed host image takes a copy of its pixels as its own (rows top first, without gaps), so
// that whoever holds it may keep it after the memory it borrowed is gone. Images with pixels of
// their own are left as they are.
void ownPixels(fxx::Image& image);

// A wrapped tile on the engine in its own format: uploaded on OpenCL, then swizzled with the
// flags given plus FLIP when asked, 8-bit pixels reordered into the engine's order.
ImagePtr importTile(fxx::Engine& engine, ImagePtr const& tile, bool flip, int swizzleFlags = 0);

// Writes the box of a float host image (four channels) into a wrapped tile of any of the three
// formats: row y of the tile from row box.y0 + box.y1 - 1 - y of the image when flipped, else
// from row y; colour multiplied by alpha when asked; 8-bit bytes A, R, G, B by the image rounding
// rule (the bytes the engine's own conversion gives). One vectorised pass over row bands.
void writeTile(fxx::Image const& result, fxx::Image& tile, fxx::Box const& box, bool premultiply, bool flip);
// The float pixels of a tile over `box` multiplied by their alpha where they lie (a result an
// operator made in the tile itself, straight).
void premultiplyTile(fxx::Image& tile, fxx::Box const& box);
// One row of four floats a pixel into row y (frame rows, as the tile is placed) of a wrapped tile,
// `width` pixels from column x0, as writeTile writes each row: for a caller that makes the
// result a row at a time and writes each while it is in the cache.
void writeTileRow(float const* row, fxx::Image& tile, int x0, int width, int y, bool premultiply);

// Pixels [x0, x0 + width) of row y of a wrapped tile (its rows as writeTileRow counts them) as
// four floats a pixel into `to`, as importTileFloat reads them.
void readTileRow(fxx::Image const& tile, int x0, int width, int y, float* to);

// Rows [y0, y1) of the frame of a wrapped tile (within its box), as a wrapped tile of their own
// over the same memory (no copy): its box those rows at the tile's columns. With `flip` the tile's
// memory rows run bottom-up (frame row box.y1 - 1 first), as the road reads every tile.
ImagePtr tileRows(fxx::Image const& tile, int y0, int y1, bool flip);

// How the CPU route renders a tile of a pixel-local operator (Operator::pixelLocal) when its
// source and destination tiles are 8-bit: in bands of rows, each band widened to floats,
// rendered and narrowed while its pictures are in the cache, instead of three passes over the
// whole tile's floats. `rows` 0 sizes the bands by the cache (bandRows), a negative value
// renders whole; `parallel` runs several bands at once, each on one thread (the operator's own
// row loops inline there), instead of one after another with the operator's threads in each.
// `bytes` lets an operator that renders in runs of rows, or a pixel-local one with a rule over runs
// of a row (kit::mapByteRows, framework/ByteRows.h), read the band's 8-bit source rows and write
// its 8-bit output rows itself (kit::BandBytes) where it can, instead of a band of floats widened
// before it and narrowed after it.
struct RowBands {
    int rows = 0;
    bool parallel = true;
    bool bytes = true;
};
// The rule the route follows, and (for tests and benchmarks) a new one; the previous is returned.
RowBands rowBands();
RowBands setRowBands(RowBands bands);
// Rows a band for a destination this many pixels wide under the rule (0 when it renders whole).
int bandRows(RowBands const& bands, int width);

// Whether the route lays Pulsewind's graph over a CPU result row by row as it writes the tile
// (true, the rule) or composites a picture of the tile first and writes that; for tests and
// benchmarks, which set it and get the previous rule back.
bool graphRows();
bool setGraphRows(bool rows);

// An identity render's result without the round trip: the destination tile's data box copied
// from a source tile of the same pixel format that covers it (both wrapped tiles, read flipped),
// byte for byte, which is what importTileFloat and then writeTile give for every format. False,
// and nothing written, when the formats differ or the source does not cover the box.
bool handTileOn(fxx::Image const& source, fxx::Image& destination);

}  // namespace FxxPlug4
