/*
 * Decides whether a field conversion applies and for which field, then passes the image to the
 * context's engine. Both directions share the same test and field choice, so a pair of calls with
 * equal mode, firstField and context is either converted both ways or left alone both ways.
 */
#include "imaging/DeInterlace.h"

#include "image/Engine.h"

namespace fxx {

namespace {

using Field = Operator::OutputContext::Field;

// The context's field for the first field of a frame, the other one for the second.
Field currentField(Operator::OutputContext const& context, bool firstField) {
    Field const f = context.field;
    if (firstField) return f;
    if (f == Operator::OutputContext::kField_Even) return Operator::OutputContext::kField_Odd;
    if (f == Operator::OutputContext::kField_Odd) return Operator::OutputContext::kField_Even;
    // A value that is neither even nor odd has no opposite and is returned unchanged.
    return f;
}

// True when there is nothing to convert; the engine test also guards the dereference in both
// callers.
bool passes(Image const* image, DeInterlaceMode mode, Operator::OutputContext const& context) {
    return !image || mode == kDeInterlace_Off || !context.interlaced || !context.engine;
}

}  // namespace

boost::intrusive_ptr<Image> deInterlace(boost::intrusive_ptr<Image> image, DeInterlaceMode mode, bool firstField,
                                        Operator::OutputContext const& context) {
    if (passes(image.get(), mode, context)) return image;
    // Field Double reaches the engine as false, Interpolate as true.
    return context.engine->deInterlace(std::move(image), currentField(context, firstField),
                                       mode == kDeInterlace_Interpolate);
}

boost::intrusive_ptr<Image> reInterlace(boost::intrusive_ptr<Image> image, DeInterlaceMode mode, bool firstField,
                                        Operator::OutputContext const& context) {
    if (passes(image.get(), mode, context)) return image;
    return context.engine->reInterlace(std::move(image), currentField(context, firstField));
}

}  // namespace fxx
