#pragma once
// A lens flare's description: an ordered list of elements (list order is drawing order), each
// naming an element operator by identifier ("flare_disc"), carrying a display name ("Disc 1") and
// owning that operator in an adapter that keeps every one of its parameter values. It is the value
// of the lens flare's parameter "flare"; projects keep it as its text form, the binary stream
// "FLR1" (little-endian, no padding):
//
//   "FLR1", int32 element count, then per element:
//     identifier record   100, int32 length, the operator identifier
//     name                a text value record (10, int32 length, bytes)
//     parameter map       101, int32 pair count, pairs of identifier record and value record in
//                         identifier order: the adapter's complete value map
//   (records as core/DataStream.h writes them).
//
// Every element's adapter also holds five common parameters, added when the element is set up:
// "axis.pos" (number 1, -2 to 2), "axis.lock" (menu None, X Axis, Y Axis), "axis.offset.x" and
// "axis.offset.y" (numbers 0, -1 to 1) and "noise.enable" (false); the lens flare reads them.
//
// Reading is strict and bounded: text that does not begin with "FLR1", or a count of 0 or less or
// above 4096, gives no elements; a count, length or pair count that is negative or that the bytes left cannot
// hold stops the reader before it allocates for it, and nothing is read past the end. Elements
// read completely before such a stop are kept, the one being read is dropped. Values that come
// back keep their stored kinds; parameters the stream does not mention keep their defaults. That is
// how a stored description reads (fromString, makeFromString); createFromString, which takes a
// value given from outside, throws instead when the text is not empty and does not read whole
// (no "FLR1", a count above 4096, a stream that ends inside an element).
//
// Only identifiers of the flare family ("flare_" ...) are created as operators; an element naming
// anything else, or an operator that is not registered (the registry logs it), keeps its
// identifier, name and values but has no operator, and the lens flare skips it.
#include <vector>

#include "core/DataStream.h"
#include "core/Export.h"
#include "core/Intrusive.h"
#include "core/Value.h"
#include "framework/OpAdapter.h"

namespace fxx {

class FlareElement;

class FXX_EXPORT FlareData : public CustomValueType {
public:
    class Element : public intrusive_base {
    public:
        Element() = default;
        Element(ID const& id, String const& name) : id(id), name(name) {}

        // Creates the operator named by id in the adapter (without a host) and adds the common
        // parameters with their defaults.
        void init();
        // The element record.
        void write(DataStream& stream) const;
        // Reads the record: identifier and name into the element, the parameters into `values`.
        // False when the record does not fit in what is left of the stream.
        bool read(DataStream const& stream, ValueMap& values);
        // The stored value of a parameter (the element's child need not declare it); empty when none.
        Value stored(ID const& id) const {
            auto const it = adapter.getParams().find(id);
            return it == adapter.getParams().end() ? Value() : it->second;
        }
        // The operator as a flare element; null when it is missing or of another kind.
        FlareElement* element() const;

        ID id;
        String name;
        OpAdapter adapter;
    };
    using ElementPtr = boost::intrusive_ptr<Element>;

    FlareData() = default;

    // Sets the element up (Element::init) and appends it.
    void addElement(ElementPtr const& element);
    std::vector<ElementPtr> const& elements() const { return elements_; }

    bool isBinary() const override { return true; }
    String type() const override;  // "flare"
    String toString() const override;
    void fromString(String const& text) override;
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

    static boost::intrusive_ptr<FlareData> makeFromString(String const& text);
    // The description a value holds; null when it holds none.
    static boost::intrusive_ptr<FlareData> of(Value const& value);

    // The item list of "axis.lock": "None", "X Axis", "Y Axis".
    static StringList const& lockItems();
    // Its positions, as numbers: stored descriptions may hold values beyond the menu (above "Y Axis"
    // both axes are held), which must keep reading as they always did.
    enum AxisLock : std::int32_t { kLockNone = 0, kLockX = 1, kLockY = 2 };

private:
    std::vector<ElementPtr> elements_;
};

// The built-in flare of "lensFlare": the Base64 text of its "FLR1" stream (ten elements: two discs,
// two fan rays, spikes, spiral rays, three circle rows and an ellipse).
FXX_EXPORT char const* defaultFlareText();

}  // namespace fxx
