#pragma once
// Edge-aware smoothing by the domain transform in its normalised-convolution form.
//
// Along every row (and every column) of a box the transform is a distance that grows by 1 per
// pixel plus ratio x the colour step to the previous pixel: H(0) = 0, H(x) = H(x-1) + 1 + ratio x
// delta, delta = |g(x) - g(x-1)| for a one-channel guide, |dR| + |dG| + |dB| for a four-channel one
// (alpha does not count). A filter pass averages each pixel with the pixels of its row (column)
// whose distance lies in [H(i) - r, H(i) + r), r = sigma x sqrt(3): a box kernel in the transformed
// domain, kept as a running sum, so strong colour steps are not crossed. `apply` runs N iterations
// (one horizontal then one vertical pass each) with a spatial sigma that halves from one to the
// next; the transforms are computed once, from the first data image.
//
// Images: the data image has one channel or four (all four averaged, alpha too); transform images
// are one-channel floats. On the CPU engine (or without an engine) they are host float images and
// rows, then columns, are spread over fxx::Parallel bands; on the OpenCL engine the kernels of
// program "detail" (kernels/detail.cl) run, one work item per row or column. Every image's data
// box must contain the box: anything else, or host images of another kind, throws fxx::Exception
// ("DomainTransfer: ..."); a missing kernel throws ocl::Exception. Results are new images of the
// engine's own kind over exactly the box.
//
// Degenerate settings do nothing instead of dividing by empty windows: a spatial or range sigma
// that is not positive, or an empty box, gives back the data image itself.
#include <functional>

#include "core/ID.h"
#include "core/Intrusive.h"
#include "framework/Operator.h"

namespace fxx {

class Engine;
class Image;
namespace ocl {
class Kernel;
}

class DomainTransfer {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // The kernels of one filtering job, fetched on first use on the OpenCL engine and kept for the
    // job (one record serves images of one channel layout). Empty on the CPU.
    struct Kernels {
        Kernels();
        ~Kernels();
        Kernels(Kernels const&) = delete;
        Kernels& operator=(Kernels const&) = delete;

        boost::intrusive_ptr<ocl::Kernel> calcH, calcV, filterH, filterV;
    };

    // Iterations beyond this would overflow the sigma schedule; apply refuses them.
    static constexpr int kMaxIterations = 15;

    void init() {}
    void prepare(ID const&, Operator::OutputContext&) const {}

    // Fills both transform images over the box from the guide.
    void calTransform(Engine* engine, Kernels& kernels, Image const& guide, Image& horizontal, Image& vertical,
                      float ratio, Box const& box) const;
    // One horizontal and one vertical pass with radius sigma x sqrt(3): a new image over the box.
    // A sigma that is not positive gives back the data image.
    ImagePtr filter2D(Engine* engine, Kernels& kernels, ImagePtr const& data, ImagePtr const& horizontal,
                      ImagePtr const& vertical, float sigma, Box const& box) const;
    // filter2D of each of two one-channel host planes, written over the plane itself: each plane's
    // bits those filter2D gives it, the two taken through each pass together so that a line's
    // window is found once for both (they share the transforms), and no new image made. Host
    // images only (anything else throws fxx::Exception); a sigma that is not positive, or an empty
    // box, leaves the planes as they are.
    void filter2DPair(Engine* engine, Image& first, Image& second, Image const& horizontal, Image const& vertical,
                      float sigma, Box const& box) const;
    // filter2DPair at sigmas[0] then sigmas[1] over the x and y (channels 0 and 1) of a float RGBA
    // host flow, through the one-channel host planes `first` and `second` (scratch over the box),
    // written over the flow's x and y within `kept` (inside the box; the rest of the flow left):
    // the bits of splitting the flow into the planes, filter2DPair twice and merging them back,
    // without the split's and the merge's passes. Sigmas not both positive, an empty box or a kept
    // box outside it leave the flow as it is; images of other kinds throw fxx::Exception.
    void filterFlowPair(Engine* engine, Image& flow, Image& first, Image& second, Image const& horizontal,
                        Image const& vertical, float const (&sigmas)[2], Box const& box, Box const& kept) const;
    // The transforms of the data image for sigmaS / sigmaR, then `iterations` filter passes with
    // sigma_i = 2^(N-1-i) sigmaS sqrt(3) / sqrt(4^N - 1). No iterations: null (after the
    // transforms). More than kMaxIterations throws.
    ImagePtr apply(Engine* engine, Kernels& kernels, ImagePtr data, ImagePtr const& horizontal,
                   ImagePtr const& vertical, int iterations, float sigmaS, float sigmaR, Box const& box) const;
    // Two iterations with transform images and kernels of its own (the int is not read). Null for
    // a null image.
    ImagePtr apply(Engine* engine, ImagePtr image, Box const& box, int, float sigmaS, float sigmaR) const;

    // in blended with one smoothing of itself: S + fine x (in - S), S from one iteration with
    // sigmaS = max(0.0125 w, 5), sigmaR = 0.1; w is `frameWidth`, the width of the frame the box
    // lies in (the box's own width when 0): the sigmas are the frame's, whatever part of it is
    // filtered.
    ImagePtr smoothing(Engine* engine, ImagePtr const& input, Box const& box, float fine, float frameWidth = 0) const;
    // Base L0 and detail bands from three two-iteration smoothings of the input (sigmaS =
    // max(0.0125 w, 5), max(0.01875 w, 5), max(0.028125 w, 5); sigmaR = 0.1, 0.15, 0.225):
    // L0 + coarse (L1 - L0) + medium (L2 - L1) + fine (in - L2). w as for smoothing. A coarse gain
    // of 1 takes L0 out of the sum and leaves its smoothing unmade (and medium 1 besides, L1's).
    // With `overInput` (the caller reads the input no more and nothing else holds it) a host
    // result whose layout is the input's may be written over the input instead of a new image.
    ImagePtr boostDetail(Engine* engine, ImagePtr const& input, Box const& box, float coarse, float medium,
                         float fine, float frameWidth = 0, bool overInput = false) const;
    // boostDetail's smoothings without their recombination, for a host caller that recombines
    // each row as it reads it (recombineDetailRow) instead of reading a recombined picture back:
    // L0, L1 and L2 over the box (one image standing for two where a gain of 1 leaves a smoothing
    // unmade), the very images boostDetail recombines, so the caller's rows are its bits. Host
    // working images, to be read within the call and let go. Empty where boostDetail takes
    // another road than the host's passes in lanes (a device, a four-channel input, a processor
    // without the lanes, settings that smooth nothing): the caller then takes boostDetail.
    struct DetailLayers {
        ImagePtr l0, l1, l2;
    };
    // With `fill` the input is not yet made: detailLayers has each of its rows made over a span
    // of columns (fill(x0, x1, y), from several threads at once, no pixel twice) just before its
    // first pass reads them, so that a picture measured from another is read while its rows lie
    // in the cache instead of made by a pass of its own and read back. Where it comes back empty
    // no row has been made.
    DetailLayers detailLayers(Engine* engine, ImagePtr const& input, Box const& box, float coarse, float medium,
                              float fine, float frameWidth = 0,
                              std::function<void(int x0, int x1, int y)> const* fill = nullptr) const;
    // n floats of boostDetail's recombination, (in - L2) fine + ((L2 - L1) medium + ((L1 - L0)
    // coarse + L0)), in its own arithmetic.
    static void recombineDetailRow(float const* in, float const* l0, float const* l1, float const* l2, float* out,
                                   int n, float coarse, float medium, float fine);
    // How far, in pixels on each side, smoothing and boostDetail read for a frame of that width:
    // a pass takes the pixels whose transformed distance lies within its radius, and a distance
    // grows by at least 1 a pixel, so each iteration reads at most its radius away. A box filtered
    // with this much of the picture around it gives the pixels the whole frame gives there (to
    // the rounding of the distances' running sums).
    static int detailReach(float frameWidth);
};

}  // namespace fxx
