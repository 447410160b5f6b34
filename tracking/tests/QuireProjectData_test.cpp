#include "tracking/QuireProjectData.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"

namespace fxx::QuireProjectData_test {

using fxx::QuireProjectData;
using fxx::String;

namespace {

String bytes(std::string const& s) { return String::copy(s.data(), std::int32_t(s.size())); }

// The text form written by hand: header, little-endian size, blob, footer.
std::string form(std::string const& blob, std::uint64_t size, char const* footer = "QUIRZ001") {
    std::string out = "QUIRE001";
    for (int i = 0; i < 8; ++i) out.push_back(char((size >> (8 * i)) & 0xFF));
    return out + blob + footer;
}

}  // namespace

TEST(QuireProjectData, TextFormRoundTripsRawBytes) {
    std::string const blob("a\0b\xff", 4);
    QuireProjectData value;
    value.setData(blob.data(), blob.size());
    String const text = value.toString();
    EXPECT_EQ(std::string(text.c_str(), std::size_t(text.length())), form(blob, 4));
    auto copy = QuireProjectData::makeFromString(text);
    EXPECT_EQ(copy->size(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(copy->data()), 4), blob);
    EXPECT_TRUE(copy->isBinary());
    EXPECT_EQ(copy->type(), "quireprojectdata");
    EXPECT_EQ(QuireProjectData().toString().length(), 24);
}

TEST(QuireProjectData, DamagedTextsLeaveAnEmptyValue) {
    std::string const cases[] = {
        "",
        "QUIRE00",
        form("abc", 3, "QUIRZ002"),
        form("abc", 4),                       // the size runs into the footer
        form("abc", 0xFFFFFFFFFFFFFFF0ull),   // a size far beyond the text
        "XUIRE001" + form("abc", 3).substr(8),
    };
    for (std::string const& c : cases) {
        QuireProjectData value;
        value.setData("old", 3);
        value.fromString(bytes(c));
        EXPECT_EQ(value.size(), 0u) << c.size();
        // Given from outside, a damaged project is refused with the reason instead.
        if (!c.empty()) {
            EXPECT_THROW(value.createFromString(bytes(c)), Exception) << c.size();
        }
    }
    EXPECT_EQ(QuireProjectData().createFromString(bytes(form("", 0)))->toString().length(), 24);
    // Bytes after the footer are ignored.
    QuireProjectData value;
    value.fromString(bytes(form("xy", 2) + "trailing"));
    EXPECT_EQ(value.dataString(), String("xy"));
}

}  // namespace fxx::QuireProjectData_test
