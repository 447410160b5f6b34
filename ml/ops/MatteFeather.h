#pragma once
// The feather of a detection's matte run only where it changes anything. The library's matte is 0
// but over what it found, and the feather of zeros is zeros: so each part of the matte's pixels
// that are not 0 (firstChannelParts), grown by what the feather reaches, is feathered on its own.
// A face or a plate is a small part of a 4K frame, whose whole feather cost more than the rest of
// the render around the library's call. One part's feather is handed on as it is, a picture over
// that part's reach (0 outside it, as every picture is outside its data box): copied back into
// the frame's matte it was another pass over a plate's third of the frame.
#include <boost/intrusive_ptr.hpp>

#include <utility>
#include <vector>

#include "framework/Operator.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/WithinView.h"
#include "ml/ops/ZeroMatte.h"

namespace fxx::ml {

// `feathered` as a picture of `frame`'s layout (a matte's) over exactly `box`, which it covers:
// itself where it is so already, a host picture's pixels borrowed; nothing where it cannot be
// (another layout, a device picture over more than the box).
inline boost::intrusive_ptr<Image> matteOver(boost::intrusive_ptr<Image> const& feathered, Image const& frame,
                                             Box const& box) {
    Image::Descriptor want = frame.descriptor();
    want.dod = box;
    if (feathered->descriptor() == want) return feathered;
    Image::Descriptor same = feathered->descriptor();
    same.dod = box;
    if (!(same == want) || !feathered->data || feathered->type != Image::kType_Host) return nullptr;
    return within(feathered, box);  // `want`'s layout: the picture's own, over the box
}

// The matte over all of `frame` (0 where it has no data): a picture that covers it as it is, else
// one made so. For the passes that take a matte's data box for theirs (the lerp, a matte handed on
// to the host).
inline boost::intrusive_ptr<Image> matteOverFrame(Engine& engine, boost::intrusive_ptr<Image> const& matte,
                                                  Box const& frame) {
    if (!matte || matte->dod.contains(frame)) return matte;
    return engine.copyPadded(matte, frame);
}

// `matte` is the library's one-channel float host matte, `ready` the same on the render's engine
// (which this may write into); `pass()` makes the feather's pass. The feathered matte: the one
// part's feathered picture over its reach where there is one (0 outside it), else `ready`
// feathered over the parts' reach; the matte itself when it is all zeros; nothing when the whole
// frame had best be feathered as one (its parts cannot be told, or they and their reach cover
// most of it, or a part's feather does not come back as a picture of the matte's own layout).
// Where it answers a matte, `reached` (when given) gets the boxes outside which `matte` is 0.
template <class MakePass>
boost::intrusive_ptr<Image> featherParts(Operator::EvalContext const& ctx, Image const& matte,
                                         boost::intrusive_ptr<Image> const& ready, MakePass const& pass,
                                         std::vector<Box>* reached = nullptr) {
    std::optional<std::vector<Box>> const parts = firstChannelParts(matte);
    if (!parts || !ready || !ctx.output.engine) return nullptr;
    if (parts->empty()) {
        MatteParts::tell(ready, {});
        if (reached) reached->clear();
        return ready;
    }
    std::vector<Box> reach;
    for (Box const& part : *parts) reach.push_back(pass().reads(ctx.output, part).intersect(matte.dod));
    reach = unitedBoxes(std::move(reach));
    if (coveredShare(reach, matte.dod) > 0.75) return nullptr;
    // Every part feathered before any is written back: a part's feather reads around it, maybe
    // over another part's reach.
    std::vector<boost::intrusive_ptr<Image>> feathered;
    for (Box const& r : reach) {
        Operator::EvalContext part = ctx;
        part.image.reset();
        part.output.roi = r;
        if (!pass().input(ready).run(part) || !part.image || part.image->format != ready->format ||
            part.image->channelMask != ready->channelMask || !part.image->dod.contains(r))
            return nullptr;
        feathered.push_back(part.image);
    }
    if (reach.size() == 1)
        if (boost::intrusive_ptr<Image> const own = matteOver(feathered.front(), *ready, reach.front())) {
            // The library's matte is left as it drew it: not 0 over its parts alone.
            if (reached) *reached = *parts;
            MatteParts::tell(own, std::move(reach));
            return own;
        }
    for (std::size_t i = 0; i < reach.size(); ++i) ctx.output.engine->copy(*feathered[i], *ready, reach[i]);
    // Outside the reach the matte is still the library's zeros.
    if (reached) *reached = reach;
    MatteParts::tell(ready, std::move(reach));
    return ready;
}

}  // namespace fxx::ml
