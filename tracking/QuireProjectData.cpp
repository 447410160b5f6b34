/*
 * Holds a byte blob and converts it to and from a text framed by a header, a size and a footer.
 * toString and fromString mirror each other, and makeFromString wraps fromString. createFromString
 * repeats the reader's checks only when the result is empty, to pick the exception, so a change to
 * the layout or to a check belongs in both readers.
 */
#include "tracking/QuireProjectData.h"

#include <cstring>
#include <string>

#include "core/Exception.h"

namespace fxx {

boost::intrusive_ptr<QuireProjectData> QuireProjectData::makeFromString(String const& text) {
    boost::intrusive_ptr<QuireProjectData> value(new QuireProjectData);
    value->fromString(text);
    return value;
}

String QuireProjectData::type() const { return String("quireprojectdata"); }

String QuireProjectData::toString() const {
    // The explicit 8 leaves out the array's terminating zero. The text is 24 bytes longer than the
    // blob: 3 bytes give 27.
    std::string out(kQuireProjDataHeader, 8);
    std::uint64_t n = bytes_.size();
    for (int i = 0; i < 8; ++i) out.push_back(char((n >> (8 * i)) & 0xFF));
    out.append(reinterpret_cast<char const*>(bytes_.data()), bytes_.size());
    out.append(kQuireProjDataFooter, 8);
    return String::copy(out.data(), std::int32_t(out.size()));
}

void QuireProjectData::fromString(String const& text) {
    std::size_t const length = std::size_t(text.length());
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text.c_str());
    // Cleared before any check, so each early return leaves an empty value rather than the
    // previous blob.
    bytes_.clear();
    if (length < 16 || std::memcmp(p, kQuireProjDataHeader, 8) != 0) return;
    std::uint64_t n = 0;
    // Reading through unsigned char keeps bytes above 127 from sign-extending into the higher size
    // bytes. In the check below, the first comparison keeps the subtraction in the second from
    // wrapping. For a text of 27 bytes, n = 3 leaves 8 for the footer and passes, while n = 4
    // leaves 7 and is refused.
    for (int i = 0; i < 8; ++i) n |= std::uint64_t(p[8 + i]) << (8 * i);
    // The blob and the footer must lie inside the text: a damaged size never allocates.
    if (n > length - 16 || length - 16 - n < 8) return;
    if (std::memcmp(p + 16 + n, kQuireProjDataFooter, 8) != 0) return;
    bytes_.assign(p + 16, p + 16 + n);
}

boost::intrusive_ptr<CustomValueType> QuireProjectData::createFromString(String const& text) const {
    boost::intrusive_ptr<QuireProjectData> value = makeFromString(text);
    std::size_t const length = std::size_t(text.length());
    // An empty text is accepted as an empty value and does not throw.
    if (length == 0 || !value->bytes_.empty()) return value;
    // Read as empty: a project whose blob is empty, or a text the reader refused.
    unsigned char const* p = reinterpret_cast<unsigned char const*>(text.c_str());
    if (length < 16 || std::memcmp(p, kQuireProjDataHeader, 8) != 0)
        throw Exception("not a planar tracker project (it does not begin with \"QUIRE001\" and a size)");
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= std::uint64_t(p[8 + i]) << (8 * i);
    if (n > length - 16 || length - 16 - n < 8)
        throw MessageException("a planar tracker project whose size field (" + std::to_string(n) + " bytes) runs past its end");
    if (std::memcmp(p + 16 + n, kQuireProjDataFooter, 8) != 0)
        throw Exception("a planar tracker project whose blob is not followed by \"QUIRZ001\"");
    // Reached only by a well-formed text whose blob size is 0.
    return value;
}

void QuireProjectData::setData(void const* bytes, std::uint64_t count) {
    if (!bytes || count == 0) {
        bytes_.clear();
        return;
    }
    auto const* b = static_cast<std::uint8_t const*>(bytes);
    bytes_.assign(b, b + count);
}

String QuireProjectData::dataString() const {
    if (bytes_.empty()) return String();
    return String::copy(reinterpret_cast<char const*>(bytes_.data()), std::int32_t(bytes_.size()));
}

}  // namespace fxx
