#include "imaging/Gradient.h"

namespace fxx {

Gradient::Gradient(Stop const* stops, int count) {
    if (stops && count > 0) stops_.assign(stops, stops + count);
}

}  // namespace fxx
