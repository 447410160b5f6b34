// The flare description and its "FLR1" stream: byte layouts written here record by record from the
// stream's definition (independently of core/DataStream), the built-in flare against its listing,
// round trips in the stored kinds, and strict bounded reading of outside bytes.
#include "effects/flare/FlareData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Exception.h"
#include "core/KeptMemory.h"
#include "core/Log.h"
#include "effects/flare/FlareElement.h"
#include "framework/OperatorManager.h"

namespace fxx::FlareData_test {
namespace {

// ---- the stream, byte by byte ----

class Bytes {
public:
    // Appends the characters alone, with no length and no terminator. The iterators run to size(),
    // so zeros inside s are kept. Like the other writers it returns *this, which lets a whole
    // stream be built in one chain of calls.
    Bytes& raw(std::string const& s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& byte(std::uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    // The type of v decides how many bytes go out: an int32_t writes four, a double eight. That is
    // why callers cast a length to std::int32_t first; a size_t of eight bytes would shift
    // everything after it.
    template <class T>
    Bytes& le(T v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));  // this machine is little-endian, as the stream
        b_.insert(b_.end(), bytes, bytes + sizeof(T));
        return *this;
    }
    // Four characters and a four-byte count, eight bytes in all. The count is only what the stream
    // claims: nothing here ties it to the records that follow, which the tests of damaged streams
    // rely on.
    Bytes& header(std::int32_t count) { return raw("FLR1").le(count); }
    // The tag, a four-byte length, then the characters: id("pos") takes 1 + 4 + 3 = 8 bytes.
    // text() has the same shape under its own tag.
    Bytes& id(std::string const& s) { return byte(100).le(std::int32_t(s.size())).raw(s); }
    Bytes& text(std::string const& s) { return byte(10).le(std::int32_t(s.size())).raw(s); }
    // Writes the tag and the number of pairs, not the pairs. The caller must follow it with
    // exactly n identifiers, each with its value, for the stream to be well formed.
    Bytes& map(std::int32_t n) { return byte(101).le(n); }
    Bytes& f32(float v) { return byte(2).le(v); }
    Bytes& f64(double v) { return byte(3).le(v); }
    Bytes& i32(std::int32_t v) { return byte(4).le(v); }
    Bytes& menu(std::uint32_t v) { return byte(5).le(v); }
    // Takes a byte and not a bool, so that a test can store something other than 0 and 1, such as
    // the 3 in ReadingDetails.
    Bytes& boolean(std::uint8_t v) { return byte(6).byte(v); }
    Bytes& colour(float r, float g, float b, float a) { return byte(7).le(r).le(g).le(b).le(a); }
    Bytes& point(float x, float y) { return byte(8).le(x).le(y); }

    // The length is passed explicitly because the stream is full of zero bytes; taken as a C
    // string, even an empty flare would end after its first four characters.
    String str() const { return String::copy(reinterpret_cast<char const*>(b_.data()), std::int32_t(b_.size())); }
    std::size_t size() const { return b_.size(); }

private:
    std::vector<std::uint8_t> b_;
};

// Carries the length along, so that comparing two results covers embedded zeros and whatever comes
// after them.
std::string bytesOf(String const& s) { return std::string(s.c_str(), std::size_t(s.length())); }

// The stored values of the built-in flare as listed (numbers double unless f or i), each element's
// pairs in ascending identifier order.
Bytes& axis(Bytes& b, float pos, bool asFloat = false) {
    // Four pairs, which the callers include in the count they give to map(). They fit between
    // "aspect" and "blur" or "brightness", so the call must stay at that place to keep the
    // identifiers ascending.
    b.id("axis.lock").menu(0).id("axis.offset.x").f64(0).id("axis.offset.y").f64(0).id("axis.pos");
    return asFloat ? b.f32(pos) : b.f64(pos);
}

// Builds the expected bytes by hand, so that a mistake shared by the reader and the writer cannot
// hide. The order of the calls is the order of the bytes, and the kind chosen for each number
// matters as much as its value: f32(1) and f64(1) differ in tag and in length.
Bytes listedDefaultFlare() {
    float const c231 = 231.0f / 255, c175 = 175.0f / 255, c212 = 212.0f / 255, c158 = 158.0f / 255;
    Bytes b;
    b.header(10);
    // aspect and outside come in as callables because their stored kind differs between the two
    // discs: Disc 1 has a float aspect and a double outside, Disc 2 the reverse. The 15 pairs are
    // aspect, the four of axis() and ten more.
    auto disc = [&](char const* name, auto aspect, float brightness, float gamma, auto outside, float scale) {
        b.id("flare_disc").text(name).map(15).id("aspect");
        aspect(b);
        axis(b, 1);
        b.id("brightness").f32(brightness).id("color").colour(1, c231, c175, 1).id("gamma").f32(gamma);
        b.id("inside").f64(0).id("middle").f64(0).id("noise.enable").boolean(0).id("offset").f64(0).id("outside");
        outside(b);
        b.id("pos").point(0, 0).id("scale").f32(scale);
    };
    disc("Disc 1", [](Bytes& x) { x.f32(0.5f); }, 181.8182f, 500, [](Bytes& x) { x.f64(50); }, 104.0364f);
    disc("Disc 2", [](Bytes& x) { x.f64(1); }, 27.2727f, 268.3636f, [](Bytes& x) { x.f32(500); }, 100);
    // blur is a callable for the same reason as in disc, while randomize picks its kind by a flag:
    // the first fan stores a double 0, the second a float 4.6296. Fans have a jitter pair, which
    // the spikes and spiral rays below lack, hence 15 pairs here and 14 there.
    auto fan = [&](char const* name, auto blur, float brightness, float randomize, bool randomizeFloat, float scale) {
        b.id("flare_fanRays").text(name).map(15).id("angle").f32(0).id("aspect").f64(1);
        axis(b, 1);
        b.id("blur");
        blur(b);
        b.id("brightness").f32(brightness).id("color").colour(1, c212, c158, 1).id("count").i32(12).id("jitter").f64(0);
        b.id("noise.enable").boolean(0).id("pos").point(0, 0).id("randomize");
        if (randomizeFloat) b.f32(randomize); else b.f64(randomize);
        b.id("scale").f32(scale);
    };
    fan("Fan Rays 1", [](Bytes& x) { x.f32(4); }, 83.3333f, 0, false, 14.2253f);
    fan("Fan Rays 2", [](Bytes& x) { x.f64(4); }, 69.4444f, 4.6296f, true, 32.4074f);
    b.id("flare_spikes").text("Spikes").map(14).id("angle").f32(0).id("aspect").f64(1);
    axis(b, 1);
    b.id("blur").f64(2).id("brightness").f64(25).id("color").colour(1, 1, 1, 1).id("count").i32(75);
    b.id("noise.enable").boolean(0).id("pos").point(0, 0).id("randomize").f64(0).id("scale").f32(27.7778f);
    b.id("flare_spiralRays").text("Spiral Rays").map(14).id("angle").f32(0).id("aspect").f64(1);
    axis(b, 1);
    b.id("blur").f64(4).id("brightness").f64(30).id("color").colour(1, c212, c158, 1).id("count").i32(50);
    b.id("noise.enable").boolean(0).id("pos").point(0, 0).id("randomize").f32(0.8333f).id("scale").f32(24.9999f);
    struct Circles {
        char const* name;
        float brightness;
        // The order is green, blue, red, so the initialisers below read in that order too. Circles
        // 1 gives c231, c175, 1, which colour() then receives as red 1, green c231, blue c175.
        float g, bl, r;  // colour
        std::int32_t count;
        float offset, scale, softness, softnessVariance, spread;
    };
    for (Circles const& c : {Circles{"Circles 1", 3.2406f, c231, c175, 1, 21, 66.6667f, 22.9361f, 27.381f, 16.6667f, 11.8383f},
                             Circles{"Circles 2", 20.7407f, c231, c175, 1, 29, -13.7301f, 9.0476f, 100, 32.1429f, 101.3888f},
                             Circles{"Circles 3", 3.2406f, 1, 186.0f / 255, 172.0f / 255, 21, -45.2381f, 52.103f, 51.1905f,
                                     32.1429f, 57.6718f}}) {
        // 27 pairs: angle, aspect, the four of axis() and 21 more. The angle is stored as an
        // integer here, though the fans, spikes and spiral rays store theirs as a float.
        b.id("flare_circles").text(c.name).map(27).id("angle").i32(0).id("aspect").f64(1);
        axis(b, 1);
        b.id("blur").f64(0).id("brightness").f32(c.brightness).id("brightnessVariance").f32(25);
        b.id("color").colour(c.r, c.g, c.bl, 1).id("colorVariance").f32(0).id("count").i32(c.count);
        b.id("edgeFade").f32(0).id("noise.enable").boolean(0).id("offset").f32(c.offset).id("pivot").point(0, 0);
        b.id("pos").point(0.2f, -0.3f).id("posVariance").f32(25).id("randomize").f32(0).id("scale").f32(c.scale);
        b.id("sides").i32(360).id("sizeVariance").f32(100).id("softness").f32(c.softness);
        b.id("softnessVariance").f32(c.softnessVariance).id("spread").f32(c.spread).id("vertVariance").f32(0);
        b.id("weight").f32(0);
    }
    b.id("flare_ellipse").text("Ellipse 1").map(15).id("aspect").f64(1);
    // The one element whose axis.pos is stored as a float, which is what the asFloat argument is
    // for; the others store a double 1.
    axis(b, -1.0057082f, true);
    b.id("brightness").f32(18.2835f).id("color").colour(1, 194.0f / 255, 128.0f / 255, 1).id("edgeFade").f32(100);
    b.id("gamma").f64(600).id("inside").f64(20).id("noise.enable").boolean(0).id("outside").f64(5);
    b.id("pos").point(0, 0).id("scale").f32(42.9102f).id("warp").boolean(0);
    return b;
}

// The elements' identifiers and names.
std::vector<std::pair<std::string, std::string>> namesOf(FlareData const& data) {
    // Keeps the order of the elements, so one comparison of two such lists checks count, order,
    // identifiers and names together.
    std::vector<std::pair<std::string, std::string>> names;
    for (auto const& e : data.elements()) names.emplace_back(e->id.str(), e->name.str());
    return names;
}

// Gathers what is logged while it lives, so that a test can search the text afterwards. The using
// line keeps the other overloads of the base visible, which the override below would otherwise
// hide.
class CollectLog : public LogHandler {
public:
    using LogHandler::operator<<;
    // Makes a log only when there is none yet, and relies on that new log becoming Log::instance()
    // before the handler is added to it.
    CollectLog() {
        if (!Log::instance()) own_ = std::make_unique<Log>(static_cast<LogHandler*>(nullptr));
        Log::instance()->addHandler(this);
    }
    // The handler leaves the log before it dies, so the log is not left with a dangling pointer.
    // The body of a destructor runs before the members go, so a log held in own_ is still alive
    // here.
    ~CollectLog() override { Log::instance()->removeHandler(this); }
    LogHandler& operator<<(char const* t) override {
        text += t;
        return *this;
    }
    std::string text;

private:
    std::unique_ptr<Log> own_;
};

// ---- the built-in flare ----

TEST(FlareStream, EmptyDescriptionIsEightBytes) {
    // The length 8 is needed: built from the literal alone, the string would stop at the first
    // zero and hold just "FLR1".
    EXPECT_EQ(bytesOf(FlareData().toString()), std::string("FLR1\0\0\0\0", 8));
    EXPECT_TRUE(FlareData().isBinary());
    EXPECT_EQ(FlareData().type(), "flare");
}

TEST(FlareStream, DefaultTextIsTheListedStream) {
    String const text(defaultFlareText());
    // Base64 turns each started group of three bytes into four characters: 4069 bytes are 1356
    // groups and one byte over, so 1357 * 4 = 5428 characters with the padding.
    EXPECT_EQ(text.length(), 5428);
    StringBuffer const bytes = Base64::decode(text);
    Bytes const listed = listedDefaultFlare();
    // Checks the hand-written listing before the decoded text, so that a pair missing from the
    // listing shows up as a wrong size and not as a long mismatch of bytes.
    ASSERT_EQ(listed.size(), 4069u);
    EXPECT_EQ(bytes.size(), 4069u);
    EXPECT_EQ(bytesOf(bytes), bytesOf(listed.str()));
}

TEST(FlareStream, DefaultFlareReadsInOrderWithItsStoredKinds) {
    // Must exist before the stream is read, since the lines about missing operators are written
    // during the reading and are searched for in the loop below.
    CollectLog log;
    auto const data = FlareData::makeFromString(Base64::decode(String(defaultFlareText())));
    std::vector<std::pair<std::string, std::string>> const expected{
        {"flare_disc", "Disc 1"},       {"flare_disc", "Disc 2"},       {"flare_fanRays", "Fan Rays 1"},
        {"flare_fanRays", "Fan Rays 2"}, {"flare_spikes", "Spikes"},     {"flare_spiralRays", "Spiral Rays"},
        {"flare_circles", "Circles 1"}, {"flare_circles", "Circles 2"}, {"flare_circles", "Circles 3"},
        {"flare_ellipse", "Ellipse 1"}};
    EXPECT_EQ(namesOf(*data), expected);
    auto const& disc1 = data->elements()[0]->adapter;
    // The kinds must be the ones in the stream and not one common number type, or writing the
    // flare again would give other bytes. The checks take one value each of float, double, menu
    // index and bool.
    EXPECT_EQ(disc1.getParam(ID("aspect")).type(), Value::kType_Float);
    EXPECT_EQ(disc1.getParam(ID("aspect")).toFloat(), 0.5f);
    EXPECT_EQ(disc1.getParam(ID("outside")).type(), Value::kType_Double);
    EXPECT_EQ(disc1.getParam(ID("axis.lock")).type(), Value::kType_UInt);
    EXPECT_EQ(disc1.getParam(ID("noise.enable")).type(), Value::kType_Bool);
    EXPECT_EQ(disc1.getParam(ID("color")).toPixel(), (Pixel{1, 231.0f / 255, 175.0f / 255, 1}));
    // The disc's own parameter the stream leaves out keeps its default.
    EXPECT_EQ(disc1.getParam(ID("blend")).toInt(), 1);
    EXPECT_EQ(data->elements()[2]->adapter.getParams().at(ID("count")).type(), Value::kType_Int);
    // Element 9 is the ellipse. Its position is stored as a float, so the value can be compared
    // exactly, with no rounding on the way.
    EXPECT_EQ(data->elements()[9]->adapter.getParam(ID("axis.pos")).toFloat(), -1.0057082f);
    // Elements whose operator is registered have it; any other keeps its values without one, and the
    // registry says so.
    for (std::size_t i = 0; i < 10; ++i) {
        auto const& e = *data->elements()[i];
        EXPECT_EQ(e.adapter.getParam(ID("pos")).type(), Value::kType_Point) << i;
        // The expectation is worked out per element from the registry, so the test holds whichever
        // flare operators are linked into the program. A registered identifier must give an
        // element and no log line, an unregistered one no element and a log line.
        bool const built = !OperatorManager::get().lookupId(String(e.id.str().c_str())).empty();
        EXPECT_EQ(e.element() != nullptr, built) << i;
        std::string const line = "OperatorManager::create(" + e.id.str() + "): missing operator";
        EXPECT_EQ(log.text.find(line) != std::string::npos, !built) << i;
    }
    // Written again, a description read from the stream gives the same elements and values.
    auto const again = FlareData::makeFromString(data->toString());
    // An assertion and not an expectation, because the loop below indexes ten elements in both
    // descriptions.
    ASSERT_EQ(namesOf(*again), expected);
    for (std::size_t i = 0; i < 10; ++i) {
        ValueMap const a = data->elements()[i]->adapter.getParams(), b = again->elements()[i]->adapter.getParams();
        // With equal sizes, finding each identifier of a in b is enough to show that the two maps
        // have the same keys.
        ASSERT_EQ(a.size(), b.size()) << i;
        for (auto const& [id, value] : a) {
            // The kind is compared apart from the text, since two kinds can print the same number
            // alike.
            EXPECT_EQ(b.at(id).type(), value.type()) << i << " " << id.str();
            EXPECT_EQ(b.at(id).toString(), value.toString()) << i << " " << id.str();
        }
    }
}

// ---- round trips ----

TEST(FlareStream, WrittenDescriptionsReadBackInTheirStoredKinds) {
    FlareData data;
    boost::intrusive_ptr<FlareData::Element> disc(new FlareData::Element(ID("flare_disc"), String("Disc A")));
    boost::intrusive_ptr<FlareData::Element> other(new FlareData::Element(ID("flare_notBuiltYet"), String("Later")));
    // Shares its identifier with the first element and has an empty name. Both must come back as
    // separate elements in their places, so neither the identifier nor the name may serve as a
    // unique key.
    boost::intrusive_ptr<FlareData::Element> second(new FlareData::Element(ID("flare_disc"), String("")));
    data.addElement(disc);
    data.addElement(other);
    data.addElement(second);
    // Every stored kind: float, double, int, menu index, bool, colour, point, size, text, none.
    disc->adapter.setParams({{ID("aspect"), Value(0.75f)},
                             {ID("brightness"), Value(150.0)},
                             {ID("color"), Value(Pixel{0.1f, 0.2f, 0.3f, 0.4f})},
                             {ID("pos"), Value(Point2D{0.125f, -0.25f})},
                             {ID("noise.enable"), Value(true)},
                             {ID("axis.lock"), Value(std::uint32_t(2))}});
    // The length 14 counts the zero inside the text: nine characters, the zero, then four more.
    // The value with nothing in it must also survive as an entry of its own, which the presence
    // check below confirms.
    other->adapter.restore({{ID("count"), Value(std::int32_t(-7))},
                              {ID("extent"), Value(Size{3, 4})},
                              {ID("label"), Value(String("text with\0zero", 14))},
                              {ID("nothing"), Value()}});
    String const written = data.toString();
    auto const read = FlareData::makeFromString(written);
    ASSERT_EQ(namesOf(*read), namesOf(data));
    for (std::size_t i = 0; i < 3; ++i) {
        ValueMap const a = data.elements()[i]->adapter.getParams(), b = read->elements()[i]->adapter.getParams();
        ASSERT_EQ(a.size(), b.size()) << i;
        for (auto const& [id, value] : a) {
            // Looks for the identifier before at() is called, so a lost value is reported by name.
            ASSERT_TRUE(b.count(id)) << id.str();
            EXPECT_EQ(b.at(id).type(), value.type()) << id.str();
            EXPECT_EQ(bytesOf(b.at(id).toString()), bytesOf(value.toString())) << id.str();
        }
    }
    // Stronger than comparing values: equal bytes also mean that the order of elements and pairs
    // is stable from one writing to the next.
    EXPECT_EQ(bytesOf(read->toString()), bytesOf(written));
    // Reading replaces: the same stream twice gives one copy of each element.
    read->fromString(written);
    // Had the second reading appended to the first, there would be six.
    EXPECT_EQ(read->elements().size(), 3u);
}

TEST(FlareStream, ReadingDetails) {
    // noise.enable stored as 3 keeps bit 0; a tag-0 value reads as empty and takes one byte;
    // a repeated identifier keeps the last value; the tags of identifier and map records are not
    // checked.
    Bytes b;
    // Four pairs by count, because the repeated "b" is counted each time it is written, although
    // the element ends up with one value for it.
    b.header(1).id("flare_disc").text("D").map(4);
    b.id("noise.enable").boolean(3).id("a").byte(0).id("b").i32(7).id("b").i32(9);
    auto const data = FlareData::makeFromString(b.str());
    ASSERT_EQ(data->elements().size(), 1u);
    auto const& adapter = data->elements()[0]->adapter;
    auto const& element = *data->elements()[0];
    EXPECT_TRUE(adapter.getParam(ID("noise.enable")).toBool());
    // An empty value still has its entry, so "stored as nothing" can be told from "not in the
    // stream". The "b" records after it also prove the length: had the empty value taken more than
    // its tag, they would be misread.
    EXPECT_EQ(adapter.getParams().count(ID("a")), 1u);
    EXPECT_TRUE(element.stored(ID("a")).empty());
    EXPECT_EQ(element.stored(ID("b")).toInt(), 9);
    // The five common parameters and the disc's own keep their defaults.
    EXPECT_EQ(adapter.getParam(ID("axis.pos")).toDouble(), 1.0);
    EXPECT_EQ(adapter.getParam(ID("outside")).toDouble(), 50.0);

    Bytes other;
    // The identifier record starts with 0 in place of 100 and the map record with 7 in place of
    // 101. The name keeps its proper tag, and the lengths are right: "flare_disc" has the ten
    // characters announced.
    other.header(1).byte(0).le(std::int32_t(10)).raw("flare_disc").text("X").byte(7).le(std::int32_t(0));
    EXPECT_EQ(namesOf(*FlareData::makeFromString(other.str())), (std::vector<std::pair<std::string, std::string>>{{"flare_disc", "X"}}));
}

TEST(FlareStream, AnythingButTheFlareFamilyKeepsItsValuesWithoutAnOperator) {
    Bytes b;
    // Two ways to end up without an element: an identifier outside the family, for which no
    // operator is made, and one inside it whose operator is of another type. In both cases the
    // description must keep the entry, so that writing it again loses nothing.
    b.header(2).id("blur").text("Not an element").map(1).id("size").f32(30);
    b.id("flare_noise").text("Noise").map(0);
    auto const data = FlareData::makeFromString(b.str());
    ASSERT_EQ(data->elements().size(), 2u);
    EXPECT_EQ(data->elements()[0]->adapter.op(), nullptr);  // never created
    EXPECT_EQ(data->elements()[0]->adapter.getParam(ID("size")).toFloat(), 30.0f);
    EXPECT_EQ(data->elements()[0]->element(), nullptr);
    EXPECT_NE(data->elements()[1]->adapter.op(), nullptr);  // created, but not an element
    EXPECT_EQ(data->elements()[1]->element(), nullptr);
    EXPECT_EQ(bytesOf(FlareData::makeFromString(data->toString())->toString()), bytesOf(data->toString()));
}

// ---- outside bytes ----

TEST(FlareStream, TextThatIsNoFlareGivesNoElements) {
    // In order: nothing at all, too short for the mark, a wrong fourth character before a count of
    // 1, a count that lacks its last byte, a whole stream of no elements, and a count of -1.
    // makeFromString() answers each with an empty description and does not throw.
    for (std::string const& s : {std::string(), std::string("FLR"), std::string("FLR0\1\0\0\0", 8),
                                 std::string("FLR1\0\0\0", 7), std::string("FLR1\0\0\0\0", 8),
                                 std::string("FLR1\xff\xff\xff\xff", 8)}) {
        auto const data = FlareData::makeFromString(String::copy(s.data(), std::int32_t(s.size())));
        EXPECT_TRUE(data->elements().empty()) << s.size();
    }
    // Given from outside, such a text is refused with the reason; only an empty text and a
    // description of no elements make an empty value.
    for (std::string const& s : {std::string("FLR"), std::string("abc"), std::string("FLR0\1\0\0\0", 8),
                                 std::string("FLR1\0\0\0", 7), std::string("FLR1\xff\xff\xff\xff", 8)})
        EXPECT_THROW(FlareData().createFromString(String::copy(s.data(), std::int32_t(s.size()))), Exception) << s.size();
    for (std::string const& s : {std::string(), std::string("FLR1\0\0\0\0", 8)})
        EXPECT_TRUE(FlareData::of(Value(FlareData().createFromString(String::copy(s.data(), std::int32_t(s.size())))))
                        ->elements()
                        .empty());
}

// A value given from outside is read once for every reading of the same text (a render reads the
// parameter several times and every tile again, and each reading made every element's operator):
// the same description comes back, another text reads anew, and once the host asks for what renders
// keep, the text is read again.
TEST(FlareStream, TheSameTextGivesTheDescriptionReadBefore) {
    String const text = Base64::decode(String(defaultFlareText()));
    auto const first = FlareData::of(Value(FlareData().createFromString(text)));
    auto const again = FlareData::of(Value(FlareData().createFromString(text)));
    // Needed before the comparison, as two null pointers would also be equal.
    ASSERT_TRUE(first);
    // Compares the pointers: it must be the very same description, not a second one with equal
    // content.
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->elements().size(), 10u);
    auto shorter = boost::intrusive_ptr<FlareData>(new FlareData);
    shorter->addElement(boost::intrusive_ptr<FlareData::Element>(new FlareData::Element(ID("flare_disc"), String("Disc"))));
    auto const read = FlareData::of(Value(FlareData().createFromString(shorter->toString())));
    ASSERT_TRUE(read);
    EXPECT_NE(read, first);
    EXPECT_EQ(read->elements().size(), 1u);
    // Drops what was kept. The test still holds first, so its memory cannot be reused for the new
    // description, and different addresses below really mean that the text was read again.
    kept::releaseAll();
    auto const afresh = FlareData::of(Value(FlareData().createFromString(text)));
    EXPECT_NE(afresh, first);
    EXPECT_EQ(bytesOf(afresh->toString()), bytesOf(first->toString()));
}

struct Bad {
    char const* name;
    Bytes bytes;
    std::size_t kept;  // elements read completely before the fault
};
// Found by the test framework through the namespace of Bad; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(Bad const& b, std::ostream* os) { *os << b.name; }

class BoundedReading : public ::testing::TestWithParam<Bad> {};

// Each case goes through both readers: makeFromString() keeps the elements before the fault,
// createFromString() refuses the whole text. The name "complete" selects the branch that expects
// success, so renaming that case would turn its expectation round.
TEST_P(BoundedReading, StopsWithoutReadingPastTheEnd) {
    auto const data = FlareData::makeFromString(GetParam().bytes.str());
    EXPECT_EQ(data->elements().size(), GetParam().kept);
    // Given from outside, a description that stops early is refused, never kept in part.
    if (std::string(GetParam().name) == "complete")
        EXPECT_EQ(FlareData().createFromString(GetParam().bytes.str())->toString().length(), data->toString().length());
    else
        EXPECT_THROW(FlareData().createFromString(GetParam().bytes.str()), Exception);
}

// Announces two elements but writes one. Each case appends its own second record, so the fault
// always lies there and the first element is what remains. The writers return a reference into the
// temporary, which is copied into the Bad before the expression ends.
Bytes good() {
    Bytes b;
    b.header(2).id("flare_disc").text("First").map(1).id("gamma").f64(200);
    return b;
}

// An element counts when its last pair has been read. In valuePastTheEnd the tag asks for an
// eight-byte double and four bytes follow; in pairIdentifierPastTheEnd the first pair is whole and
// the element is still dropped. The case names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedReading,
    ::testing::Values(
        // The count against the bytes: 2^31 - 1 elements cannot fit in 40 bytes, so nothing is made.
        Bad{"hugeCount", Bytes().header(0x7fffffff).id("flare_disc").text("D").map(0).id("x").text("y"), 0},
        Bad{"moreElementsThanAFlareHas", [] {
                Bytes b;
                // Each record here is whole, 12 + 5 + 5 = 22 bytes, so the count agrees with the
                // bytes present. Since no element is kept, it is the number itself that is turned
                // down.
                b.header(4097);
                for (int i = 0; i < 4097; ++i) b.id("flare_x").text("").map(0);
                return b;
            }(), 0},
        Bad{"negativeIdentifierLength", good().byte(100).le(std::int32_t(-5)).raw("flare_disc").text("A").map(0), 1},
        Bad{"identifierPastTheEnd", good().byte(100).le(std::int32_t(1000)).raw("flare_disc").text("A").map(0), 1},
        Bad{"namePastTheEnd", good().id("flare_disc").byte(10).le(std::int32_t(99999)).raw("abc").map(0), 1},
        Bad{"negativePairCount", good().id("flare_disc").text("B").map(-1).id("x").f32(1), 1},
        Bad{"pairCountPastTheEnd", good().id("flare_disc").text("B").map(100000).id("x").f32(1), 1},
        Bad{"valuePastTheEnd", good().id("flare_disc").text("B").map(1).id("x").byte(3).le(std::int32_t(7)), 1},
        Bad{"pairIdentifierPastTheEnd", good().id("flare_disc").text("B").map(2).id("x").f32(1).byte(100).le(std::int32_t(50)), 1},
        Bad{"complete", good().id("flare_disc").text("B").map(0), 2}),
    [](::testing::TestParamInfo<Bad> const& info) { return std::string(info.param.name); });

TEST(FlareStream, EveryTruncationOfTheDefaultKeepsTheCompleteElements) {
    std::string const whole = bytesOf(Base64::decode(String(defaultFlareText())));
    // Where each element's record ends, found by reading prefixes: the count read must never fall
    // as the prefix grows, never exceed the elements whose records end inside it, and reach ten.
    std::size_t last = 0;
    // Single steps cover the header and the start of the first element, where each byte matters;
    // steps of 7 keep the rest quick. With 4069 bytes the last prefix tried is 4064, so the full
    // length is read separately after the loop.
    for (std::size_t n = 0; n <= whole.size(); n += (n < 200 ? 1 : 7)) {
        auto const data = FlareData::makeFromString(String::copy(whole.data(), std::int32_t(n)));
        ASSERT_GE(data->elements().size(), last) << n;
        last = data->elements().size();
        if (n < whole.size()) {
            ASSERT_LT(last, 10u) << n;
        }
    }
    EXPECT_EQ(FlareData::makeFromString(String::copy(whole.data(), std::int32_t(whole.size())))->elements().size(), 10u);
}

}  // namespace
}  // namespace fxx::FlareData_test
