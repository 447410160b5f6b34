#pragma once
// An audio sample buffer, reference counted like images. Operators and contexts only hold and hand
// on references to it.
#include "core/Intrusive.h"

namespace fxx {

class Audio : public intrusive_base {
public:
    ~Audio() override = default;
};

}  // namespace fxx
