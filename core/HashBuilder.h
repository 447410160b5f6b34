#pragma once
// An MD5 digest over a sequence of values, strings, identifiers and bytes, returned as a UUID.
// Items are concatenated with no separators or lengths, so only the byte sequence matters:
// adding "ab" then "c" gives the digest of adding "a" then "bc". Digests serve as cache keys.
#include "core/UUID.h"

#include <cstddef>
#include <memory>

namespace fxx {

class ID;
class String;
class Value;
struct md5_ctx;

class HashBuilder {
public:
    HashBuilder();
    ~HashBuilder();
    HashBuilder(HashBuilder const&) = delete;
    HashBuilder& operator=(HashBuilder const&) = delete;

    // A value adds bytes by its kind (little-endian): float 4, integer 4, double 8, point 8 (two
    // floats), size 8 (two 32-bit integers), bool 1 (0 or 1), colour 16 (four floats); any other
    // kind adds the characters of its text form, nothing when that is empty.
    void add(Value const& value);
    void add(void const* bytes, std::size_t length);
    void add(String const& text);  // its characters, no terminator
    void add(ID const& id);
    void add(char const* text);    // nothing for null or empty text

    // The digest of everything added since construction or reset, as the bytes of a UUID in
    // digest order. It does not end the sequence: asking again gives the same digest, and later
    // adds continue it.
    UUID hash() const;
    void reset();

    static void test();

private:
    std::unique_ptr<md5_ctx> ctx_;
};

}  // namespace fxx
