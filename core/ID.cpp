#include "core/ID.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fxx {

namespace {

// Position of the n-th dot (n >= 1) in [text, text + length), or -1.
std::int32_t nthDot(char const* text, std::int32_t length, int n) {
    for (std::int32_t i = 0; i < length; ++i) {
        if (text[i] == '.' && --n == 0) return i;
    }
    return -1;
}

std::int32_t lastDot(char const* text, std::int32_t length) {
    for (std::int32_t i = length - 1; i >= 0; --i) {
        if (text[i] == '.') return i;
    }
    return -1;
}

}  // namespace

ID::ID(ID const& base, ID const& suffix) {
    if (base.empty()) {
        String::operator=(suffix);
    } else if (suffix.empty()) {
        String::operator=(base);
    } else {
        *this = join(base, suffix.c_str(), static_cast<std::size_t>(suffix.length()));
    }
}

ID ID::slice(std::int32_t from, std::int32_t n, bool referConstant) const {
    char const* start = c_str() + from;
    if (referConstant && is_constant()) return ID(start, n, true);
    return ID(const_cast<char*>(start), n);  // the copying form
}

ID ID::join(ID const& left, char const* right, std::size_t n) {
    std::size_t l = static_cast<std::size_t>(left.length());
    if (l + n + 1 > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("fxx::ID: identifier too long");
    std::string text;
    text.reserve(l + 1 + n);
    text.append(left.c_str(), l).push_back('.');
    text.append(right, n);
    return ID(text);
}

int ID::depth() const noexcept {
    if (empty()) return 0;
    return 1 + static_cast<int>(std::count(c_str(), c_str() + length(), '.'));
}

ID ID::base() const {
    if (empty()) return ID();
    std::int32_t k = nthDot(c_str(), length(), 1);
    return k < 0 ? ID() : slice(0, k, false);
}

ID ID::lastBase() const {
    if (empty()) return ID();
    std::int32_t k = lastDot(c_str(), length());
    return k < 0 ? ID() : slice(0, k, false);
}

ID ID::baseLevel(int n) const {
    if (n < 0 || empty()) return ID();
    if (n == 0) return *this;
    std::int32_t k = nthDot(c_str(), length(), n);
    return k < 0 ? ID() : slice(0, k, false);
}

ID ID::suffix() const { return suffixLevel(1); }

ID ID::suffixLevel(int n) const {
    if (n < 0 || empty()) return ID();
    if (n == 0) return *this;
    std::int32_t k = nthDot(c_str(), length(), n);
    if (k < 0 || k + 1 >= length()) return ID();
    return slice(k + 1, length() - k - 1, true);
}

ID ID::lastSuffix() const {
    if (empty()) return ID();
    std::int32_t k = lastDot(c_str(), length());
    if (k < 0) return *this;
    if (k + 1 >= length()) return ID();
    return slice(k + 1, length() - k - 1, true);
}

bool ID::hasBase(char const* name) const {
    if (empty() || !name) return false;
    std::size_t m = std::strlen(name);
    std::size_t n = static_cast<std::size_t>(length());
    return n > m && std::memcmp(c_str(), name, m) == 0 && c_str()[m] == '.';
}

bool ID::hasSuffix(char const* name) const {
    if (empty() || !name) return false;
    std::size_t m = std::strlen(name);
    std::size_t n = static_cast<std::size_t>(length());
    return n > m && c_str()[n - m - 1] == '.' && std::memcmp(c_str() + n - m, name, m) == 0;
}

ID ID::operator+(char const* text) const {
    if (!text || !text[0]) return *this;
    if (empty()) return ID(text);
    return join(*this, text, std::strlen(text));
}

ID ID::operator+(String const& text) const {
    if (text.empty()) return *this;
    if (empty()) return ID(text);
    return join(*this, text.c_str(), static_cast<std::size_t>(text.length()));
}

ID ID::operator+(std::string const& text) const {
    if (text.empty()) return *this;
    if (empty()) return ID(text);
    return join(*this, text.data(), text.size());
}

ID ID::operator+(ID const& text) const { return *this + static_cast<String const&>(text); }

}  // namespace fxx
