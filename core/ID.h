#pragma once
// A dotted identifier ("prism.amount": the level "amount" inside "prism") naming operators,
// parameters, groups, ports, kernels and settings. It is a String with operations that take the
// levels apart and join them; comparison, ordering and hashing are the String's. The separator is
// the single byte "." with no escaping.
#include "core/String.h"

namespace fxx {

class ID : public String {
public:
    constexpr ID() noexcept = default;
    ID(ID const& other) noexcept = default;
    ID(ID&& other) noexcept = default;
    ID(String const& text) noexcept : String(text) {}
    ID(std::string const& text) : String(text) {}
    ID(char const* text, std::int32_t length = -1, bool constant = false) : String(text, length, constant) {}
    ID(char* text, std::int32_t length = -1) : String(text, length) {}
    // base + "." + suffix; either side alone when the other has no text.
    ID(ID const& base, ID const& suffix);

    ID& operator=(ID const& other) noexcept = default;
    ID& operator=(ID&& other) noexcept = default;
    using String::operator=;

    // 0 without text, otherwise 1 + the number of dots.
    int depth() const noexcept;
    // Text before the first / last dot; no text when there is no dot.
    ID base() const;
    ID lastBase() const;
    // n = 0: the whole identifier; otherwise the text before the n-th dot (no text when there are
    // fewer dots or n < 0).
    ID baseLevel(int n) const;
    // Text after the first / n-th dot; no text when there is no such dot or nothing follows it.
    ID suffix() const;
    ID suffixLevel(int n) const;
    // Text after the last dot; the whole identifier when there is no dot.
    ID lastSuffix() const;
    // Whether the identifier begins with name + "." / ends with "." + name.
    bool hasBase(char const* name) const;
    bool hasSuffix(char const* name) const;

    // Joining: an empty right side gives this identifier; no text on the left gives the right
    // side; otherwise left + "." + right.
    ID operator+(char const* text) const;
    ID operator+(String const& text) const;
    ID operator+(std::string const& text) const;
    ID operator+(ID const& text) const;

private:
    // The bytes [from, from + n) of this identifier: a reference into constant text, or a copy.
    ID slice(std::int32_t from, std::int32_t n, bool referConstant) const;
    static ID join(ID const& left, char const* right, std::size_t n);
};

}  // namespace fxx

template <>
struct std::hash<fxx::ID> {
    std::size_t operator()(fxx::ID const& s) const { return s.hash(); }
};
