#pragma once
// The feather of a detection's matte run only where it changes anything. The library's matte is 0
// but over what it found, and the feather of zeros is zeros: so each part of the matte's pixels
// that are not 0 (firstChannelParts), grown by what the feather reaches, is feathered on its own
// and written back into the matte, which stays 0 elsewhere. A face or a plate is a small part of a
// 4K frame, whose whole feather cost more than the rest of the render around the library's call.
#include <boost/intrusive_ptr.hpp>

#include <vector>

#include "framework/Operator.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ml/ops/ZeroMatte.h"

namespace fxx::ml {

// `matte` is the library's one-channel float host matte, `ready` the same on the render's engine
// (which this writes into); `pass()` makes the feather's pass. The feathered matte; the matte
// itself when it is all zeros; nothing when the whole frame had best be feathered as one (its
// parts cannot be told, or they and their reach cover most of it, or a part's feather does not
// come back as a picture of the matte's own layout). Where it answers a matte, `reached` (when
// given) gets the boxes outside which both `matte` and `ready` are 0.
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
    for (std::size_t i = 0; i < reach.size(); ++i) ctx.output.engine->copy(*feathered[i], *ready, reach[i]);
    // Outside the reach the matte is still the library's zeros.
    if (reached) *reached = reach;
    MatteParts::tell(ready, std::move(reach));
    return ready;
}

}  // namespace fxx::ml
