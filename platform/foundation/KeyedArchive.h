#pragma once
// Keyed archiving of object graphs: the stand-in for NSKeyedArchiver / NSKeyedUnarchiver as the
// plug-in state uses them. The archive is a binary property list that wraps the root object:
//
//   { "$archiver": "KeyedArchive", "$version": 1, "$root": <object> }
//
// Numbers, texts and data are written as they are and arrays as arrays. A dictionary, whose keys
// may be texts or integers, is written as { "$class": "dict", "keys": [...], "values": [...] } in
// key order, so the same dictionary always gives the same bytes and enumerates in the same order
// after decoding. Any other shape is refused by the decoder.
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/PropertyList.h"

namespace fxx::platform {

class KeyedArchiver {
public:
    // The archive of the root object, or nothing (with *error set) when the graph holds a null
    // object or a text that is not UTF-8 or holds a zero byte.
    static std::optional<Bytes> archivedData(Object const& root, std::string* error = nullptr);
};

class KeyedUnarchiver {
public:
    // The classes a caller accepts, as with a secure unarchiver: every object of the graph must be
    // of one of them.
    enum Class : unsigned {
        kDictionary = 1,
        kArray = 2,
        kData = 4,
        kString = 8,
        kNumber = 16,
        kAll = 31,
    };

    // Decodes an archive strictly and within the limits; nothing (with *error set) for garbage,
    // truncated or oversized input, a foreign shape, or an object of a class not allowed.
    static std::optional<Object> unarchivedObject(unsigned allowedClasses, void const* bytes, std::size_t length,
                                                  std::string* error = nullptr,
                                                  PropertyListLimits const& limits = {});
    static std::optional<Object> unarchivedObject(unsigned allowedClasses, Bytes const& bytes,
                                                  std::string* error = nullptr,
                                                  PropertyListLimits const& limits = {}) {
        return unarchivedObject(allowedClasses, bytes.data(), bytes.size(), error, limits);
    }
};

}  // namespace fxx::platform
