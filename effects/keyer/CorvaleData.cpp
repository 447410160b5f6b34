// The keyer data and sample list values (CorvaleData.h).
#include "effects/keyer/CorvaleData.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/Exception.h"

namespace fxx::corvale {

// Converts the keyer's shape tables and sample lists between memory and their stored bytes, mostly
// by raw copies, so these sizes are part of the stored format. Values written by toString come
// back through fromString, which quietly refuses or trims malformed input. The createFromString
// methods check first, throw on bad input, then hand the same text to fromString on a new object.
static_assert(sizeof(CorvaleDataElement) == 792, "an element is three tables of 66 floats, no padding");
// The sample list's storage is its stored form, so 40 bytes read as two samples with 8 left over.
static_assert(sizeof(Pixel) == 16, "a sample is four floats");

String const CorvaleData::kCorvaleDataHeader("CORVA001");
String const CorvaleData::kCorvaleDataFooter("CORVZ001");

namespace {

// The count is in floats, so both sides must hold at least kAxisCount of them.
void copyTable(float* dst, float const* src) { std::memcpy(dst, src, kAxisCount * sizeof(float)); }

}  // namespace

void CorvaleDataElement::clear() { *this = CorvaleDataElement{}; }

// A NaN equals another with the same bits. An element holding a negative zero is unequal to a
// cleared one, although isDefault() holds for both.
bool CorvaleDataElement::operator==(CorvaleDataElement const& other) const {
    return std::memcmp(this, &other, sizeof(CorvaleDataElement)) == 0;
}

bool CorvaleDataElement::isZero(Table const& table) {
    // A NaN compares unequal to zero, so a table holding one is not zero and toString writes it
    // out.
    for (float v : table)
        if (!(v == 0.0f)) return false;
    return true;
}

bool CorvaleDataElement::isDefault() const { return isZero(inner) && isZero(middle) && isZero(outer); }

void CorvaleDataElement::fromFixcoef(fixcoef const& record) {
    copyTable(inner.data(), record.shape_in);
    copyTable(middle.data(), record.shape_mid);
    copyTable(outer.data(), record.shape_out);
}

fixcoef CorvaleDataElement::toFixcoef() const {
    fixcoef record;
    // The reset comes first, because run after the copies it could wipe the tables just filled in.
    initialize_data(&record);
    copyTable(record.shape_in, inner.data());
    copyTable(record.shape_mid, middle.data());
    copyTable(record.shape_out, outer.data());
    return record;
}

void CorvaleData::clearData() {
    for (CorvaleDataElement& e : elements) e.clear();
}

bool CorvaleData::isDefault() const {
    for (CorvaleDataElement const& e : elements)
        if (!e.isDefault()) return false;
    return true;
}

String CorvaleData::type() const { return String("corvalefixcoef"); }

String CorvaleData::toString() const {
    // Negative zeros are lost here: a value made only of zeros of either sign reads back as all
    // +0.
    if (isDefault()) return String();
    std::string bytes;
    bytes.reserve(kStringSize);
    bytes.append(kCorvaleDataHeader.c_str(), 8);
    std::uint64_t const size = kCorvaleDataElementsSize;  // little-endian on every target we build for
    bytes.append(reinterpret_cast<char const*>(&size), 8);
    for (CorvaleDataElement const& e : elements) {
        bytes.append(reinterpret_cast<char const*>(e.inner.data()), sizeof(e.inner));
        bytes.append(reinterpret_cast<char const*>(e.middle.data()), sizeof(e.middle));
        bytes.append(reinterpret_cast<char const*>(e.outer.data()), sizeof(e.outer));
    }
    bytes.append(kCorvaleDataFooter.c_str(), 8);
    return String(bytes);
}

void CorvaleData::fromString(String const& text) {
    // The counterpart of toString's empty result: no text means all zeros, not a refusal.
    if (text.empty() || text.length() == 0) {
        clearData();
        return;
    }
    std::string_view const bytes = text.view();
    // A string that stops before the elements end is refused like a wrong header: never read past it.
    if (bytes.size() < 16 + kCorvaleDataElementsSize) return;
    if (bytes.substr(0, 8) != kCorvaleDataHeader.view()) return;
    std::uint64_t size = 0;
    std::memcpy(&size, bytes.data() + 8, 8);
    // The last check before the first write, so a refused string never leaves the elements half
    // replaced.
    if (size != kCorvaleDataElementsSize) return;
    char const* p = bytes.data() + 16;
    // Tables lie 264 bytes apart and elements 792, so element 1 starts at 16 + 792 = 808.
    for (CorvaleDataElement& e : elements) {
        std::memcpy(e.inner.data(), p, sizeof(e.inner));
        std::memcpy(e.middle.data(), p + sizeof(e.inner), sizeof(e.middle));
        std::memcpy(e.outer.data(), p + 2 * sizeof(e.inner), sizeof(e.outer));
        p += sizeof(CorvaleDataElement);
    }
}

boost::intrusive_ptr<CustomValueType> CorvaleData::createFromString(String const& text) const {
    std::string_view const bytes = text.view();
    if (!bytes.empty()) {
        // Text shorter than eight bytes fails here too, since substr then yields a shorter view.
        if (bytes.substr(0, 8) != kCorvaleDataHeader.view())
            throw Exception("not keyer data (it does not begin with \"CORVA001\")");
        if (bytes.size() < 16 + kCorvaleDataElementsSize)
            throw MessageException("keyer data of " + std::to_string(bytes.size()) + " bytes ends before its elements do (" +
                                   std::to_string(kStringSize) + " bytes)");
        std::uint64_t size = 0;
        std::memcpy(&size, bytes.data() + 8, 8);
        if (size != kCorvaleDataElementsSize)
            throw MessageException("keyer data whose size field says " + std::to_string(size) + ", not " +
                                   std::to_string(kCorvaleDataElementsSize));
    }
    boost::intrusive_ptr<CorvaleData> value(new CorvaleData);
    // The checks above match fromString's own, so it cannot silently refuse here; empty text skips
    // them and gives an all-zero value.
    value->fromString(text);
    return value;
}

String CorvaleSampleData::type() const { return String("corvalesampledata"); }

String CorvaleSampleData::toString() const {
    if (samples.empty()) return String();
    // The explicit length keeps zero bytes inside the floats from ending the string.
    return String(std::string(reinterpret_cast<char const*>(samples.data()), samples.size() * sizeof(Pixel)));
}

void CorvaleSampleData::fromString(String const& text) {
    std::string_view const bytes = text.view();
    std::size_t const n = bytes.size() / sizeof(Pixel);
    samples.resize(n);
    // With no whole sample the list is left empty and the copy is skipped, as data() may then be
    // null.
    if (n) std::memcpy(static_cast<void*>(samples.data()), bytes.data(), n * sizeof(Pixel));
}

boost::intrusive_ptr<CustomValueType> CorvaleSampleData::createFromString(String const& text) const {
    std::string_view const bytes = text.view();
    if (bytes.size() % sizeof(Pixel) != 0)
        throw MessageException("keyer samples of " + std::to_string(bytes.size()) +
                               " bytes: no whole number of 16-byte samples");
    // Samples are floats: every 16 bytes of a text would pass the size rule, but no float of a
    // picture has four bytes that are all printable characters.
    bool const printable = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) {
        unsigned char const u = static_cast<unsigned char>(c);
        // One byte outside this set is enough to accept the list: 1.0f is stored as 00 00 80 3F,
        // whose zeros are not text.
        return (u >= 0x20 && u < 0x7f) || u == '\t' || u == '\n' || u == '\r';
    });
    // Empty input does not count as printable, though all_of is true for an empty range, so it
    // yields a list without samples.
    if (printable)
        throw MessageException("keyer samples of " + std::to_string(bytes.size()) +
                               " bytes that are all text, not 16-byte float samples");
    boost::intrusive_ptr<CorvaleSampleData> value(new CorvaleSampleData);
    value->fromString(text);
    return value;
}

}  // namespace fxx::corvale
