// The keyer settings file: what the writer puts down the reader gives back, the earlier and the
// unheaded forms, lists of records, and files cut short.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "effects/keyer_engine/CorvaleTools.h"
#include "tests/support/TempDir.h"

using namespace fxx::corvale;

namespace settings_test {

// A record with every written field set to a distinct value.
void fillRecord(fixcoef& k, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f), any(-3.0f, 3.0f);
    k = fixcoef{};
    init_KEYp(&k);
    for (float& c : k.center) c = std::floor(unit(rng) * 65535.0f);
    k.flags = 0x8000 | 0x10 | seed;
    k.aux0 = -7 - int(seed);
    k.aux1 = 12345;
    std::snprintf(k.name0, sizeof k.name0, "first name");
    std::snprintf(k.name1, sizeof k.name1, "second");
    for (int a = 0; a < kAxisCount; ++a) {
        k.shape_in[a] = unit(rng) * 20000.0f;
        k.shape_mid[a] = k.shape_in[a] + unit(rng) * 20000.0f;
        k.shape_out[a] = k.shape_mid[a] + unit(rng) * 20000.0f;
    }
    for (int c = 0; c < 4; ++c) k.bg_color[c] = uint16_t(unit(rng) * 65535.0f);
    for (int i = 0; i < 12; ++i) {
        k.fg_colset[i] = any(rng);
        k.bg_colset[i] = any(rng);
        k.garbwipe[i] = int(rng() % 200000) - 100000;
    }
    for (float& v : k.rt_adjust) v = any(rng);
    for (auto& c : k.rtp_adjust)
        for (float& v : c) v = any(rng);
}

// Every field the file holds, with six decimals of the written fraction.
void expectSameFields(fixcoef const& a, fixcoef const& b) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.center[c], b.center[c], 65535.0 * 5e-7 + 0.01) << c;
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.aux0, b.aux0);
    EXPECT_EQ(a.aux1, b.aux1);
    EXPECT_STREQ(b.name0, "NOT");
    EXPECT_STREQ(b.name1, "NOT");
    for (int i = 0; i < kAxisCount; ++i) {
        EXPECT_NEAR(a.shape_in[i], b.shape_in[i], 0.04) << i;
        EXPECT_NEAR(a.shape_mid[i], b.shape_mid[i], 0.04) << i;
        EXPECT_NEAR(a.shape_out[i], b.shape_out[i], 0.04) << i;
    }
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.bg_color[c], b.bg_color[c], 1) << c;
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(a.fg_colset[i], b.fg_colset[i], 5e-7 + 1e-6) << i;
        EXPECT_NEAR(a.bg_colset[i], b.bg_colset[i], 5e-7 + 1e-6) << i;
        EXPECT_EQ(a.garbwipe[i], b.garbwipe[i]) << i;
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.rt_adjust[i], b.rt_adjust[i], 1e-6) << i;
    for (int c = 0; c < 7; ++c)
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.rtp_adjust[c][i], b.rtp_adjust[c][i], 1e-6);
}

std::vector<std::string> linesOf(std::string const& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

void writeLines(std::string const& path, std::vector<std::string> const& lines) {
    std::ofstream out(path);
    for (auto const& l : lines) out << l << "\n";
}

}  // namespace settings_test

using namespace settings_test;

TEST(SettingsFile, SingleRecordRoundTrip) {
    fxx::test::TempDir dir;
    std::string const path = dir.file("key.txt");
    fixcoef a, b;
    fillRecord(a, 3);
    ASSERT_EQ(saveKEYp(path.c_str(), &a), 1);
    auto const lines = linesOf(path);
    ASSERT_EQ(lines.size(), 92u);
    EXPECT_EQ(lines[0], "# 7.0 corvale data");
    EXPECT_EQ(lines[4], "NOT SET");
    fillRecord(b, 99);
    uint16_t const alpha = b.bg_color[3];
    EXPECT_EQ(loadKEYp(path.c_str(), &b), 1);  // complete without a separator line after it
    expectSameFields(a, b);
    EXPECT_EQ(b.bg_color[3], alpha);  // not in the file, not touched
    int count = -1;
    EXPECT_EQ(loadGetNumCorvaleLayers(path.c_str(), &count), 1);
    EXPECT_EQ(count, 1);
}

TEST(SettingsFile, Layers) {
    fxx::test::TempDir dir;
    std::string const path = dir.file("layers.txt");
    fixcoef a, b, ra, rb, rc;
    fillRecord(a, 1);
    fillRecord(b, 2);
    fixcoef* list[] = {&a, &b, nullptr};
    ASSERT_EQ(saveMultipleKEYp(path.c_str(), list), 1);
    int count = 0;
    EXPECT_EQ(loadGetNumCorvaleLayers(path.c_str(), &count), 1);
    EXPECT_EQ(count, 2);
    fillRecord(ra, 7);
    fillRecord(rb, 8);
    fillRecord(rc, 9);
    fixcoef* two[] = {&ra, &rb, nullptr};
    EXPECT_EQ(loadMultipleKEYp(path.c_str(), two), 1);
    expectSameFields(a, ra);
    expectSameFields(b, rb);
    fixcoef* three[] = {&ra, &rb, &rc, nullptr};
    EXPECT_EQ(loadMultipleKEYp(path.c_str(), three), -2);  // the third meets the end of the file
    fixcoef* none[] = {nullptr};
    EXPECT_EQ(saveMultipleKEYp(dir.file("empty.txt").c_str(), none), 0);
    EXPECT_EQ(loadMultipleKEYp(path.c_str(), none), 0);
}

TEST(SettingsFile, EarlierForms) {
    fxx::test::TempDir dir;
    fixcoef a;
    fillRecord(a, 5);
    std::string const path = dir.file("v7.txt");
    ASSERT_EQ(saveKEYp(path.c_str(), &a), 1);
    auto lines = linesOf(path);
    // "# 6": the same lines; "# 5": ends after the wipe lines and keeps the adjustments.
    for (char const* header : {"# 6", "# 6.0 corvale data", "# 5.1"}) {
        auto v = lines;
        v[0] = header;
        bool const five = header[2] == '5';
        if (five) v.resize(84);
        std::string const p = dir.file("old.txt");
        writeLines(p, v);
        fixcoef r;
        fillRecord(r, 11);
        float const rt0 = r.rt_adjust[0];
        EXPECT_EQ(loadKEYp(p.c_str(), &r), 1) << header;
        EXPECT_EQ(r.garbwipe[11], a.garbwipe[11]) << header;
        EXPECT_EQ(r.rt_adjust[0], five ? rt0 : r.rt_adjust[0]);
        if (!five) {
            EXPECT_NEAR(r.rtp_adjust[6][2], a.rtp_adjust[6][2], 1e-6);
        }
    }
    // The unheaded form: 0..255 values widened by 257.
    std::vector<std::string> old = {"255 255 255"};
    for (int i = 0; i < kAxisCount; ++i) old.push_back("10 20 30");
    old.push_back("16");
    old.push_back("1 2 255");
    old.push_back("0 0 0 255 255 255 1.0 2.0 0.5");
    old.push_back("51 0 0 255 255 102 1 1 1");
    std::string const p = dir.file("unheaded.txt");
    writeLines(p, old);
    fixcoef r;
    fillRecord(r, 12);
    ASSERT_EQ(loadKEYp(p.c_str(), &r), 1);
    for (float c : r.center) EXPECT_EQ(c, 65535.0f);
    EXPECT_EQ(r.shape_mid[65], 20.0f * 257.0f);
    EXPECT_EQ(r.flags, 16u);
    EXPECT_EQ(r.bg_color[2], 65535);
    EXPECT_EQ(r.fg_colset[10], 2.0f);
    EXPECT_EQ(r.bg_colset[3], 0.2f);
    EXPECT_EQ(r.bg_colset[8], 0.4f);
    EXPECT_EQ(r.bg_colset[1], 1.0f);
}

TEST(SettingsFile, ShortAndMissingFiles) {
    fxx::test::TempDir dir;
    std::string const missing = dir.file("none.txt");
    fixcoef a;
    fillRecord(a, 6);
    int count = 7;
    EXPECT_EQ(loadKEYp(missing.c_str(), &a), -1);
    EXPECT_EQ(loadGetNumCorvaleLayers(missing.c_str(), &count), -1);
    EXPECT_EQ(count, 0);
    fixcoef* list[] = {&a, nullptr};
    EXPECT_EQ(loadMultipleKEYp(missing.c_str(), list), -1);
    EXPECT_EQ(saveKEYp(dir.file("no/such/folder.txt").c_str(), &a), -1);
    EXPECT_EQ(saveKEYp(nullptr, &a), -1);
    EXPECT_EQ(loadKEYp(missing.c_str(), nullptr), -1);
    // A file cut after each line: every cut before the end of the record is a missing line (-2),
    // the colour and wipe lines included.
    std::string const path = dir.file("full.txt");
    ASSERT_EQ(saveKEYp(path.c_str(), &a), 1);
    auto const lines = linesOf(path);
    for (size_t keep = 0; keep < lines.size(); ++keep) {
        std::vector<std::string> v(lines.begin(), lines.begin() + long(keep));
        std::string const p = dir.file("cut.txt");
        writeLines(p, v);
        fixcoef r;
        fillRecord(r, 13);
        EXPECT_EQ(loadKEYp(p.c_str(), &r), -2) << keep << " lines";
    }
    // Writing to a stream that takes nothing.
    FILE* full = std::fopen("/dev/full", "w");
    if (full) {
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_EQ(writeKEYp(full, &a), -2);
        std::fclose(full);
    }
}
