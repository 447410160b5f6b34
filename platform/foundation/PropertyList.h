#pragma once
// Binary property lists (libplist) for the objects of Object.h.
//
// Decoding takes bytes from outside (the host hands the archived state back, preference files can
// be damaged), so it is strict and bounded: the input size is capped, the object table of the
// binary list is checked before libplist sees it (offsets, references, reference cycles, nesting
// depth and the size the list would expand to when shared objects are copied out), and only the
// kinds that Object can hold are accepted. Any failure is an error result, never a crash.
#include <cstddef>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"

namespace fxx::platform {

struct PropertyListLimits {
    std::size_t maxBytes = std::size_t(64) << 20;     // input size
    std::size_t maxDepth = 64;                         // nesting of arrays and dictionaries
    std::size_t maxNodes = 200'000;                    // objects after expansion
    std::size_t maxPayload = std::size_t(128) << 20;   // text and data bytes after expansion
};

// A plain binary property list. Dictionary keys must be texts; texts must be UTF-8 without NUL
// bytes; the null object cannot be written. Answers nothing (and sets *error) on such values.
std::optional<Bytes> encodeBinaryPropertyList(Object const& root, std::string* error = nullptr);

// Reads a binary property list. Dates, identifiers (UIDs), sets and null objects are refused, as
// are dictionaries with a repeated key.
std::optional<Object> decodeBinaryPropertyList(void const* bytes, std::size_t length,
                                               PropertyListLimits const& limits = {},
                                               std::string* error = nullptr);
inline std::optional<Object> decodeBinaryPropertyList(Bytes const& bytes, PropertyListLimits const& limits = {},
                                                      std::string* error = nullptr) {
    return decodeBinaryPropertyList(bytes.data(), bytes.size(), limits, error);
}

// Reads an XML property list (the bundles' Info.plist files, which the build writes).
std::optional<Object> decodeXmlPropertyList(void const* bytes, std::size_t length,
                                            PropertyListLimits const& limits = {},
                                            std::string* error = nullptr);

// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUtf8(std::string_view text);

}  // namespace fxx::platform
