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
