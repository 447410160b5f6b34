/*
 * Turns an object graph into a binary property list and back. On the way out wrap rewrites
 * dictionaries into a keys-and-values form, and the result goes into a small envelope that the
 * property list encoder writes. On the way in the decoder's result must match that envelope
 * exactly before unwrap rebuilds the graph, checking each object against the caller's class mask.
 * The two recursions mirror each other, so a change to the dictionary form in one needs the same
 * change in the other. The first failure ends the whole operation with no result.
 */
#include "platform/foundation/KeyedArchive.h"

namespace fxx::platform {

namespace {

constexpr char kArchiverName[] = "KeyedArchive";
constexpr std::int64_t kArchiveVersion = 1;

// The error text is optional: callers may pass null and rely on the return value alone.
void archiveFail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Recurses through the graph and assigns out only on success, so a null at any depth fails the
// whole archive without leaving a partial result.
bool wrap(Object const& value, Object& out, std::string* error) {
    switch (value.kind()) {
    case Object::Kind::Null:
        archiveFail(error, "keyed archive: cannot archive a null object");
        return false;
    case Object::Kind::Array: {
        Array items;
        items.reserve(value.arrayValue().size());
        for (Object const& item : value.arrayValue()) {
            Object wrapped;
            if (!wrap(item, wrapped, error)) return false;
            items.push_back(std::move(wrapped));
        }
        out = Object(std::move(items));
        return true;
    }
    case Object::Kind::Dictionary: {
        Array keys, values;
        for (auto const& [key, item] : value.dictionaryValue()) {
            // Keys keep their kind: the integer key 7 and the text key "7" are written differently
            // and stay distinct after decoding.
            keys.push_back(key.isInteger() ? Object::integer(key.integer()) : Object::string(key.string()));
            Object wrapped;
            if (!wrap(item, wrapped, error)) return false;
            values.push_back(std::move(wrapped));
        }
        Dictionary encoded;
        encoded.set("$class", Object::string("dict"));
        encoded.set("keys", Object(std::move(keys)));
        encoded.set("values", Object(std::move(values)));
        out = Object(std::move(encoded));
        return true;
    }
    default:
        // Booleans, numbers, texts and data need no wrapping and are copied unchanged.
        out = value;
        return true;
    }
}

// Gives the single mask bit for a kind. Null gives 0, which no mask can match, so unwrap refuses a
// null whatever the caller allows.
unsigned classOf(Object const& value) {
    switch (value.kind()) {
    case Object::Kind::Bool:
    case Object::Kind::Integer:
    case Object::Kind::Real: return KeyedUnarchiver::kNumber;
    case Object::Kind::String: return KeyedUnarchiver::kString;
    case Object::Kind::Data: return KeyedUnarchiver::kData;
    case Object::Kind::Array: return KeyedUnarchiver::kArray;
    case Object::Kind::Dictionary: return KeyedUnarchiver::kDictionary;
    default: return 0;
    }
}

// The same mask applies at each depth. With kArray and kNumber (2 + 16 = 18) an array of integers
// passes, but a text inside it has bit 8, and 8 & 18 is 0, so the whole decode fails.
bool unwrap(Object const& value, unsigned allowed, Object& out, std::string* error) {
    unsigned cls = classOf(value);
    if (!(cls & allowed)) {
        archiveFail(error, "keyed archive: object of a class that is not allowed");
        return false;
    }
    if (value.isArray()) {
        Array items;
        items.reserve(value.arrayValue().size());
        for (Object const& item : value.arrayValue()) {
            Object plain;
            if (!unwrap(item, allowed, plain, error)) return false;
            items.push_back(std::move(plain));
        }
        out = Object(std::move(items));
        return true;
    }
    if (value.isDictionary()) {
        Dictionary const& encoded = value.dictionaryValue();
        Object const& keys = encoded["keys"];
        Object const& values = encoded["values"];
        // Missing entries read as the null object and fail the kind tests. With the three expected
        // entries present, a size of 3 also proves that nothing else is there.
        if (encoded.size() != 3 || encoded["$class"].stringValue() != "dict" || !encoded["$class"].isString() ||
            !keys.isArray() || !values.isArray() || keys.arrayValue().size() != values.arrayValue().size()) {
            archiveFail(error, "keyed archive: malformed dictionary");
            return false;
        }
        Dictionary dictionary;
        for (std::size_t i = 0; i < keys.arrayValue().size(); ++i) {
            Object const& k = keys.arrayValue()[i];
            if (k.kind() != Object::Kind::String && k.kind() != Object::Kind::Integer) {
                archiveFail(error, "keyed archive: dictionary key is neither a text nor an integer");
                return false;
            }
            // Keys are held to the mask as well: a caller that allows kDictionary without kString
            // or kNumber can receive only empty dictionaries.
            if (!(classOf(k) & allowed)) {
                archiveFail(error, "keyed archive: dictionary key of a class that is not allowed");
                return false;
            }
            Key key = k.isString() ? Key(k.stringValue()) : Key(k.longLongValue());
            // set would silently overwrite the earlier value, so a repeated key has to be caught
            // before it.
            if (dictionary.contains(key)) {
                archiveFail(error, "keyed archive: repeated dictionary key");
                return false;
            }
            Object plain;
            if (!unwrap(values.arrayValue()[i], allowed, plain, error)) return false;
            dictionary.set(std::move(key), std::move(plain));
        }
        out = Object(std::move(dictionary));
        return true;
    }
    // Only leaf values get here; their class was already checked at the top.
    out = value;
    return true;
}

}  // namespace

std::optional<Bytes> KeyedArchiver::archivedData(Object const& root, std::string* error) {
    Object wrapped;
    if (!wrap(root, wrapped, error)) return std::nullopt;
    Dictionary archive;
    archive.set("$archiver", Object::string(kArchiverName));
    archive.set("$version", Object::integer(kArchiveVersion));
    archive.set("$root", std::move(wrapped));
    return encodeBinaryPropertyList(Object(std::move(archive)), error);
}

std::optional<Object> KeyedUnarchiver::unarchivedObject(unsigned allowedClasses, void const* bytes, std::size_t length,
                                                        std::string* error, PropertyListLimits const& limits) {
    std::optional<Object> list = decodeBinaryPropertyList(bytes, length, limits, error);
    if (!list) return std::nullopt;
    // For a list that is not a dictionary this is an empty dictionary, so the lookups below are
    // valid even before isDictionary is tested.
    Dictionary const& archive = list->dictionaryValue();
    Object const& archiver = archive["$archiver"];
    Object const& version = archive["$version"];
    Object const* root = archive.find("$root");
    // The version's kind is tested as well as its value because longLongValue would also turn the
    // text "1" or the real 1.5 into 1.
    if (!list->isDictionary() || archive.size() != 3 || !archiver.isString() || archiver.stringValue() != kArchiverName ||
        version.kind() != Object::Kind::Integer || version.longLongValue() != kArchiveVersion || !root) {
        archiveFail(error, "keyed archive: not a keyed archive");
        return std::nullopt;
    }
    Object out;
    // The root itself must be of an allowed class, not only the objects inside it.
    if (!unwrap(*root, allowedClasses, out, error)) return std::nullopt;
    return out;
}

}  // namespace fxx::platform
