#pragma once
// The planar tracker's project: one opaque blob that only the tracker's engine reads, carried in a
// custom parameter value. Its text form is raw bytes: "QUIRE001", the blob size (64-bit,
// little-endian), the blob, "QUIRZ001".
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "core/Value.h"

namespace fxx {

inline constexpr char kQuireProjDataHeader[] = "QUIRE001";
inline constexpr char kQuireProjDataFooter[] = "QUIRZ001";

class QuireProjectData : public CustomValueType {
public:
    QuireProjectData() = default;

    // A new value read from a text form.
    static boost::intrusive_ptr<QuireProjectData> makeFromString(String const& text);

    bool isBinary() const override { return true; }
    String type() const override;  // "quireprojectdata"
    String toString() const override;
    // A malformed text leaves the value empty (createFromString throws for it instead).
    void fromString(String const& text) override;
    boost::intrusive_ptr<CustomValueType> createFromString(String const& text) const override;

    void setData(void const* bytes, std::uint64_t count);
    // The blob alone.
    String dataString() const;
    void clearData() { bytes_.clear(); }
    std::uint64_t size() const { return bytes_.size(); }
    std::uint8_t const* data() const { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace fxx
