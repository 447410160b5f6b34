#pragma once
// The keyer's stored state: the three shape sets of its key ("corvaleData") and the pixels last
// sampled on screen ("corvaleSamples"). Both text forms are raw little-endian bytes that projects
// keep, so a value written by one build must read back byte for byte in another.
//
// Keyer data string (a value that is not all zero), exactly 2,400 bytes:
//   0     "CORVA001"
//   8     u64 2376, the byte size of the three elements
//   16    element 0, 808 element 1, 1600 element 2: each inner, middle, outer, 66 floats apiece
//   2392  "CORVZ001"
// An all-zero value (negative zeros count as zero) writes the empty string. A string with a wrong
// header or size field, or one that ends before the three elements do, leaves the value as it
// was; the reader never reads past the end. Bytes after the elements are not checked.
//
// Sample list: 16 bytes a sample (four floats), no header; trailing bytes short of a sample are
// dropped.
//
// Those are the rules of stored values (fromString). createFromString, which takes a value given
// from outside, throws instead of keeping or dropping anything: keyer data that is not empty and
// has a wrong header or size field or ends early, a sample list that is no whole number of samples
// or whose bytes are all printable text (as no list of picture floats is).
#include <array>
#include <cstdint>
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Value.h"
#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale {

struct FXX_EXPORT CorvaleDataElement {
    using Table = std::array<float, kAxisCount>;
    Table inner{}, middle{}, outer{};

    void clear();
    bool operator==(CorvaleDataElement const& other) const;  // byte for byte: +0 and -0 differ
    bool isDefault() const;                                  // every entry == 0.0
    static bool isZero(Table const& table);
    void fromFixcoef(fixcoef const& record);
    // A record reset by initialize_data with these three shape tables.
    fixcoef toFixcoef() const;
};

class FXX_EXPORT CorvaleData : public CustomValueType {
public:
    static String const kCorvaleDataHeader;  // "CORVA001"
    static String const kCorvaleDataFooter;  // "CORVZ001"
    static constexpr std::uint64_t kCorvaleDataElementsSize = 3 * 3 * kAxisCount * sizeof(float);
    static constexpr std::size_t kStringSize = 8 + 8 + kCorvaleDataElementsSize + 8;

    CorvaleData() = default;
    CorvaleData(CorvaleData const& other) : CustomValueType(), elements(other.elements) {}
    CorvaleData& operator=(CorvaleData const& other) {
        elements = other.elements;
        return *this;
    }

    void clearData();
    bool isDefault() const;

    bool isBinary() const override { return true; }
    String type() const override;  // "corvalefixcoef"
    String toString() const override;
    void fromString(String const& text) override;
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

    std::array<CorvaleDataElement, 3> elements{};
};

class FXX_EXPORT CorvaleSampleData : public CustomValueType {
public:
    bool isBinary() const override { return true; }
    String type() const override;  // "corvalesampledata"
    String toString() const override;
    void fromString(String const& text) override;
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

    std::vector<Pixel> samples;
};

}  // namespace fxx::corvale
