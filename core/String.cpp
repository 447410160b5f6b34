/*
 * Implements text handles that share a reference-counted body, lists of them, byte buffers on the
 * same kind of body, and byte streams over those buffers. Copying a String shares its body, and
 * the last release deletes the body together with its text unless the text is marked constant.
 * Absent text is represented by one static body with a null text pointer, which is distinct from
 * an owned body holding an empty text; the comparisons and split depend on that difference.
 * Buffers can be packed with zlib behind a four-byte size header, which decompress checks before
 * it allocates.
 */
#include "core/String.h"

#include <zlib.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

namespace fxx {

namespace detail {
// Initialised at compile time, so String objects built during static initialisation elsewhere can
// already point to it. Its null text is the mark by which release leaves this static object alone.
constinit String::imp nullStringBody{nullptr, 0, {1}, {0}, String::kConstant};
}  // namespace detail

namespace {

// Lengths are stored as signed 32-bit numbers, so a longer text throws here instead of being cut
// by the cast.
std::int32_t measure(char const* text) {
    std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("fxx::String: text too long");
    return static_cast<std::int32_t>(n);
}

std::int32_t checkedLength(std::size_t size) {
    if (size > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("fxx::StringBuffer: too large");
    return static_cast<std::int32_t>(size);
}

// The copying form shared by the writable-text constructor, copy() and split().
String::imp* copyingBody(char const* text, std::int32_t length, String::imp* (*make)(char const*, std::int32_t)) {
    if (!text) return &detail::nullStringBody;
    // Length 0 gives the null body if the text itself starts with the terminator; "abc" with
    // length 0 goes on to make and gets an owned empty text. A negative length means up to the
    // terminator.
    if (length <= 0 && text[0] == 0) return &detail::nullStringBody;
    if (length < 0) length = measure(text);
    return make(text, length);
}

}  // namespace

// The cached value 0 also means "not computed yet", so a text that hashes to 0 is simply summed
// again on each call. Relaxed ordering is enough because threads racing here compute the same
// number from the same bytes. For "ab" the sum is 31 * 97 + 98 = 3105.
std::uint32_t String::imp::hash() {
    if (!text) return 0;
    std::uint32_t h = hashCache.load(std::memory_order_relaxed);
    if (h) return h;
    for (std::int32_t i = 0; i < length; ++i) {
        // Bytes count as signed: 0x80 and above lower the sum.
        h = 31u * h + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(text[i])));
    }
    hashCache.store(h, std::memory_order_relaxed);
    return h;
}

// The text needs no terminator of its own, since one is added in the extra byte. The body starts
// with one reference, which belongs to the caller; if allocating the body fails, the characters
// are freed before the exception goes on.
String::imp* String::makeOwned(char const* text, std::int32_t length) {
    char* owned = new char[static_cast<std::size_t>(length) + 1];
    if (length > 0) std::memcpy(owned, text, static_cast<std::size_t>(length));
    owned[length] = 0;
    try {
        return new imp{owned, length, {1}, {0}, 0};
    } catch (...) {
        delete[] owned;
        throw;
    }
}

// Borrows the bytes: they must outlive every handle sharing the body, and no terminator is added.
// The flag stops release from deleting them.
String::imp* String::makeConstant(char const* text, std::int32_t length) {
    return new imp{const_cast<char*>(text), length, {1}, {0}, kConstant};
}

void String::release(imp* body) noexcept {
    if (!body->text) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
    if (body->references.fetch_sub(1) == 1) {
        if (!(body->flags & kConstant)) delete[] body->text;
        delete body;
    }
}

// Adds a reference to the given body. A body fresh from makeOwned or makeConstant already counts
// one, which is why the other functions store it in body_ directly.
String::String(imp* body) noexcept : body_(body ? body : &detail::nullStringBody) { retain(body_); }

// Length 0 gives the null body here whatever the text holds, unlike in copyingBody. A positive
// length is taken as given, without looking for a terminator.
String::String(char const* text, std::int32_t length, bool constant) : body_(&detail::nullStringBody) {
    if (!text || length == 0 || (length < 0 && text[0] == 0)) return;
    if (length < 0) length = measure(text);
    body_ = constant ? makeConstant(text, length) : makeOwned(text, length);
}

String::String(char* text, std::int32_t length) : body_(copyingBody(text, length, &makeOwned)) {}

String::String(std::string const& text) : body_(&detail::nullStringBody) {
    if (!text.empty()) body_ = makeOwned(text.data(), checkedLength(text.size()));
}

String::String(String const& other) noexcept : body_(other.body_) { retain(body_); }

// The reference moves across without touching the count, and the source is left as a usable null
// string.
String::String(String&& other) noexcept : body_(other.body_) { other.body_ = &detail::nullStringBody; }

String::~String() { release(body_); }

String& String::operator=(String const& other) noexcept {
    // Comparing bodies covers self-assignment as well as two handles that already share one body.
    if (body_ != other.body_) {
        imp* old = body_;
        body_ = other.body_;
        retain(body_);
        release(old);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        imp* old = body_;
        body_ = other.body_;
        other.body_ = &detail::nullStringBody;
        release(old);
    }
    return *this;
}

String& String::operator=(char const* text) {
    // The new body is made before the old one is released, so assigning from a pointer into this
    // string's own text works, and an exception leaves the string unchanged.
    imp* fresh = (text && text[0]) ? makeOwned(text, measure(text)) : &detail::nullStringBody;
    imp* old = body_;
    body_ = fresh;
    release(old);
    return *this;
}

String& String::operator=(std::string const& text) {
    imp* fresh = text.empty() ? &detail::nullStringBody : makeOwned(text.data(), checkedLength(text.size()));
    imp* old = body_;
    body_ = fresh;
    release(old);
    return *this;
}

String String::copy(char const* text, std::int32_t length) {
    String s;
    s.body_ = copyingBody(text, length, &makeOwned);
    return s;
}

// Takes over memory that must come from new char[], because release frees it with delete[]. An
// empty text is freed at once, as the null body has no place for it.
String String::adopt(char* text) {
    String s;
    if (!text) return s;
    if (!text[0]) {
        delete[] text;
        return s;
    }
    s.body_ = new imp{text, measure(text), {1}, {0}, 0};
    return s;
}

String const& String::null() noexcept {
    static constinit String const nullString;
    return nullString;
}

// An empty pattern matches nothing, where std::string_view::find would report a match at 0.
// beginsWith and endsWith follow the same rule.
bool String::contains(char const* pattern) const {
    if (!pattern || !pattern[0] || empty()) return false;
    return view().find(pattern) != std::string_view::npos;
}

bool String::contains(String const& other) const {
    if (empty() || other.empty()) return false;
    return view().find(other.view()) != std::string_view::npos;
}

bool String::beginsWith(char const* prefix) const {
    if (!prefix || !prefix[0] || empty()) return false;
    return view().starts_with(prefix);
}

bool String::endsWith(char const* suffix) const {
    if (!suffix || !suffix[0] || empty()) return false;
    return view().ends_with(suffix);
}

// A null body and an owned empty text both have length 0 yet compare unequal, since just one of
// them has a text pointer.
bool String::operator==(String const& other) const noexcept {
    if (body_ == other.body_) return true;
    if (body_->length != other.body_->length) return false;
    if (body_->text == other.body_->text) return true;
    if (body_->text && other.body_->text)
        return std::strncmp(body_->text, other.body_->text, static_cast<std::size_t>(body_->length)) == 0;
    return false;
}

// A null body equals no C string, not even "".
bool String::operator==(char const* text) const noexcept {
    if (!body_->text || !text) return false;
    if (text == body_->text) return true;
    return std::strcmp(body_->text, text) == 0;
}

// An empty std::string stands for the null body here, so it matches that and not an owned empty
// text.
bool String::operator==(std::string const& text) const noexcept {
    if (!body_->text) return text.empty();
    if (text.empty()) return false;
    return std::strcmp(body_->text, text.c_str()) == 0;
}

// The null body sorts before every text, an owned empty one included, which agrees with operator==
// keeping the two apart.
bool String::operator<(String const& other) const noexcept {
    if (body_ == other.body_) return false;
    if (!body_->text) return other.body_->text != nullptr;
    if (!other.body_->text) return false;
    return std::strcmp(body_->text, other.body_->text) < 0;
}

bool String::operator<(std::string const& text) const noexcept {
    if (!body_->text) return !text.empty();
    if (text.empty()) return false;
    return std::strcmp(body_->text, text.c_str()) < 0;
}

bool String::operator<(char const* text) const noexcept {
    if (!body_->text) return true;
    return std::strcmp(body_->text, text ? text : "") < 0;
}

bool String::operator>(String const& other) const noexcept {
    if (body_ == other.body_) return false;
    if (!body_->text) return false;
    if (!other.body_->text) return true;
    return std::strcmp(body_->text, other.body_->text) > 0;
}

bool String::operator>(std::string const& text) const noexcept {
    if (!body_->text) return false;
    if (text.empty()) return true;
    return std::strcmp(body_->text, text.c_str()) > 0;
}

bool String::operator>(char const* text) const noexcept {
    if (!body_->text) return false;
    return std::strcmp(body_->text, text ? text : "") > 0;
}

// If one side is the null body, the other is returned sharing its body, with no copying. Otherwise
// both sides are measured up to their terminators: "ab" + "cd" gives a total of 4 in 5 allocated
// bytes.
String String::operator+(String const& other) const {
    if (!other.body_->text) return *this;
    if (!body_->text) return other;
    std::size_t left = std::strlen(body_->text);
    std::size_t right = std::strlen(other.body_->text);
    std::int32_t total = checkedLength(left + right);
    char* owned = new char[static_cast<std::size_t>(total) + 1];
    std::memcpy(owned, body_->text, left);
    std::memcpy(owned + left, other.body_->text, right);
    owned[total] = 0;
    String s;
    try {
        s.body_ = new imp{owned, total, {1}, {0}, 0};
    } catch (...) {
        delete[] owned;
        throw;
    }
    return s;
}

namespace {

template <int (*Test)(int), int (*Map)(int)>
String mapBytes(String const& s) {
    // Text that needs no change is returned sharing its body, so a copy is made just when some
    // byte passes Test. Lowering "abC" stops the search at index 2 and maps from there. The casts
    // to unsigned char matter because the C character functions are undefined for negative values
    // other than EOF.
    if (s.empty()) return s;
    char const* text = s.c_str();
    std::int32_t n = s.length();
    std::int32_t i = 0;
    while (i < n && !Test(static_cast<unsigned char>(text[i]))) ++i;
    if (i == n) return s;
    String out = String::copy(text, n);
    // Writing in place is allowed because the copy has a body no other handle shares and no hash
    // has been cached for it yet.
    char* p = out.body()->text;
    for (; i < n; ++i) p[i] = static_cast<char>(Map(static_cast<unsigned char>(p[i])));
    return out;
}

int isLower(int c) { return std::islower(c); }
int isUpper(int c) { return std::isupper(c); }
int toUpper(int c) { return std::toupper(c); }
int toLower(int c) { return std::tolower(c); }

}  // namespace

String String::upper() const { return mapBytes<isLower, toUpper>(*this); }

String String::lower() const { return mapBytes<isUpper, toLower>(*this); }

// ---------------------------------------------------------------------------------------------
// StringList

StringList& StringList::split(char const* text, char separator) {
    // The old elements go before the text is read, so the text must not be owned by one of them.
    clear();
    if (!text || !text[0]) return *this;
    if (!separator) {
        emplace_back(String::copy(text, -1));
        return *this;
    }
    char const* start = text;
    for (char const* p = text; *p; ++p) {
        if (*p == separator) {
            // The copying form: between two separators (length 0, text starting with the
            // separator) it makes an owned empty text.
            emplace_back(String::copy(start, static_cast<std::int32_t>(p - start)));
            start = p + 1;
        }
    }
    // A trailing separator adds no element: "a;;b;" split at ";" gives "a", an owned empty text
    // and "b".
    if (*start) emplace_back(String::copy(start, -1));
    return *this;
}

StringList& StringList::split(String const& text, char separator) {
    if (text.empty()) {
        clear();
        return *this;
    }
    return split(text.c_str(), separator);
}

String StringList::join(char separator) const {
    if (empty()) return String();
    // A single element is returned as it is, sharing its body. With more, empty elements still get
    // their separators, but a trailing one does not survive a round trip: "a" and "" join to "a;",
    // which splits back to "a" alone.
    if (size() == 1) return front();
    std::string out;
    for (std::size_t i = 0; i < size(); ++i) {
        if (i) out.push_back(separator);
        out.append((*this)[i].c_str());
    }
    return String(out);
}

StringList StringList::prependScope(String const& scope) const {
    StringList out;
    out.reserve(size());
    // The prefix is built once for all elements. With a null scope it is just ".", so the names
    // still gain a leading dot.
    String dotted = scope + String(".", 1, true);
    for (String const& s : *this) out.push_back(dotted + s);
    return out;
}

// ---------------------------------------------------------------------------------------------
// StringBuffer

StringBuffer::StringBuffer(std::size_t size) {
    // The bytes are left uninitialised and unterminated for the caller to fill through ptr().
    if (size == 0) return;
    std::int32_t n = checkedLength(size);
    char* bytes = new char[size];
    try {
        body_ = new imp{bytes, n, {1}, {0}, 0};
    } catch (...) {
        delete[] bytes;
        throw;
    }
}

StringBuffer::StringBuffer(void const* bytes, std::size_t size) {
    if (size == 0 || !bytes) return;
    // Borrows the bytes instead of copying them, so they must outlive the buffers sharing this
    // body; fromData is the copying form.
    body_ = makeConstant(static_cast<char const*>(bytes), checkedLength(size));
}

StringBuffer StringBuffer::fromData(void const* bytes, std::size_t size) {
    StringBuffer b(size);
    if (size) std::memcpy(b.ptr(), bytes, size);
    return b;
}

bool StringBuffer::operator==(StringBuffer const& other) const noexcept {
    if (empty() && other.empty()) return true;
    if (length() != other.length()) return false;
    if (body_ == other.body_) return true;
    if (empty() || other.empty()) return length() == 0;
    return std::memcmp(body_->text, other.body_->text, size()) == 0;
}

// The result is the original size as four big-endian bytes, then the zlib stream. For 1000 bytes
// the header is 00 00 03 E8 and the first estimate 1000 + 10 + 13 = 1023. A failure other than
// lack of room gives an empty buffer.
StringBuffer StringBuffer::compress() const {
    if (empty()) return *this;
    uLong n = static_cast<uLong>(length());
    uLong estimate = n + n / 100 + 13;
    std::vector<Bytef> work;
    for (;;) {
        work.assign(estimate + 4, 0);
        // compress2 reads this as the room available and overwrites it with the size used, so it
        // is set again for each try.
        uLongf produced = estimate;
        int status = compress2(work.data() + 4, &produced, reinterpret_cast<Bytef const*>(body_->text), n, Z_DEFAULT_COMPRESSION);
        if (status == Z_BUF_ERROR) {
            estimate *= 2;
            continue;
        }
        if (status != Z_OK) return StringBuffer();
        work[0] = static_cast<Bytef>(n >> 24);
        work[1] = static_cast<Bytef>(n >> 16);
        work[2] = static_cast<Bytef>(n >> 8);
        work[3] = static_cast<Bytef>(n);
        return fromData(work.data(), produced + 4);
    }
}

StringBuffer StringBuffer::decompress() const {
    if (empty()) return *this;
    // Four bytes or fewer hold at most the header, with no stream behind it.
    if (length() <= 4) return StringBuffer();
    unsigned char const* p = ptr();
    std::uint32_t announced = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    if (announced == 0) return StringBuffer();
    // The header comes from stored data: refuse sizes no stream of this length could inflate to
    // (deflate cannot exceed about 1032:1) before allocating anything.
    std::uint64_t streamSize = static_cast<std::uint64_t>(length()) - 4;
    // A 10-byte stream may announce up to 10 * 1032 + 1024 = 11344 bytes; the product is 64-bit,
    // so it cannot wrap.
    if (announced > kMaxDecompressedSize || announced > streamSize * 1032 + 1024) return StringBuffer();
    StringBuffer out(static_cast<std::size_t>(announced));
    uLongf produced = announced;
    int status = uncompress(out.ptr(), &produced, p + 4, static_cast<uLong>(streamSize));
    // A stream that inflates to fewer bytes than announced is rejected too, so the caller does not
    // receive uninitialised bytes at the end.
    if (status != Z_OK || produced != announced) return StringBuffer();
    return out;
}

// ---------------------------------------------------------------------------------------------
// Streams

void OStringBufferStream::append(void const* data, std::size_t size) {
    auto const* bytes = static_cast<unsigned char const*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

StringBuffer OStringBufferStream::buffer() const {
    if (bytes_.empty()) return StringBuffer();
    return StringBuffer::fromData(bytes_.data(), bytes_.size());
}

void OStringBufferStream::test() {
    OStringBufferStream out;
    out << 1.5f << std::int32_t(42) << 'x';
    IStringBufferStream in(out.buffer());
    float f = 0;
    std::int32_t i = 0;
    char c = 0;
    in >> f >> i >> c;
}

IStringBufferStream::IStringBufferStream(StringBuffer const& buffer) : buffer_(buffer), end_(buffer.size()) {}

void IStringBufferStream::read(void* data, std::size_t size) {
    // A read is all or nothing: if too few bytes remain, data and position_ stay untouched and
    // later reads fail as well, even smaller ones. position_ does not pass end_, so the
    // subtraction cannot wrap, whereas position_ + size could for a huge size.
    if (!good_ || end_ - position_ < size) {
        good_ = false;
        return;
    }
    std::memcpy(data, buffer_.ptr() + position_, size);
    position_ += size;
}

}  // namespace fxx
