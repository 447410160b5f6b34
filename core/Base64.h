#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) between byte buffers and text.
#include "core/String.h"

namespace fxx {

class Base64 {
public:
    // The padded encoding of the buffer's bytes; the string without text for an empty buffer.
    static String encode(StringBuffer const& data);

    // The bytes the text encodes. Decoding stops, without error, at the first "=", at the first
    // byte outside the alphabet, or at the end; a last incomplete group of k characters gives
    // k - 1 bytes. The empty buffer for a string without text.
    static StringBuffer decode(String const& text);
};

}  // namespace fxx
