#pragma once
// The "Highlights" group of the tints that end with the gel's corrections (ops/colour/GelTint.h):
// "highlights" and "exposure", percent, read into members of those names and handed to the
// corrections divided by 100.
#include "framework/Kit.h"

namespace fxx::tints {

template <class P>
kit::Bundle<P> gelHighlightRows() {
    return {kit::group("highlights", "Highlights"),
            kit::param("highlights",
                       ParamDef(50.0, 0.0, 100.0)
                           .setLabel("Preserve Highlights")
                           .setHint("percent of the original colour handed back in proportion to its brightness: "
                                    "none at black, all at white"),
                       &P::highlights),
            kit::param("exposure",
                       ParamDef(0.0, 0.0, 100.0)
                           .setLabel("Exposure Compensation")
                           .setHint("percent of the luma the tint takes away given back"),
                       &P::exposure),
            kit::endGroup()};
}

}  // namespace fxx::tints
