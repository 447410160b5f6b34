#pragma once
// De-interlacing around operators that must see whole frames: when the host renders one field at
// a time, deInterlace turns the field image into a full frame before the work and reInterlace
// turns the result back into a field afterwards; both hand the work to the engine's own
// operations. Progressive renders, mode Off and null images pass the image through (the very
// same object).
//
// Callers pass firstField = (the fractional part of the render time in frames < 0.25): the
// half-frame time of the second field selects the field opposite to the context's.
#include "core/Intrusive.h"
#include "framework/Operator.h"

namespace fxx {

class Image;

// Operators offer it as the choice "deInterlace" ("DeInterlaceMode": "Off", "Field Double",
// "Interpolate"; default Interpolate).
enum DeInterlaceMode : int {
    kDeInterlace_Off = 0,
    kDeInterlace_FieldDouble = 1,  // the missing rows repeat the field's rows
    kDeInterlace_Interpolate = 2,  // the missing rows average the neighbouring field rows
};

boost::intrusive_ptr<Image> deInterlace(boost::intrusive_ptr<Image> image, DeInterlaceMode mode, bool firstField,
                                        Operator::OutputContext const& context);
boost::intrusive_ptr<Image> reInterlace(boost::intrusive_ptr<Image> image, DeInterlaceMode mode, bool firstField,
                                        Operator::OutputContext const& context);

}  // namespace fxx
