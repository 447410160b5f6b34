#pragma once
// The text type of the whole system. A string is one pointer to a shared, immutable,
// reference-counted body, so copies cost one atomic increment and strings make cheap map keys.
// Texts are bytes: no encoding is interpreted, lengths count bytes, case mapping is per byte.
//
// Two kinds of "nothing": the string without text (the process-wide null body: empty() is true)
// and a string whose owned text has length 0 (empty() is false). Comparisons keep them apart; see
// the operators below.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fxx {

class String {
public:
    // The shared body. The text is owned (allocated with new[], length + 1 bytes, zero-terminated)
    // unless kConstant is set, in which case it lives in storage that outlives every string using
    // it and is never freed. Only the null body has no text.
    struct imp {
        char* text;
        std::int32_t length;
        std::atomic<std::int32_t> references;
        std::atomic<std::uint32_t> hashCache;  // 0: not computed yet
        std::uint8_t flags;

        // Hash of the text (see String::hash), cached after the first call.
        std::uint32_t hash();
    };
    static constexpr std::uint8_t kConstant = 1;

    // The string without text.
    constexpr String() noexcept;
    // Shares the given body (adds a reference).
    explicit String(imp* body) noexcept;
    // The null body for a null text, a length of 0, or a negative length with an empty text;
    // otherwise `length` bytes (measured up to the first zero byte when negative). With `constant`
    // the body points at the caller's text itself, which must outlive every string sharing it.
    String(char const* text, std::int32_t length = -1, bool constant = false);
    // The copying form: the null body for a null text, or for an empty text with a length of 0 or
    // less; otherwise an owned copy. A length of 0 with a non-empty text gives an owned empty text.
    String(char* text, std::int32_t length = -1);
    String(std::string const& text);
    String(String const& other) noexcept;
    String(String&& other) noexcept;
    ~String();

    String& operator=(String const& other) noexcept;
    String& operator=(String&& other) noexcept;
    String& operator=(char const* text);
    String& operator=(std::string const& text);

    // Same as the copying constructor.
    static String copy(char const* text, std::int32_t length = -1);
    // Takes ownership of a zero-terminated text allocated with new[]; an empty or null text gives
    // the null body (and an empty text is freed).
    static String adopt(char* text);
    // The string without text, without touching any count.
    static String const& null() noexcept;

    std::int32_t length() const noexcept { return body_->length; }
    // True exactly for the string without text.
    bool empty() const noexcept { return body_->text == nullptr; }
    char const* c_str() const noexcept { return body_->text ? body_->text : ""; }
    bool is_constant() const noexcept { return (body_->flags & kConstant) != 0; }
    imp* body() const noexcept { return body_; }
    std::string str() const { return std::string(c_str(), static_cast<std::size_t>(length())); }
    std::string_view view() const noexcept {
        return std::string_view(c_str(), static_cast<std::size_t>(length()));
    }

    // h = 31 * h + b over the bytes, each byte taken as signed (-128..127), modulo 2^32.
    std::uint32_t hash() const { return body_->hash(); }

    bool contains(char const* pattern) const;
    bool contains(String const& other) const;
    bool beginsWith(char const* prefix) const;
    bool endsWith(char const* suffix) const;

    // Texts compare as strcmp does (unsigned bytes up to the first zero byte); a string without
    // text differs from every string with text. operator< is the order of every string- and
    // identifier-keyed map.
    bool operator==(String const& other) const noexcept;
    bool operator==(char const* text) const noexcept;
    bool operator==(std::string const& text) const noexcept;
    bool operator<(String const& other) const noexcept;
    bool operator<(std::string const& text) const noexcept;
    bool operator<(char const* text) const noexcept;
    bool operator>(String const& other) const noexcept;
    bool operator>(std::string const& text) const noexcept;
    bool operator>(char const* text) const noexcept;

    // Concatenation; a side without text leaves the other side's body shared.
    String operator+(String const& other) const;
    // Byte-wise toupper / tolower; returns this body when no byte changes.
    String upper() const;
    String lower() const;

protected:
    static void retain(imp* body) noexcept {
        if (body->text) body->references.fetch_add(1);
    }
    static void release(imp* body) noexcept;
    // A new owned body holding a copy of `length` bytes plus a terminating zero.
    static imp* makeOwned(char const* text, std::int32_t length);
    static imp* makeConstant(char const* text, std::int32_t length);

    imp* body_;

    friend class Value;
};

namespace detail {
// The null body: no text, length 0, constant, never counted and never destroyed.
extern String::imp nullStringBody;
}  // namespace detail

constexpr String::String() noexcept : body_(&detail::nullStringBody) {}

// An ordered list of strings.
class StringList : public std::vector<String> {
public:
    using std::vector<String>::vector;

    // Replaces the list with the segments of `text` cut at every `separator`: segments between two
    // neighbouring separators are owned empty texts; a trailing separator adds nothing; a zero
    // separator keeps the whole text as one segment.
    StringList& split(char const* text, char separator);
    StringList& split(String const& text, char separator);
    // The texts joined with `separator`; the string without text for an empty list and the only
    // element itself for a list of one.
    String join(char separator) const;
    // A new list of scope + "." + element for every element.
    StringList prependScope(String const& scope) const;
};

// Raw bytes in a string body: the length counts bytes, zero bytes are allowed and a buffer made
// with a size carries no terminating zero.
class StringBuffer : public String {
public:
    StringBuffer() noexcept = default;
    StringBuffer(String const& text) noexcept : String(text) {}
    // `size` owned bytes, not initialised (fill them through ptr() before sharing the buffer);
    // size 0 gives the null body.
    explicit StringBuffer(std::size_t size);
    // Refers to the caller's bytes without copying; they must outlive the buffer.
    StringBuffer(void const* bytes, std::size_t size);
    static StringBuffer fromData(void const* bytes, std::size_t size);

    StringBuffer& operator=(String const& other) noexcept {
        String::operator=(other);
        return *this;
    }

    // Writing through ptr() changes the bytes for every sharer of the body.
    unsigned char* ptr() noexcept { return reinterpret_cast<unsigned char*>(body_->text); }
    unsigned char const* ptr() const noexcept {
        return reinterpret_cast<unsigned char const*>(body_->text);
    }
    std::size_t size() const noexcept { return static_cast<std::size_t>(length()); }

    using String::operator==;
    // Both empty, or the same length and the same bytes.
    bool operator==(StringBuffer const& other) const noexcept;

    // Stored form: the length as 4 bytes, most significant first, then a complete zlib stream.
    StringBuffer compress() const;
    // The bytes of a stored form. Anything that is not a well-formed stored form whose stream
    // inflates to exactly the announced length (at most kMaxDecompressedSize) gives the empty
    // buffer.
    StringBuffer decompress() const;
    static constexpr std::uint32_t kMaxDecompressedSize = 256u << 20;
};

// Writes plain values as their in-memory bytes (little-endian on every supported machine).
class OStringBufferStream {
public:
    template <class T>
        requires std::is_arithmetic_v<T>
    OStringBufferStream& operator<<(T value) {
        append(&value, sizeof value);
        return *this;
    }
    // The bytes written so far; the empty buffer when nothing was written.
    StringBuffer buffer() const;

    // Writes a float, an int and a char and reads them back.
    static void test();

private:
    void append(void const* data, std::size_t size);
    std::vector<unsigned char> bytes_;
};

// Reads plain values back in the order they were written. A read that would pass the end reads
// nothing, leaves the target unchanged and clears good().
class IStringBufferStream {
public:
    explicit IStringBufferStream(StringBuffer const& buffer);

    template <class T>
        requires std::is_arithmetic_v<T>
    IStringBufferStream& operator>>(T& value) {
        read(&value, sizeof value);
        return *this;
    }
    bool good() const noexcept { return good_; }
    std::size_t position() const noexcept { return position_; }

    // Writes a float, an int and a char and reads them back.
    static void test() { OStringBufferStream::test(); }

private:
    void read(void* data, std::size_t size);
    StringBuffer buffer_;
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    bool good_ = true;
};

}  // namespace fxx

template <>
struct std::hash<fxx::String> {
    std::size_t operator()(fxx::String const& s) const { return s.hash(); }
};
