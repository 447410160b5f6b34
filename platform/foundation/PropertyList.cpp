/*
 * Converts between Object trees and property lists through libplist. For decoding, a binary list
 * first passes BinaryListCheck, then libplist parses it and fromPlist rebuilds the tree as
 * Objects; XML goes from libplist straight to fromPlist. For encoding, toPlist builds a libplist
 * tree that is then serialized. Failures travel as false, a null node or an empty optional, with
 * the reason written through the optional error pointer. Nodes and buffers that libplist allocates
 * are released here, on the error paths as well.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cstring>
#include <memory>
#include <vector>

namespace fxx::platform {

namespace {

// The error pointer is optional throughout, so a caller that passes null gets just the failed
// result.
void fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

// Frees a whole tree, children included, so only a root or a node not yet attached to a parent may
// sit in a PlistPtr. unique_ptr skips the call for a null node.
struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---------------------------------------------------------------------------------------------
// Structure check of a binary list, run before libplist parses it. libplist follows object
// references recursively and copies a shared object once per reference, so a deep chain would
// exhaust the stack and a small list of shared references could expand beyond memory.

class BinaryListCheck {
public:
    BinaryListCheck(std::uint8_t const* data, std::size_t size, PropertyListLimits const& limits)
        : data_(data), size_(size), limits_(limits) {}

    // Call it once per object, before anything else: it fills the trailer fields that count,
    // objectInfo and textIsClean depend on. False means that the error has been set.
    bool run(std::string* error);

private:
    // String stands apart from Leaf because dictionary keys must be texts and because texts have
    // their content checked. Data, numbers and booleans are all Leaf.
    enum class Shape { Leaf, String, Array, Dictionary };
    struct ObjectInfo {
        Shape shape = Shape::Leaf;
        std::size_t text = 0;       // first byte of a text's characters
        std::size_t refs = 0;       // position of the first reference
        std::uint64_t refCount = 0; // references (keys and values for a dictionary)
        std::uint64_t payload = 0;  // text or data bytes of the object itself
    };
    // One entry per object in the table, holding the totals of its fully expanded subtree. The
    // totals mean something only in state 2.
    struct Memo {
        std::uint8_t state = 0;  // 0 unseen, 1 on the walk, 2 done
        std::uint32_t depth = 0;
        std::uint64_t nodes = 0;
        std::uint64_t payload = 0;
    };
    // One open object on the explicit stack that replaces recursion. The totals gather the
    // children finished so far; the object itself is added when its frame closes.
    struct Frame {
        std::uint64_t index;
        ObjectInfo info;
        std::uint64_t next = 0;
        std::uint32_t depth = 0;
        std::uint64_t nodes = 0;
        std::uint64_t payload = 0;
    };

    // Reads a big-endian number without a bounds check; the caller must have shown that pos +
    // width lies inside the data. The bytes 0x01 0x2C give (1 << 8) | 0x2C = 300. A width above 8
    // would shift the leading bytes out.
    std::uint64_t readBE(std::size_t pos, unsigned width) const {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) value = (value << 8) | data_[pos + i];
        return value;
    }
    bool objectInfo(std::uint64_t index, ObjectInfo& info, std::string* error) const;
    bool textIsClean(std::uint64_t index, std::string* error) const;
    bool count(std::size_t& pos, unsigned lowNibble, std::uint64_t& value) const;

    std::uint8_t const* data_;
    std::size_t size_;
    PropertyListLimits limits_;
    // These values come from the trailer and are untrusted until run has checked their ranges.
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t tableOffset_ = 0;
};

// Reads an object length: the low nibble, or 0xF followed by an integer object of 1 to 8 bytes.
bool BinaryListCheck::count(std::size_t& pos, unsigned lowNibble, std::uint64_t& value) const {
    // Lengths up to 14 fit in the marker. For 300 the nibble is 0xF and the bytes 0x11 0x01 0x2C
    // follow: the marker 0x11 announces 1 << 1 = 2 bytes, and pos ends behind them at the content.
    if (lowNibble != 0xF) {
        value = lowNibble;
        return true;
    }
    // Objects must end before the offset table, so tableOffset_ rather than the file size is the
    // bound here and below.
    if (pos >= tableOffset_) return false;
    std::uint8_t marker = data_[pos++];
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3) return false;
    unsigned width = 1u << (marker & 0xF);
    if (pos + width > tableOffset_) return false;
    value = readBE(pos, width);
    pos += width;
    return true;
}

// Locates an object through the offset table and checks that its own bytes fit, without following
// its references. The index must be below objectCount_, since run has proved the table to be in
// range only up to there.
bool BinaryListCheck::objectInfo(std::uint64_t index, ObjectInfo& info, std::string* error) const {
    std::uint64_t offset = readBE(std::size_t(tableOffset_ + index * offsetSize_), offsetSize_);
    // The first 8 bytes are the "bplist00" header, so no object can start there, and none can
    // start in or behind the table.
    if (offset < 8 || offset >= tableOffset_) {
        fail(error, "property list: object offset out of range");
        return false;
    }
    std::size_t pos = std::size_t(offset);
    std::uint8_t marker = data_[pos++];
    unsigned type = marker >> 4, low = marker & 0xF;
    std::uint64_t remaining = tableOffset_ - pos;
    std::uint64_t n = 0;
    info = ObjectInfo{};
    switch (type) {
    case 0x0:
        if (low == 0x8 || low == 0x9) return true;  // false, true
        fail(error, "property list: null or fill objects are not accepted");
        return false;
    case 0x1:
        if (low > 3 || (1u << low) > remaining) break;  // integers of 1 to 8 bytes
        return true;
    case 0x2:
        if ((low != 2 && low != 3) || (1u << low) > remaining) break;
        return true;
    case 0x4:
    case 0x5:
        // Comparing n with the space left, rather than pos + n with the end, keeps a huge length
        // from wrapping round and passing.
        if (!count(pos, low, n) || n > tableOffset_ - pos) break;
        info.payload = n;
        info.shape = type == 0x5 ? Shape::String : Shape::Leaf;
        info.text = pos;
        return true;
    case 0x6:
        if (!count(pos, low, n) || n > (tableOffset_ - pos) / 2) break;
        // The factor is an upper bound that also serves textIsClean, which divides by 3 to get the
        // unit count back: 5 units are stored as 15. Change both together.
        info.payload = n * 3;  // UTF-16 units become at most three UTF-8 bytes
        info.shape = Shape::String;
        info.text = pos;
        return true;
    case 0xA:
    case 0xD: {
        if (!count(pos, low, n)) break;
        std::uint64_t refs = type == 0xD ? n * 2 : n;
        // The test on n catches a doubled count that wrapped: n = 2^63 gives refs = 0, which would
        // pass the second test alone. Dividing the space by refSize_ avoids the same overflow in a
        // product.
        if (n > tableOffset_ || refs > (tableOffset_ - pos) / refSize_) break;
        info.shape = type == 0xD ? Shape::Dictionary : Shape::Array;
        info.refs = pos;
        // A dictionary stores its n key references first and then its n value references; run
        // relies on this order to tell keys from values.
        info.refCount = refs;
        return true;
    }
    default:
        fail(error, "property list: object kind not accepted (date, identifier, set or unknown)");
        return false;
    }
    fail(error, "property list: malformed object");
    return false;
}

// Texts must be what they claim: ASCII texts hold bytes 1 to 127, UTF-16 texts hold no zero unit
// and only paired surrogates. (libplist mishandles a zero unit in a dictionary key.)
bool BinaryListCheck::textIsClean(std::uint64_t index, std::string* error) const {
    // The kind is read straight from the marker because ObjectInfo doesn't tell ASCII from UTF-16.
    // This read has no check of its own, so objectInfo must already have accepted the index, as
    // push in run makes sure.
    std::size_t offset = std::size_t(readBE(std::size_t(tableOffset_ + index * offsetSize_), offsetSize_));
    unsigned type = data_[offset] >> 4;
    ObjectInfo info;
    if (!objectInfo(index, info, error)) return false;
    if (type == 0x5) {
        for (std::uint64_t i = 0; i < info.payload; ++i) {
            std::uint8_t c = data_[info.text + i];
            if (c == 0 || c > 127) {
                fail(error, "property list: ASCII text holds a zero or non-ASCII byte");
                return false;
            }
        }
    } else if (type == 0x6) {
        std::uint64_t units = info.payload / 3;
        for (std::uint64_t i = 0; i < units; ++i) {
            unsigned unit = unsigned(readBE(info.text + 2 * i, 2));
            bool high = unit >= 0xD800 && unit <= 0xDBFF, low = unit >= 0xDC00 && unit <= 0xDFFF;
            // A high surrogate followed by a low one is a valid pair; 0xD83D 0xDE00 is one
            // character. The extra ++i steps over the low half, which would otherwise be refused
            // as unpaired on the next turn.
            if (high && i + 1 < units) {
                unsigned next = unsigned(readBE(info.text + 2 * (i + 1), 2));
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    ++i;
                    continue;
                }
            }
            if (unit == 0 || high || low) {
                fail(error, "property list: UTF-16 text holds a zero unit or an unpaired surrogate");
                return false;
            }
        }
    }
    return true;
}

// Checks the trailer, then walks the objects depth first from the top one, adding up what each
// subtree would expand to. Objects that the top one doesn't reach are not looked at.
bool BinaryListCheck::run(std::string* error) {
    // Header, trailer and at least one more byte make 41 the smallest size considered, which also
    // keeps size_ - 32 from wrapping.
    if (size_ < 8 + 32 + 1 || std::memcmp(data_, "bplist00", 8) != 0) {
        fail(error, "property list: not a binary property list");
        return false;
    }
    std::size_t trailer = size_ - 32;
    offsetSize_ = data_[trailer + 6];
    refSize_ = data_[trailer + 7];
    objectCount_ = readBE(trailer + 8, 8);
    top_ = readBE(trailer + 16, 8);
    tableOffset_ = readBE(trailer + 24, 8);
    // The order of the tests matters: offsetSize_ is known to be nonzero before it divides, and
    // tableOffset_ is known not to exceed trailer before the subtraction. The maxNodes test also
    // bounds the memo vector allocated next.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objectCount_ == 0 ||
        objectCount_ > limits_.maxNodes || top_ >= objectCount_ || tableOffset_ < 9 || tableOffset_ > trailer ||
        objectCount_ > (trailer - tableOffset_) / offsetSize_) {
        fail(error, "property list: malformed trailer or offset table");
        return false;
    }

    std::vector<Memo> memo(static_cast<std::size_t>(objectCount_));
    std::vector<Frame> stack;
    // Opens an object: checks it, marks it as on the walk and puts it on the stack. A false result
    // has already set the error.
    auto push = [&](std::uint64_t index) {
        Frame frame{index, {}};
        if (!objectInfo(index, frame.info, error)) return false;
        if (frame.info.shape == Shape::String && !textIsClean(index, error)) return false;
        // The stack holds the path from the top object, so its size plus one is the level of the
        // new object, leaves included. With maxDepth 64, the 65th level is refused.
        if (stack.size() + 1 > limits_.maxDepth) {
            fail(error, "property list: nested too deeply");
            return false;
        }
        memo[std::size_t(index)].state = 1;
        stack.push_back(frame);
        return true;
    };
    if (!push(top_)) return false;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.info.refCount) {
            bool isKey = frame.info.shape == Shape::Dictionary && frame.next < frame.info.refCount / 2;
            std::uint64_t child = readBE(frame.info.refs + std::size_t(frame.next) * refSize_, refSize_);
            // Advance before push: push_back may move the stack's storage, after which the frame
            // reference is no longer valid.
            ++frame.next;
            if (child >= objectCount_) {
                fail(error, "property list: object reference out of range");
                return false;
            }
            Memo& m = memo[std::size_t(child)];
            // State 1 means that the child is an ancestor still open on the stack, or the object
            // itself, as in an array that refers to itself.
            if (m.state == 1) {
                fail(error, "property list: reference cycle");
                return false;
            }
            // Checked for each reference and not once per object, since the same shared object may
            // be a value in one place and a key in another.
            if (isKey) {
                ObjectInfo keyInfo;
                if (!objectInfo(child, keyInfo, error)) return false;
                if (keyInfo.shape != Shape::String) {
                    fail(error, "property list: dictionary key is not a text");
                    return false;
                }
            }
            // A finished object is counted again for each reference without being walked again.
            // The work thus grows with the number of references in the file and not with the
            // expanded size.
            if (m.state == 2) {
                frame.depth = std::max(frame.depth, m.depth);
                frame.nodes += m.nodes;
                frame.payload += m.payload;
            } else if (!push(child)) {
                return false;
            }
        } else {
            // All children are done, so the subtree totals are final. The reference into memo
            // stays valid after the pop because memo never changes size, whereas frame must not be
            // used any more.
            Memo& m = memo[std::size_t(frame.index)];
            m.state = 2;
            m.depth = frame.depth + 1;
            m.nodes = frame.nodes + 1;
            m.payload = frame.payload + frame.info.payload;
            // Testing at each closing object stops doubling early. If every array holds the level
            // below twice, the totals run 1, 3, 7 and so on, and the 17th array reaches 262143,
            // above the default 200000.
            if (m.nodes > limits_.maxNodes || m.payload > limits_.maxPayload) {
                fail(error, "property list: expands beyond the size limits");
                return false;
            }
            stack.pop_back();
            if (!stack.empty()) {
                Frame& parent = stack.back();
                parent.depth = std::max(parent.depth, m.depth);
                parent.nodes += m.nodes;
                parent.payload += m.payload;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// plist_t <-> Object

bool fromPlist(plist_t node, Object& out, std::size_t depth, PropertyListLimits const& limits, std::string* error) {
    if (depth > limits.maxDepth) {
        fail(error, "property list: nested too deeply");
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = Object::boolean(value != 0);
        return true;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Negative numbers travel as their 64-bit pattern: toPlist turns -5 into 2^64 - 5, and
        // this cast turns it back into -5.
        out = Object::integer(std::int64_t(value));
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = Object::real(value);
        return true;
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        char const* text = plist_get_string_ptr(node, &length);
        std::string value(text ? text : "", text ? std::size_t(length) : 0);
        if (!isValidUtf8(value)) {
            fail(error, "property list: text is not valid UTF-8");
            return false;
        }
        out = Object::string(std::move(value));
        return true;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        char const* bytes = plist_get_data_ptr(node, &length);
        out = Object::data(bytes, bytes ? std::size_t(length) : 0);
        return true;
    }
    case PLIST_ARRAY: {
        Array array;
        std::uint32_t n = plist_array_get_size(node);
        array.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            Object item;
            if (!fromPlist(plist_array_get_item(node, i), item, depth + 1, limits, error)) return false;
            array.push_back(std::move(item));
        }
        out = Object(std::move(array));
        return true;
    }
    case PLIST_DICT: {
        Dictionary dictionary;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        // The iterator and each key come from malloc inside libplist and belong to the caller. The
        // guards free them on the early returns too; the value nodes still belong to the
        // dictionary.
        std::unique_ptr<void, decltype(&std::free)> iterGuard(it, &std::free);
        std::uint32_t n = plist_dict_get_size(node);
        for (std::uint32_t i = 0; i < n; ++i) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            std::unique_ptr<char, decltype(&std::free)> keyGuard(key, &std::free);
            if (!key || !value) {
                fail(error, "property list: malformed dictionary");
                return false;
            }
            std::string keyText(key);
            if (!isValidUtf8(keyText)) {
                fail(error, "property list: key is not valid UTF-8");
                return false;
            }
            // Refused here because set would otherwise let one entry silently replace the other.
            if (dictionary.contains(Key(keyText))) {
                fail(error, "property list: repeated dictionary key");
                return false;
            }
            Object item;
            if (!fromPlist(value, item, depth + 1, limits, error)) return false;
            dictionary.set(Key(std::move(keyText)), std::move(item));
        }
        out = Object(std::move(dictionary));
        return true;
    }
    default:
        fail(error, "property list: object kind not accepted");
        return false;
    }
}

// libplist takes texts as C strings, so "a\0b" would be stored as "a". Refusing the zero byte
// keeps such a loss from going unnoticed.
bool textFitsPlist(std::string const& text) {
    return text.find('\0') == std::string::npos && isValidUtf8(text);
}

// Builds a new node that the caller owns, or returns null. Recursion ends at maxDepth, with the
// root at depth 1.
plist_t toPlist(Object const& value, std::size_t depth, PropertyListLimits const& limits, std::string* error) {
    if (depth > limits.maxDepth) {
        fail(error, "property list: nested too deeply");
        return nullptr;
    }
    switch (value.kind()) {
    case Object::Kind::Null:
        fail(error, "property list: cannot hold a null object");
        return nullptr;
    case Object::Kind::Bool: return plist_new_bool(value.boolValue() ? 1 : 0);
    case Object::Kind::Integer: return plist_new_uint(std::uint64_t(value.longLongValue()));
    case Object::Kind::Real: return plist_new_real(value.doubleValue());
    case Object::Kind::String: {
        std::string const text = value.stringValue();
        if (!textFitsPlist(text)) {
            fail(error, "property list: text is not UTF-8 or holds a zero byte");
            return nullptr;
        }
        return plist_new_string(text.c_str());
    }
    case Object::Kind::Data: {
        Bytes const& bytes = value.dataValue();
        return plist_new_data(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }
    case Object::Kind::Array: {
        // Until release, the guard owns the container with all children appended so far, so a
        // failing item frees the partial tree. Appending hands the child over to the container,
        // which is why child has no guard.
        PlistPtr array(plist_new_array());
        for (Object const& item : value.arrayValue()) {
            plist_t child = toPlist(item, depth + 1, limits, error);
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case Object::Kind::Dictionary: {
        PlistPtr dictionary(plist_new_dict());
        for (auto const& [key, item] : value.dictionaryValue()) {
            if (!key.isString() || !textFitsPlist(key.string())) {
                fail(error, "property list: dictionary keys must be UTF-8 texts");
                return nullptr;
            }
            plist_t child = toPlist(item, depth + 1, limits, error);
            if (!child) return nullptr;
            plist_dict_set_item(dictionary.get(), key.string().c_str(), child);
        }
        return dictionary.release();
    }
    }
    return nullptr;
}

}  // namespace

// Decodes each sequence to its code point and then checks the value. E2 82 AC starts with 2,
// becomes 0x82 and then 0x20AC. A continuation byte in the lead position matches no pattern and
// fails; empty text is valid.
bool isValidUtf8(std::string_view text) {
    auto const* s = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the text is invalid; testing first keeps the loop below
        // from reading past it.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. C0 AF decodes to 0x2F, below
        // 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800, a surrogate.
        static constexpr std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::optional<Bytes> encodeBinaryPropertyList(Object const& root, std::string* error) {
    // Writing uses the default limits, of which toPlist applies maxDepth.
    PropertyListLimits limits;
    PlistPtr node(toPlist(root, 1, limits, error));
    if (!node) return std::nullopt;
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node.get(), &bytes, &length);
    if (!bytes || length == 0) {
        if (bytes) plist_to_bin_free(bytes);
        fail(error, "property list: encoding failed");
        return std::nullopt;
    }
    // The buffer belongs to libplist, so its bytes are copied before it is handed back to
    // libplist's own free function.
    Bytes out(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
    plist_to_bin_free(bytes);
    return out;
}

std::optional<Object> decodeBinaryPropertyList(void const* bytes, std::size_t length,
                                               PropertyListLimits const& limits, std::string* error) {
    if (!bytes || length == 0) {
        fail(error, "property list: no data");
        return std::nullopt;
    }
    // libplist takes a 32-bit length; without the second test a larger size would be cut by the
    // cast below, whatever maxBytes allows.
    if (length > limits.maxBytes || length > 0xFFFFFFFFu) {
        fail(error, "property list: too large");
        return std::nullopt;
    }
    // Must come before plist_from_bin, which would otherwise follow unchecked references.
    BinaryListCheck check(static_cast<std::uint8_t const*>(bytes), length, limits);
    if (!check.run(error)) return std::nullopt;
    plist_t parsed = nullptr;
    plist_from_bin(static_cast<char const*>(bytes), std::uint32_t(length), &parsed);
    PlistPtr node(parsed);
    if (!node) {
        fail(error, "property list: unreadable binary property list");
        return std::nullopt;
    }
    Object out;
    if (!fromPlist(node.get(), out, 1, limits, error)) return std::nullopt;
    return out;
}

std::optional<Object> decodeXmlPropertyList(void const* bytes, std::size_t length,
                                            PropertyListLimits const& limits, std::string* error) {
    // The same size bounds as for binary input. Kinds, nesting, texts and repeated keys are then
    // judged by fromPlist on the parsed tree.
    if (!bytes || length == 0 || length > limits.maxBytes || length > 0xFFFFFFFFu) {
        fail(error, "property list: no data or too large");
        return std::nullopt;
    }
    plist_t parsed = nullptr;
    plist_from_xml(static_cast<char const*>(bytes), std::uint32_t(length), &parsed);
    PlistPtr node(parsed);
    if (!node) {
        fail(error, "property list: unreadable XML property list");
        return std::nullopt;
    }
    Object out;
    if (!fromPlist(node.get(), out, 1, limits, error)) return std::nullopt;
    return out;
}

}  // namespace fxx::platform
