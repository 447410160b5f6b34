#include "core/HashBuilder.h"

#include "core/ID.h"
#include "core/MD5.h"
#include "core/String.h"
#include "core/Value.h"

#include <cstdint>
#include <cstring>

namespace fxx {

namespace {

// The value's bytes as they lie in memory on the little-endian machines the system runs on.
template <class... T>
void addPlain(HashBuilder& builder, T... values) {
    unsigned char bytes[(sizeof(T) + ... + 0)];
    size_t offset = 0;
    ((std::memcpy(bytes + offset, &values, sizeof(T)), offset += sizeof(T)), ...);
    builder.add(bytes, sizeof bytes);
}

}  // namespace

HashBuilder::HashBuilder() : ctx_(std::make_unique<md5_ctx>()) { __md5_init_ctx(ctx_.get()); }

HashBuilder::~HashBuilder() = default;

void HashBuilder::add(void const* bytes, std::size_t length) {
    if (bytes && length != 0) __md5_process_bytes(bytes, length, ctx_.get());
}

void HashBuilder::add(String const& text) {
    if (!text.empty()) add(text.c_str(), static_cast<std::size_t>(text.length()));
}

void HashBuilder::add(ID const& id) { add(static_cast<String const&>(id)); }

void HashBuilder::add(char const* text) {
    if (text) add(text, std::strlen(text));
}

void HashBuilder::add(Value const& value) {
    switch (value.type()) {
    case Value::kType_Float: addPlain(*this, value.toFloat()); break;
    case Value::kType_Int: addPlain(*this, value.toInt()); break;
    case Value::kType_UInt: addPlain(*this, value.toUInt()); break;
    case Value::kType_Double: addPlain(*this, value.toDouble()); break;
    case Value::kType_Point: {
        Point2D const p = value.toPoint();
        addPlain(*this, p.x, p.y);
        break;
    }
    case Value::kType_Size: {
        Size const s = value.toSize();
        addPlain(*this, s.width, s.height);
        break;
    }
    case Value::kType_Bool: addPlain(*this, static_cast<std::uint8_t>(value.toBool() ? 1 : 0)); break;
    case Value::kType_Pixel: {
        Pixel const c = value.toPixel();
        addPlain(*this, c.r, c.g, c.b, c.a);
        break;
    }
    default: add(value.toString()); break;
    }
}

UUID HashBuilder::hash() const {
    md5_ctx finished = *ctx_;
    unsigned char digest[16];
    __md5_finish_ctx(&finished, digest);
    return UUID(digest);
}

void HashBuilder::reset() { __md5_init_ctx(ctx_.get()); }

void HashBuilder::test() {
    HashBuilder builder;
    for (int round = 0; round < 2; ++round) {
        builder.add("42");
        builder.add(Value(std::int32_t(42)));
        builder.add(Value(42.0f));
        builder.hash();
        builder.reset();
    }
    builder.add("Test");
    builder.hash();
}

}  // namespace fxx
