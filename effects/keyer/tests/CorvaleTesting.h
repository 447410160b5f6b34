#pragma once
// Keys the keyer core's tests share: spherical shapes around the backing colour.
#include "core/Value.h"
#include "effects/keyer/CorvaleData.h"

namespace fxx::corvale_testing {

// A value whose elements all hold spheres of the radii (inner, middle, outer), on 0..65535.
inline boost::intrusive_ptr<corvale::CorvaleData> spheres(float in, float mid, float out) {
    boost::intrusive_ptr<corvale::CorvaleData> d(new corvale::CorvaleData);
    for (corvale::CorvaleDataElement& e : d->elements) {
        e.inner.fill(in);
        e.middle.fill(mid);
        e.outer.fill(out);
    }
    return d;
}

inline Value dataValue(boost::intrusive_ptr<corvale::CorvaleData> const& d) {
    return Value(boost::intrusive_ptr<CustomValueType>(d));
}

}  // namespace fxx::corvale_testing

#include "image/Image.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::corvale_testing {

// A recording context whose "foreground" input is a picture.
struct FrameUiContext : test::RecordingUiContext {
    boost::intrusive_ptr<Image> foreground;
    Value getInput(ID const& input, double time = kCurrentTime) const override {
        RecordingUiContext::getInput(input, time);
        if (input == ID("foreground") && foreground) return Value::object(foreground);
        return Value();
    }
};

// The stored key of a context, or null.
inline corvale::CorvaleData const* storedData(test::RecordingUiContext const& ctx) {
    auto const it = ctx.values.find(ID("corvaleData"));
    if (it == ctx.values.end()) return nullptr;
    return dynamic_cast<corvale::CorvaleData const*>(it->second.custom().get());
}

}  // namespace fxx::corvale_testing
