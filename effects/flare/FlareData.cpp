#include "effects/flare/FlareData.h"

#include <cstring>

#include <list>
#include <mutex>
#include <string>
#include <utility>

#include "core/Exception.h"
#include "core/KeptMemory.h"
#include "effects/flare/FlareElement.h"

namespace fxx {

namespace {

constexpr char kMagic[4] = {'F', 'L', 'R', '1'};
// The smallest records: an identifier or map header is a tag and an int32; a value record of an
// unknown kind takes no bytes. So an element takes at least 10 bytes and a map pair at least 5.
constexpr std::uint64_t kHeader = 5;
constexpr std::uint64_t kSmallestElement = 2 * kHeader;
constexpr std::uint64_t kSmallestPair = kHeader;
// Each element owns a running operator; a stored count beyond this is no flare anyone made, and
// reading it would spend memory on operators in proportion to outside bytes.
constexpr std::int32_t kMaxElements = 4096;

// Bytes of the stream's input after its cursor.
std::uint64_t left(StringBuffer const& bytes, DataStream const& stream) {
    return bytes.size() > stream.cursor() ? bytes.size() - stream.cursor() : 0;
}

// The int32 of a record header at the cursor (one byte past its tag), if the header is there.
bool headerCount(StringBuffer const& bytes, DataStream const& stream, std::int32_t& count) {
    if (left(bytes, stream) < kHeader) return false;
    std::memcpy(&count, bytes.ptr() + stream.cursor() + 1, 4);
    return true;
}

}  // namespace

StringList const& FlareData::lockItems() {
    static StringList const items{String("None"), String("X Axis"), String("Y Axis")};
    return items;
}

// ---- elements ----

void FlareData::Element::init() {
    // Only the flare family is created from stored text: any other operator would run its set-up
    // for a description that can only skip it.
    if (id.beginsWith("flare_")) adapter.init(id, static_cast<Host const*>(nullptr));
    adapter.addParameter(ID("axis.pos"), ParamDef(1.0, -2.0, 2.0));
    adapter.addParameter(ID("axis.lock"), ParamDef(std::uint32_t(0), lockItems()));
    adapter.addParameter(ID("axis.offset.x"), ParamDef(0.0, -1.0, 1.0));
    adapter.addParameter(ID("axis.offset.y"), ParamDef(0.0, -1.0, 1.0));
    adapter.addParameter(ID("noise.enable"), ParamDef(false));
}

void FlareData::Element::write(DataStream& stream) const {
    stream.write(id);
    stream.write(name);
    stream.write(adapter.getParams());
}

bool FlareData::Element::read(DataStream const& stream, ValueMap& values) {
    StringBuffer const bytes = stream.toBuffer();
    stream.read(id);  // its tag is not checked; a length the bytes cannot hold ends the stream
    if (!stream.good()) return false;
    Value const label = stream.read();
    if (!stream.good()) return false;
    name = label.toString();
    std::int32_t pairs = 0;
    if (!headerCount(bytes, stream, pairs) || pairs < 0 ||
        std::uint64_t(pairs) > (left(bytes, stream) - kHeader) / kSmallestPair)
        return false;
    stream.read(values);
    return stream.good();
}

FlareElement* FlareData::Element::element() const { return dynamic_cast<FlareElement*>(adapter.op().get()); }

// ---- the description ----

void FlareData::addElement(ElementPtr const& element) {
    if (!element) return;
    element->init();
    elements_.push_back(element);
}

String FlareData::type() const { return String("flare"); }

String FlareData::toString() const {
    DataStream stream;
    stream.write(kMagic, sizeof kMagic);
    std::int32_t const count = std::int32_t(elements_.size());
    stream.write(&count, sizeof count);
    for (ElementPtr const& element : elements_) element->write(stream);
    return stream.toBuffer();
}

void FlareData::fromString(String const& text) {
    elements_.clear();
    StringBuffer const bytes(text);
    if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.ptr(), kMagic, sizeof kMagic) != 0) return;
    std::int32_t count = 0;
    std::memcpy(&count, bytes.ptr() + sizeof kMagic, 4);
    if (count <= 0 || count > kMaxElements || std::uint64_t(count) > (bytes.size() - sizeof kMagic - 4) / kSmallestElement)
        return;
    DataStream const stream(bytes);
    char header[sizeof kMagic + 4];
    stream.read(header, sizeof header);
    for (std::int32_t i = 0; i < count; ++i) {
        ElementPtr const element(new Element);
        ValueMap values;
        if (!element->read(stream, values)) break;
        addElement(element);
        element->adapter.restore(values);
    }
}

namespace {

// The descriptions read last, by their text. A render reads the flare parameter several times (its
// regions, prepare, eval) and every tile of a frame reads it again, and each reading made every
// element's operator afresh: most of a small tile's time. A description read is never written
// (renders only run its elements), so one read serves every reading of the same text; the host
// may ask for them back (core/KeptMemory.h).
class ReadDescriptions {
public:
    static ReadDescriptions& get() {
        static ReadDescriptions* const kept = [] {
            auto* k = new ReadDescriptions();  // never destroyed: renders may run while the process ends
            kept::add(k, [](void* r) { static_cast<ReadDescriptions*>(r)->clear(); });
            return k;
        }();
        return *kept;
    }
    boost::intrusive_ptr<FlareData> find(std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == text) {
                entries_.splice(entries_.begin(), entries_, it);
                return it->second;
            }
        return nullptr;
    }
    void keep(std::string text, boost::intrusive_ptr<FlareData> const& data) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.emplace_front(std::move(text), data);
        if (entries_.size() > kKept) entries_.pop_back();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    static constexpr std::size_t kKept = 4;
    std::mutex mutex_;
    std::list<std::pair<std::string, boost::intrusive_ptr<FlareData>>> entries_;
};

}  // namespace

boost::intrusive_ptr<CustomValueType> FlareData::createFromString(String const& text) const {
    if (text.empty()) return makeFromString(text);
    std::string const key(text.c_str(), std::size_t(text.length()));
    if (boost::intrusive_ptr<FlareData> read = ReadDescriptions::get().find(key)) return read;
    boost::intrusive_ptr<FlareData> data = makeFromString(text);
    StringBuffer const bytes(text);
    if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.ptr(), kMagic, sizeof kMagic) != 0)
        throw Exception("not a lens flare description (it does not begin with \"FLR1\" and an element count)");
    std::int32_t count = 0;
    std::memcpy(&count, bytes.ptr() + sizeof kMagic, 4);
    if (count < 0 || count > kMaxElements)
        throw MessageException("a lens flare description of " + std::to_string(count) + " elements (at most " +
                               std::to_string(kMaxElements) + ")");
    if (data->elements().size() != std::size_t(count))
        throw MessageException("a lens flare description of " + std::to_string(count) + " elements ends inside element " +
                               std::to_string(data->elements().size() + 1));
    ReadDescriptions::get().keep(key, data);
    return data;
}

boost::intrusive_ptr<FlareData> FlareData::makeFromString(String const& text) {
    boost::intrusive_ptr<FlareData> data(new FlareData);
    data->fromString(text);
    return data;
}

boost::intrusive_ptr<FlareData> FlareData::of(Value const& value) {
    if (value.type() != Value::kType_Custom) return nullptr;
    return boost::dynamic_pointer_cast<FlareData>(value.custom());
}

}  // namespace fxx
