#include "core/HashBuilder.h"

#include "core/ID.h"
#include "core/MD5.h"
#include "core/Value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace fxx::HashBuilder_test {

namespace {

using fxx::HashBuilder;
using fxx::String;
using fxx::Value;

// The oracle: the MD5 routines over the bytes the value should add.
fxx::UUID md5Of(std::vector<uint8_t> const& bytes) {
    unsigned char d[16];
    fxx::__md5_buffer(reinterpret_cast<char const*>(bytes.data()), bytes.size(), d);
    return fxx::UUID(d);
}

template <class... T>
std::vector<uint8_t> bytesOf(T... values) {
    std::vector<uint8_t> out((sizeof(T) + ... + 0));
    std::size_t at = 0;
    ((std::memcpy(out.data() + at, &values, sizeof(T)), at += sizeof(T)), ...);
    return out;
}

std::vector<uint8_t> textBytes(std::string const& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

fxx::UUID hashOf(Value const& v) {
    HashBuilder b;
    b.add(v);
    return b.hash();
}

struct Curves : fxx::CustomValueType {
    String type() const override { return String("curves"); }
    String toString() const override { return String("0,0;1,1"); }
    void fromString(String const&) override {}
    boost::intrusive_ptr<fxx::CustomValueType> createFromString(String const&) const override { return new Curves; }
};

TEST(HashBuilder, ValuesAddTheBytesOfTheirKind) {
    fxx::Matrix m = fxx::Matrix::kIdentity;
    struct Case {
        char const* what;
        Value value;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> const cases = {
        {"float", Value(0.5f), bytesOf(0.5f)},
        {"int 42", Value(int32_t(42)), {0x2A, 0, 0, 0}},
        {"int -3", Value(int32_t(-3)), {0xFD, 0xFF, 0xFF, 0xFF}},
        {"unsigned", Value(uint32_t(0x80000001u)), {0x01, 0, 0, 0x80}},
        {"double", Value(0.1), bytesOf(0.1)},
        {"point", Value(fxx::Point2D{1, 2}), bytesOf(1.0f, 2.0f)},
        {"size", Value(fxx::Size{640, 480}), bytesOf(int32_t(640), int32_t(480))},
        {"true", Value(true), {1}},
        {"false", Value(false), {0}},
        {"colour", Value(fxx::Pixel{1, 0.5f, 0.25f, 1}), bytesOf(1.0f, 0.5f, 0.25f, 1.0f)},
        {"string", Value(String("blur.size")), textBytes("blur.size")},
        {"custom", Value(boost::intrusive_ptr<fxx::CustomValueType>(new Curves)), textBytes("0,0;1,1")},
        {"empty", Value(), {}},
        {"matrix", Value(m), {}},  // its text form is empty
    };
    for (auto const& c : cases) EXPECT_EQ(hashOf(c.value), md5Of(c.bytes)) << c.what;
}

TEST(HashBuilder, OnlyTheByteSequenceCounts) {
    // RFC 1321: MD5("abc").
    fxx::UUID const abc = fxx::UUID::fromString(String("90015098-3cd2-4fb0-d696-3f7d28e17f72"));
    HashBuilder a;
    a.add(String("ab"));
    a.add("c");
    EXPECT_EQ(a.hash(), abc);

    HashBuilder b;
    b.add(fxx::ID("a"));
    b.add(Value(String("bc")));
    b.add(String());
    b.add("");
    b.add(static_cast<char const*>(nullptr));
    b.add(Value());
    b.add("xyz", 0);
    EXPECT_EQ(b.hash(), abc);
}

TEST(HashBuilder, EmptyResetAndRepeatedHash) {
    fxx::UUID const empty = fxx::UUID::fromString(String("d41d8cd9-8f00-b204-e980-0998ecf8427e"));
    HashBuilder b;
    EXPECT_EQ(b.hash(), empty);
    b.add("ab");
    fxx::UUID const first = b.hash();
    EXPECT_EQ(b.hash(), first);  // asking again changes nothing
    b.add("c");                  // and the sequence goes on
    EXPECT_EQ(b.hash().toString().str(), "90015098-3CD2-4FB0-D696-3F7D28E17F72");
    b.reset();
    EXPECT_EQ(b.hash(), empty);
    HashBuilder::test();
}

}  // namespace

}  // namespace fxx::HashBuilder_test
