#pragma once
// Rebuilds an image from a target gradient field: for each solved channel the image u with
// dataCost u - laplacian(u) = dataCost I - div g, with mirrored borders, on square tiles of 512 x 512
// pixels solved in the cosine-transform domain (every coefficient divided by dataCost minus the
// Laplacian's response at its frequency).
//
// Not an operator: an operator holds one solver of its own subclass, calls prepare from its
// prepare (after its input has prepared) and eval from its eval (after evaluating its input into
// the context), and shapes the result through the gradient hooks. The solver uses two child
// operators, "convert" (to YCbCr and back when one channel is solved) and "copyChannel" (on the
// OpenCL engine the channels it does not solve come from the source through it; on the CPU one
// pass over the output takes them all, as the copies would), typed by their public headers in
// imaging/blocks/: data only, so they sit on this floor, below the blocks in ops/colour/.
//
// Tiles: with p = overlap and step = 512 - 2p, tile (tx, ty) starts at the evaluation box's
// origin + (tx, ty) * step - p; only its kept box, the tile shrunk by p on every side, is written,
// and the kept boxes of all tiles partition the evaluation box (within the source's data box).
// The source is read clamped to its data box. With EvalData::frameGrid the grid is anchored at
// the frame's origin instead (kept boxes start at multiples of step): every region of a frame is
// solved on the same tiles, so a region equals that part of the whole frame as long as its source
// covers frameTiles(region) (within the picture's data box). A one-channel solve then converts the
// source over those tiles, not only over the evaluation box.
//
// Engines: on the CPU the tile loop runs here (rows in fxx::Parallel bands, the transforms of
// imaging/DCT.h) and reports progress per tile; on the OpenCL engine it runs the kernels of program
// "gradientShop" (kernels/gradientShop.cl) around row and column FFT plans made once per OpenCL
// context (platform/clfft). Failures are exceptions: bad settings fxx::Exception ("GradientShop:
// ..."), OpenCL failures (kernels, plans, transforms) ocl::Exception.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Intrusive.h"
#include "framework/Child.h"
#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "imaging/blocks/convert.h"
#include "imaging/blocks/copyChannel.h"

namespace fxx {

class Engine;
class Image;
namespace ocl {
class Kernel;
}

class GradientShop {
public:
    // The settings of one evaluation; users derive their own record and append fields that only
    // their hooks read.
    struct EvalData {
        std::int32_t channels = 3;  // 1: the luma of YCbCr is solved; 2, 3: red (green, blue)
        std::int32_t overlap = 64;  // 0 to 255 pixels on every side of a tile
        float dataCost = 0.01f;     // weight of the data term, positive
        ID kernel;                  // "gradientShop.<name>": the device gradient kernel, or none
        bool frameGrid = false;     // tiles anchored at the frame's origin, not the evaluation box's
    };

    static constexpr int blockSize = 512;
    // The first argument index of a device gradient kernel that setupKernel sets: 0 is the launch
    // region, 1 to 4 the plane, the gradient buffer, blockSize and the tile's origin.
    static constexpr int kFirstKernelArgument = 5;

    // The tiles of an evaluation box: tile (tx, ty) starts at origin + (tx, ty) * step.
    struct Tiling {
        int step = 0, nX = 0, nY = 0;
        Point origin;
    };
    static Tiling tiling(Box const& box, int overlap);
    // The tiles of the grid whose kept boxes start at anchor + multiples of step that cover the box.
    static Tiling tiling(Box const& box, int overlap, Point anchor);
    // What a solve over the box on the frame's grid reads of its source: the union of its tiles
    // (an empty or unbounded box as it is).
    static Box frameTiles(Box const& box, int overlap);

    GradientShop();
    virtual ~GradientShop();
    GradientShop(GradientShop const&) = delete;
    GradientShop& operator=(GradientShop const&) = delete;

    // Lets the children prepare, then grows a bounded, non-empty box by `margin` on every side.
    void prepare(Operator::InputContext const& in, Operator::OutputContext& out, int margin) const;
    // Solves the context's image over the context's box; true when done, false when the progress
    // report asked to stop (the context then holds the partly written output, no channel copied).
    bool eval(Operator::InputContext const& in, Operator::EvalContext& ctx, EvalData const& data) const;

    // Host hooks, called with views of the tile planes (their data box the tile box). The base
    // initGradients fills gx and gy with backward differences of P (mirrored in the first column and
    // row) and then calls updateGradients, which does nothing.
    virtual void updateGradients(Engine* engine, Image const& P, Image& gx, Image& gy, Box const& tile,
                                 EvalData const& data) const;
    virtual void initGradients(Engine* engine, Image const& P, Image& gx, Image& gy, Box const& tile,
                               EvalData const& data) const;
    // Host hooks of a solver whose gradients at a pixel follow from its row of P and the row above
    // alone (the tile's first row takes the row below as the one above): gradientsByRow() true,
    // and each row's gradients are made by gradientRow while the right-hand side is made from
    // them, with no gradient planes (initGradients and updateGradients are not called). The base
    // gradientRow makes the plain backward differences (the first column mirrored, p[0] - p[1])
    // of the row at image row y from column tile.x0 on; gx and gy hold tile.width() floats.
    virtual bool gradientsByRow() const { return false; }
    virtual void gradientRow(float const* p, float const* above, float* gx, float* gy, Box const& tile, int y,
                             EvalData const& data) const;

    // Device hook: sets the gradient kernel's arguments from kFirstKernelArgument on; called once per
    // tile and channel with the kernel locked.
    virtual void setupKernel(boost::intrusive_ptr<ocl::Kernel> const& kernel, EvalData const& data) const;

private:
    // The tiles a solve over the box runs on: the box's own grid, or the frame's.
    static Tiling tilesOf(Box const& box, EvalData const& data);
    // withUnsolved: the channels after the solved ones written from the source in the same pass
    // as them (each tile's solutions kept until its last channel is solved), over the kept boxes
    // (the caller's output is exactly the region kept); toRgb (one
    // solved channel, the luma of a YCbCr source, four floats a pixel): those pixels written back
    // in RGB as the conversion YCbCr2RGB would make them, the same formulas in the same order.
    // fromRgb (with toRgb): the source is the RGB picture, its luma and chroma taken as
    // RGB2YCbCr makes them where the solve reads them; straighten (with fromRgb, or three channels
    // solved): that picture premultiplied, each pixel straightened as it is read.
    // everyAlphaOne (when given): set to whether every pixel the tiles read has an alpha of exactly 1.
    bool solveHost(Operator::EvalContext& ctx, Image const& source, Image& output, EvalData const& data,
                   bool withUnsolved, bool toRgb = false, bool fromRgb = false, bool straighten = false,
                   bool* everyAlphaOne = nullptr) const;
    static boost::intrusive_ptr<Image> withUnsolvedChannels(Engine* engine, Box const& roi, Image const& source,
                                                            Image const& output, int solved);
    void solveDevice(Operator::EvalContext& ctx, Image const& source, Image& output, EvalData const& data) const;

    // The host's last solves: a tile's solution is a function of its right-hand side and the data
    // cost alone, so a frame rendered in many small regions (the host's tiles, each reading the
    // same solver tiles) solves each solver tile once, not once per region. A solve of the whole
    // frame keeps none.
    class Solved {
    public:
        // Writes the solution of the right-hand side `plane` (kBlock x kBlock floats) into it when
        // it is kept; false otherwise.
        bool take(float* plane, float cost) const;
        void keep(std::vector<float> rightHandSide, float const* solution, float cost) const;

    private:
        struct Entry {
            std::uint64_t hash;
            float cost;
            std::vector<float> rightHandSide, solution;
        };
        static std::uint64_t hashOf(float const* plane);
        mutable std::mutex lock_;
        mutable std::deque<std::shared_ptr<Entry const>> entries_;
    };

    kit::Child<ops::Convert> convert_;
    kit::Child<ops::CopyChannel> copyChannel_;
    Solved solved_;
};

}  // namespace fxx
