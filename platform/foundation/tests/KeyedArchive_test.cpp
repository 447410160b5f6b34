/*
 * Tests the keyed archive and the property-list layer below it. Values are archived and read back
 * for equality, damaged or hostile bytes must be refused with an error text, and number and text
 * conversions are compared with a table. RawList assembles binary lists byte by byte for the
 * hostile cases, while the cases with a wrong archive layout are encoded with
 * encodeBinaryPropertyList, so that they are valid lists and only their content is wrong.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace fxx::KeyedArchive_test {

using namespace fxx::platform;

namespace {

// Sets the entries in the order given, so a repeated key would keep its last value.
Object dict(std::initializer_list<std::pair<Key, Object>> entries) {
    Dictionary d;
    for (auto const& [k, v] : entries) d.set(k, v);
    return Object(std::move(d));
}

// Archives and reads back with every class allowed. A failure is reported here with the error
// text, and the null object comes back so that the calling test can go on comparing.
Object roundTrip(Object const& value) {
    std::string error;
    std::optional<Bytes> bytes = KeyedArchiver::archivedData(value, &error);
    EXPECT_TRUE(bytes) << error;
    if (!bytes) return {};
    std::optional<Object> back = KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, *bytes, &error);
    EXPECT_TRUE(back) << error;
    return back ? *back : Object();
}

// A minimal binary property-list writer, written from the format description, to build inputs
// the archiver itself never makes (cycles, shared references, deep chains, foreign objects).
struct RawList {
    // Objects in table order; the position in this vector is the number that references use.
    std::vector<Bytes> objects;
    // Returns the index of the new object, to be used as a reference by objects added later. A
    // reference may also name an index that doesn't exist yet or never will, which is how the
    // cycle and dangling cases are made.
    std::size_t add(Bytes object) {
        objects.push_back(std::move(object));
        return objects.size() - 1;
    }
    // Encodes a container whose body is a plain run of references. The high nibble of the marker
    // gives the kind: 0xA0 an array, 0xC0 a set.
    static Bytes arrayOf(std::vector<std::size_t> refs, std::uint8_t marker = 0xA0) {
        Bytes o;
        // Counts up to 14 fit in the low nibble; 0xF announces an integer object with the count.
        // For 300 references the bytes are AF 12 00 00 01 2C.
        if (refs.size() < 15) {
            o.push_back(std::uint8_t(marker | refs.size()));
        } else {
            o.push_back(std::uint8_t(marker | 0xF));
            o.push_back(0x12);  // 4-byte count
            for (int s = 24; s >= 0; s -= 8) o.push_back(std::uint8_t(refs.size() >> s));
        }
        // The width of 4 bytes must agree with the reference size that build writes into the
        // trailer.
        for (std::size_t r : refs)
            for (int s = 24; s >= 0; s -= 8) o.push_back(std::uint8_t(r >> s));  // 4-byte references
        return o;
    }
    // For texts of at most 14 characters: the length is or-ed into the marker, and 15 would
    // already announce a separate length object.
    static Bytes ascii(std::string const& text) {
        Bytes o{std::uint8_t(0x50 | text.size())};
        o.insert(o.end(), text.begin(), text.end());
        return o;
    }
    // Lays out the header, the objects, the offset table and the 32-byte trailer, noting where
    // each object starts. It checks nothing, so top may point past the table.
    Bytes build(std::size_t top) const {
        Bytes out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        std::vector<std::uint64_t> offsets;
        for (Bytes const& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        std::uint64_t table = out.size();
        // Eight big-endian bytes per offset, matching the offset size in the trailer.
        for (std::uint64_t off : offsets)
            for (int s = 56; s >= 0; s -= 8) out.push_back(std::uint8_t(off >> s));
        Bytes trailer(32, 0);
        trailer[6] = 8;  // offset size
        trailer[7] = 4;  // reference size
        // Writes a big-endian 64-bit number into the trailer: i = 0 shifts by 56 for the highest
        // byte, i = 7 by 0 for the lowest.
        auto put = [&](std::size_t at, std::uint64_t v) {
            for (int i = 0; i < 8; ++i) trailer[at + i] = std::uint8_t(v >> (56 - 8 * i));
        };
        put(8, objects.size());
        put(16, top);
        put(24, table);
        out.insert(out.end(), trailer.begin(), trailer.end());
        return out;
    }
};

// Besides the refusal itself, this checks that a refusal always comes with an error text.
bool rejected(Bytes const& bytes, unsigned allowed = KeyedUnarchiver::kAll) {
    std::string error;
    auto result = KeyedUnarchiver::unarchivedObject(allowed, bytes, &error);
    if (!result) {
        EXPECT_FALSE(error.empty());
    }
    return !result;
}

}  // namespace

TEST(KeyedArchive, RoundTripsEveryKind) {
    // Zero bytes at the start and inside, and bytes above 127, would show if data were ever
    // handled as a C string.
    Bytes binary{0, 1, 2, 255, 0, 127};
    struct Case {
        char const* name;
        Object value;
    } const cases[] = {
        {"true", Object::boolean(true)},
        {"false", Object::boolean(false)},
        {"zero", Object::integer(0)},
        {"negative", Object::integer(-5)},
        {"int64 min", Object::integer(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Object::integer(std::numeric_limits<std::int64_t>::max())},
        {"2^40", Object::integer(std::int64_t(1) << 40)},
        {"real", Object::real(0.1)},
        {"negative real", Object::real(-1234.5e-200)},
        {"huge real", Object::real(1.7976931348623157e308)},
        {"empty text", Object::string("")},
        {"utf-8 text", Object::string("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80")},
        {"data with zeros", Object::data(binary)},
        {"empty data", Object::data(Bytes{})},
        {"empty array", Object(Array{})},
        {"nested arrays", Object(Array{Object::integer(1), Object(Array{Object::real(2.5), Object::string("x")})})},
        {"empty dictionary", Object(Dictionary{})},
        {"text and integer keys",
         dict({{"b", Object::integer(2)}, {7, Object::string("seven")}, {"a", Object::boolean(true)},
               {-3, Object::data(binary)}})},
        {"nested dictionaries",
         dict({{"inner", dict({{0, Object(Array{Object::real(1.0), Object::real(3.0)})}, {"t", Object::string("v")}})}})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Object back = roundTrip(c.value);
        // The kind is compared on its own, so that a change from integer to real, say, shows up
        // directly.
        EXPECT_EQ(back.kind(), c.value.kind());
        EXPECT_TRUE(back == c.value);
    }
}

TEST(KeyedArchive, IntegerAndRealKeepTheirKinds) {
    // 3 and 3.0 have the same numeric value, so only the kind can tell whether the archive kept
    // them apart.
    Object back = roundTrip(Object(Array{Object::integer(3), Object::real(3.0), Object::boolean(true)}));
    ASSERT_EQ(back.arrayValue().size(), 3u);
    EXPECT_EQ(back.arrayValue()[0].kind(), Object::Kind::Integer);
    EXPECT_EQ(back.arrayValue()[1].kind(), Object::Kind::Real);
    EXPECT_EQ(back.arrayValue()[2].kind(), Object::Kind::Bool);
}

TEST(KeyedArchive, BytesAndOrderDoNotDependOnInsertionOrder) {
    // The same four entries, set in opposite order.
    Dictionary a, b;
    a.set("zeta", Object::integer(1));
    a.set(12, Object::integer(2));
    a.set("alpha", Object::integer(3));
    a.set(3, Object::integer(4));
    b.set(3, Object::integer(4));
    b.set("alpha", Object::integer(3));
    b.set(12, Object::integer(2));
    b.set("zeta", Object::integer(1));
    auto bytesA = KeyedArchiver::archivedData(Object(a));
    auto bytesB = KeyedArchiver::archivedData(Object(b));
    ASSERT_TRUE(bytesA && bytesB);
    EXPECT_EQ(*bytesA, *bytesB);

    Object back = roundTrip(Object(a));
    // string() gives integer keys as digits. The expected "3" before "12" shows an order by value,
    // since as texts "12" would come first.
    std::vector<std::string> order;
    for (auto const& [key, value] : back.dictionaryValue()) order.push_back(key.string());
    // Integer keys first, by value; then text keys by byte order.
    EXPECT_EQ(order, (std::vector<std::string>{"3", "12", "alpha", "zeta"}));
}

// A dictionary made from a list of entries is the one set() makes from them in their order: sorted,
// and of a key given twice its last value.
TEST(KeyedArchive, ADictionaryOfEntriesIsTheOneSetMakes) {
    // Nine entries over five distinct keys, with repeats apart from each other and with different
    // kinds, so that keeping the wrong one is noticed. The empty text counts as a key like the
    // others.
    std::vector<std::pair<Key, Object>> const given = {
        {"zeta", Object::integer(1)}, {12, Object::string("twelve")}, {"alpha", Object::integer(3)},
        {"zeta", Object::real(0.5)},  {3, Object::integer(4)},        {"alpha", Object::data("ab", 2)},
        {12, Object::integer(7)},     {"", Object::integer(0)},       {"zeta", Object::string("last")}};
    Dictionary set;
    for (auto const& [key, value] : given) set.set(key, value);
    // The constructor gets a copy, as given is still needed unchanged.
    Dictionary const made{std::vector<std::pair<Key, Object>>(given)};
    EXPECT_TRUE(made == set);
    ASSERT_EQ(made.size(), 5u);
    EXPECT_EQ(made["zeta"].stringValue(), "last");
    EXPECT_EQ(made[12].intValue(), 7);
    EXPECT_TRUE(made["alpha"].isData());
    EXPECT_EQ(KeyedArchiver::archivedData(Object(made)), KeyedArchiver::archivedData(Object(set)));
    EXPECT_TRUE(Dictionary(std::vector<std::pair<Key, Object>>{}).empty());
}

TEST(KeyedArchive, EncoderRefusesWhatAPropertyListCannotHold) {
    // The text cases each break one rule: FF never occurs in UTF-8, ED A0 80 encodes the surrogate
    // 0xD800, and C0 AF is an overlong form of "/". The explicit length 3 keeps the zero byte in
    // "a\0b".
    struct Case {
        char const* name;
        Object value;
    } const cases[] = {
        {"null object", Object()},
        {"null inside an array", Object(Array{Object::integer(1), Object()})},
        {"invalid UTF-8", Object::string("bad\xff\xfe")},
        {"surrogate in UTF-8", Object::string("\xed\xa0\x80")},
        {"zero byte in text", Object::string(std::string("a\0b", 3))},
        {"invalid UTF-8 key", dict({{"k\xc0\xaf", Object::integer(1)}})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(KeyedArchiver::archivedData(c.value, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(KeyedArchive, RejectsGarbage) {
    // The fixed seed makes every run produce the same inputs, so a failure can be repeated.
    std::mt19937 random(12345);
    // No bytes, a header alone, and 40 zero bytes, one fewer than the 41 that BinaryListCheck asks
    // for.
    std::vector<Bytes> inputs = {
        {},
        {'b', 'p', 'l', 'i', 's', 't', '0', '0'},
        Bytes(40, 0),
    };
    // Starts with a valid header, so it gets as far as the trailer; there the offset size is a
    // text character, far above the allowed 8.
    std::string text = "bplist00 this is not a property list at all, only a long sentence";
    inputs.push_back(Bytes(text.begin(), text.end()));
    for (int i = 0; i < 200; ++i) {
        Bytes noise(std::size_t(random() % 300));
        for (auto& b : noise) b = std::uint8_t(random());
        // Every second input gets a real header, since pure noise would nearly always stop at the
        // header test. Inputs shorter than 8 bytes have no room for it.
        if (i % 2 == 0 && noise.size() >= 8) std::memcpy(noise.data(), "bplist00", 8);
        inputs.push_back(std::move(noise));
    }
    for (Bytes const& input : inputs) EXPECT_TRUE(rejected(input));
}

TEST(KeyedArchive, RejectsEveryTruncation) {
    auto bytes = KeyedArchiver::archivedData(
        dict({{"renderTime.value", Object::integer(1001)}, {"name", Object::string("blur")},
              {"map", dict({{0, Object(Array{Object::real(1), Object::real(3)})}})}}));
    ASSERT_TRUE(bytes);
    // The loop stops before the full size, because the complete archive is valid. In each shorter
    // prefix the last 32 bytes are no longer the real trailer.
    for (std::size_t n = 0; n < bytes->size(); ++n) {
        Bytes prefix(bytes->begin(), bytes->begin() + std::ptrdiff_t(n));
        EXPECT_TRUE(rejected(prefix)) << "prefix of " << n << " bytes";
    }
}

TEST(KeyedArchive, RejectsSingleByteCorruptionWithoutCrashing) {
    auto bytes = KeyedArchiver::archivedData(
        dict({{"a", Object::integer(1)}, {"b", Object(Array{Object::string("x"), Object::data(Bytes{1, 2})})}}));
    ASSERT_TRUE(bytes);
    // Whatever a flipped byte does, decoding either fails cleanly or yields an object.
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)}) {
            // A fresh copy each time, so that exactly one byte differs from the valid archive.
            Bytes damaged = *bytes;
            damaged[i] ^= flip;
            (void)KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, damaged);
        }
    }
}

TEST(KeyedArchive, RejectsOversizedInput) {
    // One MiB of data makes the archive larger than the first limit of 524288 bytes and smaller
    // than the second of 2097152. The second call shows that the size limit alone caused the
    // refusal.
    Bytes big(1 << 20, 0x41);
    auto bytes = KeyedArchiver::archivedData(Object::data(big));
    ASSERT_TRUE(bytes);
    PropertyListLimits limits;
    limits.maxBytes = 1 << 19;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, *bytes, nullptr, limits));
    limits.maxBytes = 2 << 20;
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject(KeyedUnarchiver::kAll, *bytes, nullptr, limits));
}

TEST(KeyedArchive, RejectsHostileStructures) {
    // A chain of 100000 nested arrays (libplist alone would recurse off the stack).
    RawList deep;
    std::size_t last = deep.add(RawList::arrayOf({}));
    // The 100001 arrays stay below the default maxNodes of 200000, so in BinaryListCheck it is the
    // nesting limit of 64 that stops the walk.
    for (int i = 0; i < 100000; ++i) last = deep.add(RawList::arrayOf({last}));
    EXPECT_TRUE(rejected(deep.build(last)));

    // An array that contains itself.
    RawList cycle;
    // The array is object 0 and refers to 0, so the walk meets it again while it is still open.
    cycle.add(RawList::arrayOf({0}));
    EXPECT_TRUE(rejected(cycle.build(0)));

    // 60 levels of arrays, each holding the level below twice: 2^60 objects once expanded.
    RawList shared;
    std::size_t level = shared.add(RawList::ascii("x"));
    // With the text as 1 object, each level doubles and adds one: 3, 7, 15 and so on. The 61
    // levels fit into the default depth of 64, so the refusal has to come from the expanded count.
    for (int i = 0; i < 60; ++i) level = shared.add(RawList::arrayOf({level, level}));
    EXPECT_TRUE(rejected(shared.build(level)));

    // A reference past the object table.
    RawList dangling;
    // The table has one object, so 0 is the only valid reference.
    dangling.add(RawList::arrayOf({5}));
    EXPECT_TRUE(rejected(dangling.build(0)));

    // A top object index past the table.
    RawList top;
    top.add(RawList::ascii("x"));
    EXPECT_TRUE(rejected(top.build(3)));

    // A set (kind 0xC) and a date (0x33) are not accepted.
    RawList set;
    std::size_t s = set.add(RawList::ascii("x"));
    set.add(RawList::arrayOf({s}, 0xC0));
    EXPECT_TRUE(rejected(set.build(1)));
    RawList date;
    // The high nibble 3 marks a date, the low nibble 3 its 1 << 3 = 8 bytes. The object is
    // well-formed and refused for its kind.
    date.add(Bytes{0x33, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(rejected(date.build(0)));

    // A dictionary whose key is a UTF-16 text holding a zero unit (libplist aborts on it), one
    // whose key holds an unpaired surrogate, and an ASCII text with a byte above 127.
    for (Bytes key : {Bytes{0x61, 0x00, 0x00}, Bytes{0x61, 0xD8, 0x00}, Bytes{0x51, 0xE9}}) {
        RawList list;
        std::size_t k = list.add(key);
        std::size_t v = list.add(RawList::ascii("v"));
        // 0xD1 is a dictionary with one pair: the 4-byte key reference comes first, then the value
        // reference. Writing only the lowest byte suffices because the indices are below 256.
        list.add(Bytes{0xD1, 0, 0, 0, std::uint8_t(k), 0, 0, 0, std::uint8_t(v)});
        EXPECT_TRUE(rejected(list.build(2)));
    }

    // A dictionary whose key is an array.
    RawList badKey;
    std::size_t k = badKey.add(RawList::arrayOf({}));
    // The empty array serves as both key and value; the key role is what must be refused.
    Bytes d{0xD1, 0, 0, 0, std::uint8_t(k), 0, 0, 0, std::uint8_t(k)};
    badKey.add(d);
    EXPECT_TRUE(rejected(badKey.build(1)));
}

TEST(KeyedArchive, RejectsForeignShapes) {
    // Dereferences without a test, so only values that a property list can hold may be passed in.
    auto encode = [](Object const& o) { return *encodeBinaryPropertyList(o); };
    Object goodRoot = dict({{"a", Object::integer(1)}});
    // Wraps a root in the envelope of an archive, with archiver name and version left open so that
    // the cases can get them wrong one at a time.
    auto archive = [&](Object root, Object archiver, Object version) {
        Dictionary top;
        top.set("$archiver", std::move(archiver));
        top.set("$version", std::move(version));
        top.set("$root", std::move(root));
        return encode(Object(std::move(top)));
    };
    // The archived form of a dictionary: a class name and two parallel arrays, where keys[i]
    // belongs to values[i].
    Object dictEncoding = dict({{"$class", Object::string("dict")},
                                {"keys", Object(Array{Object::string("a")})},
                                {"values", Object(Array{Object::integer(1)})}});
    // The control case: this envelope and root are accepted, so the cases built from them below
    // fail for the one thing they change.
    EXPECT_FALSE(rejected(archive(dictEncoding, Object::string("KeyedArchive"), Object::integer(1))));

    // All of these are readable property lists, so the refusal must come from the unarchiver. The
    // repeated key, for one, sits inside the keys array, where the list decoder sees just two
    // equal texts.
    struct Case {
        char const* name;
        Bytes bytes;
    } const cases[] = {
        {"plain list", encode(goodRoot)},
        {"other archiver", archive(dictEncoding, Object::string("Other"), Object::integer(1))},
        {"other version", archive(dictEncoding, Object::string("KeyedArchive"), Object::integer(2))},
        {"version as text", archive(dictEncoding, Object::string("KeyedArchive"), Object::string("1"))},
        {"plain dictionary inside",
         archive(dict({{"a", Object::integer(1)}}), Object::string("KeyedArchive"), Object::integer(1))},
        {"keys and values differ in length",
         archive(dict({{"$class", Object::string("dict")},
                       {"keys", Object(Array{Object::string("a"), Object::string("b")})},
                       {"values", Object(Array{Object::integer(1)})}}),
                 Object::string("KeyedArchive"), Object::integer(1))},
        {"repeated key",
         archive(dict({{"$class", Object::string("dict")},
                       {"keys", Object(Array{Object::string("a"), Object::string("a")})},
                       {"values", Object(Array{Object::integer(1), Object::integer(2)})}}),
                 Object::string("KeyedArchive"), Object::integer(1))},
        {"real key",
         archive(dict({{"$class", Object::string("dict")},
                       {"keys", Object(Array{Object::real(1.5)})},
                       {"values", Object(Array{Object::integer(1)})}}),
                 Object::string("KeyedArchive"), Object::integer(1))},
        {"extra entry",
         archive(dict({{"$class", Object::string("dict")},
                       {"keys", Object(Array{})},
                       {"values", Object(Array{})},
                       {"more", Object::integer(0)}}),
                 Object::string("KeyedArchive"), Object::integer(1))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(rejected(c.bytes));
    }
}

TEST(KeyedArchive, AllowedClassesAreEnforced) {
    auto bytes = KeyedArchiver::archivedData(dict({{"d", Object::data(Bytes{1})}}));
    ASSERT_TRUE(bytes);
    using U = KeyedUnarchiver;
    // The three classes that occur in the archive are enough; leaving out data, or the text class
    // that the key needs, must make it fail.
    EXPECT_FALSE(rejected(*bytes, U::kDictionary | U::kData | U::kString));
    EXPECT_TRUE(rejected(*bytes, U::kDictionary | U::kString | U::kNumber));
    // The text key itself must be of an allowed class.
    EXPECT_TRUE(rejected(*bytes, U::kDictionary | U::kData));
    auto numbers = KeyedArchiver::archivedData(Object(Array{Object::integer(1)}));
    // The root is an array, which the mask doesn't include, although its only element is an
    // allowed number.
    EXPECT_TRUE(rejected(*numbers, U::kDictionary | U::kNumber));
}

TEST(ObjectReading, NumbersAndTextsReadLikeFoundation) {
    // Each row gives one value and its four readings. Integers saturate: 2^40 reads as 2147483647
    // in 32 bits. In a text the integer readings stop at the first non-digit, so "-3e2" is -300 as
    // a double and -3 as an integer, while "0x1A" is 0 in both.
    struct Case {
        Object value;
        double asDouble;
        std::int32_t asInt;
        std::int64_t asLongLong;
        bool asBool;
    } const cases[] = {
        {Object::integer(42), 42, 42, 42, true},
        {Object::integer(-7), -7, -7, -7, true},
        {Object::integer(std::int64_t(1) << 40), 1099511627776.0, 2147483647, std::int64_t(1) << 40, true},
        {Object::real(5.9), 5.9, 5, 5, true},
        {Object::real(-5.9), -5.9, -5, -5, true},
        {Object::real(0.0), 0, 0, 0, false},
        {Object::boolean(true), 1, 1, 1, true},
        {Object::string("  12.5xyz"), 12.5, 12, 12, true},
        {Object::string("-3e2"), -300, -3, -3, true},
        {Object::string("+0005"), 5, 5, 5, true},
        {Object::string("-007"), -7, -7, -7, true},
        {Object::string("yes"), 0, 0, 0, true},
        {Object::string("True"), 0, 0, 0, true},
        {Object::string("no"), 0, 0, 0, false},
        {Object::string("0x1A"), 0, 0, 0, false},
        {Object::string("99999999999"), 99999999999.0, 2147483647, 99999999999, true},
        {Object::string("-99999999999999999999"), -1e20, -2147483647 - 1, std::numeric_limits<std::int64_t>::min(), true},
        {Object::string(""), 0, 0, 0, false},
        {Object::string(".5"), 0.5, 0, 0, false},
        {Object::data(Bytes{1}), 0, 0, 0, false},
        {Object(), 0, 0, 0, false},
    };
    for (Case const& c : cases) {
        // Names the failing row by its text; a null or data row may be harder to recognise from
        // it.
        SCOPED_TRACE(c.value.stringValue());
        EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.asDouble);
        EXPECT_EQ(c.value.intValue(), c.asInt);
        EXPECT_EQ(c.value.longLongValue(), c.asLongLong);
        EXPECT_EQ(c.value.boolValue(), c.asBool);
    }
    EXPECT_EQ(Object::real(0.1).stringValue(), "0.1");
    EXPECT_EQ(Object::integer(-3).stringValue(), "-3");
    EXPECT_EQ(Object::boolean(true).stringValue(), "1");
    Dictionary empty;
    // Looking up a missing key is allowed and gives the null object, whose numeric reading is 0.
    EXPECT_TRUE(empty["missing"].isNull());
    EXPECT_EQ(empty["missing"].intValue(), 0);
}

}  // namespace fxx::KeyedArchive_test
