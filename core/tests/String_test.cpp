#include "core/String.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>
#include <vector>

namespace fxx::String_test {
namespace {

// Reference hash: the 31-multiplier sum over signed bytes, in 64-bit arithmetic reduced mod 2^32.
std::uint32_t referenceHash(std::string const& bytes) {
    std::int64_t h = 0;
    for (char c : bytes) h = (h * 31 + static_cast<signed char>(c)) & 0xffffffffLL;
    return static_cast<std::uint32_t>(h);
}

TEST(String, NullBodyForEveryEmptyForm) {
    char writable[] = "";
    String forms[] = {String(),
                      String("", -1),
                      String(static_cast<char const*>(nullptr), 5),
                      String("abc", 0),
                      String(std::string()),
                      String::copy(nullptr, 3),
                      String::copy("", 0),
                      String(writable, -1),
                      String::adopt(nullptr),
                      String::adopt(new char[1]{0})};
    for (String const& s : forms) {
        EXPECT_EQ(s.body(), String::null().body());
        EXPECT_TRUE(s.empty());
        EXPECT_EQ(s.length(), 0);
        EXPECT_STREQ(s.c_str(), "");
        EXPECT_TRUE(s.is_constant());
    }
}

TEST(String, OwnedEmptyTextIsNotTheNullString) {
    std::vector<String> forms = {String::copy("abc", 0), StringList().split("a,,b", ',')[1]};
    for (String const& s : forms) {
        EXPECT_FALSE(s.empty());
        EXPECT_EQ(s.length(), 0);
        EXPECT_STREQ(s.c_str(), "");
        EXPECT_FALSE(s.is_constant());
        EXPECT_TRUE(s == "");
        EXPECT_FALSE(s == String());
    }
}

TEST(String, ConstantTextIsUsedInPlace) {
    static char const text[] = "prism.amount";
    String s(text, -1, true);
    EXPECT_EQ(s.c_str(), text);
    EXPECT_TRUE(s.is_constant());
    EXPECT_EQ(s.length(), 12);
    String partial(text, 5, true);
    EXPECT_EQ(partial.length(), 5);  // given length kept even though the text runs on
    String owned(text);
    EXPECT_NE(owned.c_str(), text);
    EXPECT_FALSE(owned.is_constant());
}

TEST(String, CopiesShareTheBody) {
    String a("shared");
    String b = a;
    String c;
    c = b;
    EXPECT_EQ(a.body(), b.body());
    EXPECT_EQ(a.body(), c.body());
    EXPECT_EQ(a.body()->references.load(), 3);
    c = c;
    EXPECT_EQ(a.body()->references.load(), 3);
    { String d(a.body()); EXPECT_EQ(a.body()->references.load(), 4); }
    EXPECT_EQ(a.body()->references.load(), 3);
    c = "other";
    EXPECT_EQ(a.body()->references.load(), 2);
    c = "";
    EXPECT_TRUE(c.empty());
}

TEST(String, AdoptTakesOwnership) {
    char* text = new char[4];
    std::memcpy(text, "abc", 4);
    String s = String::adopt(text);
    EXPECT_EQ(s.c_str(), text);
    EXPECT_EQ(s.length(), 3);
}

TEST(String, EqualityAgainstEveryOperandKind) {
    String none;
    String a("a");
    EXPECT_FALSE(none == "");  // no text never equals a text, even the empty one
    EXPECT_TRUE(none == std::string());
    EXPECT_FALSE(a == std::string());
    EXPECT_TRUE(a == "a");
    EXPECT_TRUE(a == std::string("a"));
    EXPECT_TRUE(a == a.c_str());
    EXPECT_TRUE(String("abc") == String("abc"));
    EXPECT_FALSE(String("abc") == String("abd"));
    EXPECT_FALSE(String("abc") == String("ab"));
    EXPECT_TRUE(none == String());
}

TEST(String, OrderingWithAndWithoutText) {
    String none;
    String a("a");
    EXPECT_TRUE(none < a);
    EXPECT_FALSE(a < none);
    EXPECT_FALSE(none > a);
    EXPECT_TRUE(a > none);
    EXPECT_FALSE(none < String());
    EXPECT_FALSE(none > String());
    EXPECT_TRUE(none < "");  // less than any text, even an empty one
    EXPECT_FALSE(none > "");
    EXPECT_TRUE(none < std::string("x"));
    EXPECT_FALSE(none < std::string());
    EXPECT_FALSE(a < std::string());
    EXPECT_TRUE(a > std::string());
    // Bytes compare unsigned, as strcmp does.
    EXPECT_TRUE(String("a") < String("\xff"));
    EXPECT_TRUE(String("ab") < "b");
    EXPECT_TRUE(String("b") > "ab");
}

TEST(String, Hash) {
    struct Case {
        std::string text;
        std::uint32_t expected;
    } cases[] = {{"a", 97}, {"ab", 3105}, {"\xff", 0xffffffffu}};
    for (auto const& c : cases) EXPECT_EQ(String(c.text).hash(), c.expected) << c.text;
    EXPECT_EQ(String().hash(), 0u);
    for (std::string text : {"prism.amount", "\x80\x81\xfe longer text with high bytes \xc3\xa9", "blur"})
        EXPECT_EQ(String(text).hash(), referenceHash(text));
}

TEST(String, SearchAndAffixes) {
    String s("prism.amount");
    EXPECT_TRUE(s.contains("sm.am"));
    EXPECT_FALSE(s.contains(""));
    EXPECT_FALSE(s.contains(static_cast<char const*>(nullptr)));
    EXPECT_FALSE(String().contains("a"));
    EXPECT_TRUE(s.contains(String("amount")));
    EXPECT_FALSE(s.contains(String()));
    EXPECT_TRUE(s.beginsWith("prism"));
    EXPECT_FALSE(s.beginsWith(""));
    EXPECT_TRUE(s.endsWith("amount"));
    EXPECT_FALSE(s.endsWith("a longer suffix than the text"));
    EXPECT_FALSE(String().endsWith("x"));
}

TEST(String, ConcatenationAndCase) {
    String a("left");
    String none;
    EXPECT_EQ((a + none).body(), a.body());
    EXPECT_EQ((none + a).body(), a.body());
    EXPECT_EQ(a + String("Right"), "leftRight");
    String caps("ALL CAPS 123");
    EXPECT_EQ(caps.upper().body(), caps.body());
    String mixed("Mixed 1");
    String up = mixed.upper();
    EXPECT_NE(up.body(), mixed.body());
    EXPECT_EQ(up, "MIXED 1");
    EXPECT_EQ(mixed.lower(), "mixed 1");
    String low("lower 1");
    EXPECT_EQ(low.lower().body(), low.body());
    EXPECT_TRUE(none.upper().empty());
}

TEST(StringList, Split) {
    struct Case {
        char const* text;
        char separator;
        std::vector<std::string> segments;
    } cases[] = {
        {"a,,b", ',', {"a", "", "b"}},
        {"a,b,", ',', {"a", "b"}},
        {",a", ',', {"", "a"}},
        {"x/y/z", '/', {"x", "y", "z"}},
        {"whole", 0, {"whole"}},
        {"", ',', {}},
        {nullptr, ',', {}},
    };
    for (auto const& c : cases) {
        StringList list{String("stale")};
        list.split(c.text, c.separator);
        ASSERT_EQ(list.size(), c.segments.size()) << (c.text ? c.text : "null");
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].str(), c.segments[i]);
            EXPECT_FALSE(list[i].empty());  // empty segments are owned empty texts
        }
    }
    EXPECT_TRUE(StringList().split(String(), ',').empty());
}

TEST(StringList, JoinAndScope) {
    EXPECT_EQ((StringList{"x", "y", "z"}.join('/')), "x/y/z");
    EXPECT_TRUE(StringList().join('/').empty());
    String only("only");
    EXPECT_EQ(StringList{only}.join('/').body(), only.body());
    StringList scoped = StringList{"x", "y"}.prependScope(String("blur"));
    ASSERT_EQ(scoped.size(), 2u);
    EXPECT_EQ(scoped[0], "blur.x");
    EXPECT_EQ(scoped[1], "blur.y");
    EXPECT_EQ(StringList{"x"}.prependScope(String())[0], ".x");
}

TEST(StringBuffer, Construction) {
    unsigned char bytes[] = {1, 0, 2};
    EXPECT_TRUE(StringBuffer(bytes, 0).empty());
    EXPECT_TRUE(StringBuffer(std::size_t(0)).empty());
    StringBuffer over(bytes, 3);
    EXPECT_EQ(over.ptr(), bytes);
    EXPECT_TRUE(over.is_constant());
    StringBuffer copied = StringBuffer::fromData(bytes, 3);
    EXPECT_NE(copied.ptr(), bytes);
    EXPECT_EQ(copied.size(), 3u);
    EXPECT_TRUE(copied == over);  // zero bytes inside are compared too
    unsigned char other[] = {1, 0, 3};
    EXPECT_FALSE(copied == StringBuffer(other, 3));
    EXPECT_TRUE(StringBuffer() == StringBuffer());
}

TEST(StringBuffer, CompressWritesLengthHeaderAndZlibStream) {
    StringBuffer in = StringBuffer::fromData("TEST!", 5);
    StringBuffer packed = in.compress();
    ASSERT_GT(packed.size(), 4u);
    unsigned char const* p = packed.ptr();
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[3], 5);
    // zlib itself must read the stream back.
    unsigned char out[16];
    uLongf n = sizeof out;
    ASSERT_EQ(uncompress(out, &n, p + 4, packed.size() - 4), Z_OK);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(std::memcmp(out, "TEST!", 5), 0);
    EXPECT_TRUE(packed.decompress() == in);
    EXPECT_TRUE(StringBuffer().compress().empty());
}

TEST(StringBuffer, CompressRoundTripsIncompressibleData) {
    std::vector<unsigned char> noise(70000);
    std::uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
    StringBuffer in = StringBuffer::fromData(noise.data(), noise.size());
    StringBuffer packed = in.compress();
    EXPECT_EQ(packed.ptr()[1], (70000 >> 16) & 0xff);
    EXPECT_TRUE(packed.decompress() == in);
}

// A stored form built directly with zlib: header announcing `announced`, stream of `payload`.
StringBuffer storedForm(std::uint32_t announced, std::string const& payload) {
    std::vector<unsigned char> stream(compressBound(payload.size()) + 4);
    uLongf n = stream.size() - 4;
    compress(stream.data() + 4, &n, reinterpret_cast<Bytef const*>(payload.data()), payload.size());
    stream[0] = announced >> 24;
    stream[1] = announced >> 16;
    stream[2] = announced >> 8;
    stream[3] = announced;
    return StringBuffer::fromData(stream.data(), n + 4);
}

TEST(StringBuffer, DecompressRefusesWhatTheStreamDoesNotHold) {
    std::string payload(1000, 'q');
    EXPECT_TRUE(storedForm(1000, payload).decompress() == StringBuffer::fromData(payload.data(), 1000));
    struct Case {
        char const* name;
        StringBuffer input;
    } cases[] = {
        {"four bytes", StringBuffer::fromData("\0\0\0\5", 4)},
        {"announces more than the stream holds", storedForm(1001, payload)},
        {"announces less than the stream holds", storedForm(999, payload)},
        {"announces zero", storedForm(0, payload)},
        {"announces 4 GiB", storedForm(0xffffffffu, payload)},
        {"announces 300 MiB", storedForm(300u << 20, payload)},
        {"announces far more than the stream could inflate to", StringBuffer::fromData("\x01\x00\x00\x00\x78\x9c\x03\x00", 8)},
        {"garbage stream", StringBuffer::fromData("\0\0\0\x10garbage-garbage", 20)},
    };
    for (auto const& c : cases) EXPECT_TRUE(c.input.decompress().empty()) << c.name;
    EXPECT_TRUE(StringBuffer().decompress().empty());
}

TEST(StringBuffer, DecompressTruncatedStream) {
    std::string payload = "a stored value that someone cut short";
    StringBuffer whole = storedForm(static_cast<std::uint32_t>(payload.size()), payload);
    for (std::size_t keep = 5; keep < whole.size(); ++keep)
        EXPECT_TRUE(StringBuffer::fromData(whole.ptr(), keep).decompress().empty()) << keep;
}

TEST(StringBufferStream, PlainValuesRoundTrip) {
    OStringBufferStream out;
    EXPECT_TRUE(out.buffer().empty());
    out << 1.25f << std::int32_t(-7) << 'z';
    StringBuffer bytes = out.buffer();
    ASSERT_EQ(bytes.size(), 9u);
    float f = 1.25f;
    EXPECT_EQ(std::memcmp(bytes.ptr(), &f, 4), 0);
    IStringBufferStream in(bytes);
    float rf = 0;
    std::int32_t ri = 0;
    char rc = 0;
    in >> rf >> ri >> rc;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.position(), 9u);
    EXPECT_EQ(rf, 1.25f);
    EXPECT_EQ(ri, -7);
    EXPECT_EQ(rc, 'z');
    std::int32_t past = 99;
    in >> past;
    EXPECT_FALSE(in.good());
    EXPECT_EQ(past, 99);
    OStringBufferStream::test();
}

TEST(String, SharingAcrossThreads) {
    String shared("shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([shared] {
            for (int i = 0; i < 10000; ++i) {
                String copy = shared;
                String other;
                other = copy;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(shared.body()->references.load(), 1);
}

}  // namespace
}  // namespace fxx::String_test
