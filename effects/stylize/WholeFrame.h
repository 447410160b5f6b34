#pragma once
// The base of the stylize effects whose every output pixel may depend on any pixel of the frame
// (the glitch's shifted rows, the mosaic's grid laid on the picture's box): composed operators
// (kit::Composite) that read their input over the whole frame, united with the request, while the
// request itself stays as it was asked (kKeepsRequest) and the output's domain is the input's.
#include "framework/Composite.h"

namespace fxx::stylize {

template <class Self, class P>
class WholeFrame : public kit::Composite<Self, P> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    static constexpr bool kKeepsRequest = true;

    Box reads(P const&, InputContext const&, Box const& roi, OutputContext const& out) const {
        Box const frame(0, 0, out.size.width, out.size.height);
        return roi.isInfinite() || frame.isEmpty() ? roi : frame.unite(roi);
    }
};

}  // namespace fxx::stylize
