/*
 * Checks PreferenceStore, which keeps values by domain and key and writes each domain to its own
 * property list file. Writes are visible at once in the store that made them and reach the file
 * only through appSynchronize, which also brings in what other stores have saved. Most tests
 * therefore write and synchronise with one store, then read with a new one on the same folder, so
 * that the values must have come from disk. Temporary folders keep the tests apart.
 */
#include "platform/foundation/Preferences.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "platform/foundation/FileSystem.h"
#include "tests/support/TempDir.h"

namespace fxx::Preferences_test {

using namespace fxx::platform;

namespace {

constexpr char kDomain[] = "com.example.Halvard Solstice";

}  // namespace

TEST(Preferences, ValuesComeBackWithTheirKindsInAnotherStore) {
    fxx::test::TempDir dir;
    Dictionary nested;
    nested.set("k", Object::string("v"));
    // The values sit on edges where a kind or a digit could get lost. double(0.1f) is about
    // 0.1000000015 and must stay distinct from 0.1, and the empty string must come back as a
    // string, not as a missing key. The smallest 32-bit integer is written as a subtraction
    // because 2147483648 doesn't fit an int.
    struct Case {
        char const* key;
        Object value;
    } const cases[] = {
        {"fxx.bool", Object::boolean(true)},
        {"fxx.int", Object::integer(42)},
        {"fxx.negative", Object::integer(-2147483647 - 1)},
        {"fxx.float", Object::real(double(0.1f))},
        {"fxx.double", Object::real(0.1)},
        {"fxx.text", Object::string("F32")},
        {"fxx.unicode", Object::string("\xc3\xa9t\xc3\xa9 \xe2\x82\xac")},
        {"fxx.empty", Object::string("")},
        {"fxx.data", Object::data(Bytes{0, 1, 2, 0xFF})},
        {"fxx.array", Object(Array{Object::integer(1), Object::string("two")})},
        {"fxx.dict", Object(nested)},
    };
    {
        // The writer is gone before the reader is made. Its "prefs" subfolder is not created by
        // the test, so saving has to work without it.
        PreferenceStore writer(dir.path() + "/prefs");
        for (Case const& c : cases) EXPECT_TRUE(writer.setAppValue(c.key, c.value, kDomain));
        ASSERT_TRUE(writer.appSynchronize(kDomain));
    }
    PreferenceStore reader(dir.path() + "/prefs");
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        std::optional<Object> back = reader.copyAppValue(c.key, kDomain);
        // Stops here if the key is missing, because the lines below dereference the optional.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind(), c.value.kind());
        EXPECT_TRUE(*back == c.value);
    }
    EXPECT_FALSE(reader.copyAppValue("fxx.missing", kDomain));
    EXPECT_EQ(reader.copyKeyList(kDomain).size(), std::size(cases));
}

TEST(Preferences, WritesStayPendingUntilSynchronised) {
    fxx::test::TempDir dir;
    PreferenceStore a(dir.path());
    PreferenceStore b(dir.path());
    a.setAppValue("key", Object::integer(1), kDomain);
    EXPECT_TRUE(a.copyAppValue("key", kDomain));  // the writer sees its own write at once
    // This read makes b load the domain while no file exists, and b goes on answering from that
    // state until it synchronises.
    EXPECT_FALSE(b.copyAppValue("key", kDomain));
    ASSERT_TRUE(a.appSynchronize(kDomain));
    EXPECT_FALSE(b.copyAppValue("key", kDomain));  // b read the domain before the file existed
    // b has nothing of its own to write; the call is needed to pick up a's value.
    ASSERT_TRUE(b.appSynchronize(kDomain));
    ASSERT_TRUE(b.copyAppValue("key", kDomain));
    EXPECT_EQ(b.copyAppValue("key", kDomain)->intValue(), 1);
}

TEST(Preferences, TwoWritersOfOneDomainKeepBothKeys) {
    fxx::test::TempDir dir;
    PreferenceStore a(dir.path());
    PreferenceStore b(dir.path());
    a.setAppValue("fromA", Object::string("a"), kDomain);
    b.setAppValue("fromB", Object::string("b"), kDomain);
    ASSERT_TRUE(a.appSynchronize(kDomain));
    // b synchronises after a has written the file, so it must merge its own change into the
    // contents. Writing out only what b knows would drop "fromA".
    ASSERT_TRUE(b.appSynchronize(kDomain));
    PreferenceStore c(dir.path());
    EXPECT_EQ(c.copyKeyList(kDomain), (std::vector<std::string>{"fromA", "fromB"}));
}

TEST(Preferences, RemovalReachesTheFile) {
    fxx::test::TempDir dir;
    {
        PreferenceStore a(dir.path());
        a.setAppValue("gone", Object::integer(1), kDomain);
        a.setAppValue("kept", Object::integer(2), kDomain);
        // Puts "gone" into the file first, so the second synchronise has to delete a key from disk
        // and not merely forget a pending write.
        a.appSynchronize(kDomain);
        a.removeAppValue("gone", kDomain);
        a.setAppValue("kept2", Object(), kDomain);  // a null object removes too
        EXPECT_FALSE(a.copyAppValue("gone", kDomain));
        a.appSynchronize(kDomain);
    }
    PreferenceStore b(dir.path());
    EXPECT_EQ(b.copyKeyList(kDomain), (std::vector<std::string>{"kept"}));
}

TEST(Preferences, DomainsMapToPrivateFilesInsideTheFolder) {
    fxx::test::TempDir dir;
    PreferenceStore store(dir.path());
    // A slash becomes %2F and a leading dot %2E, while later dots stay. "../../etc/passwd" thus
    // turns into the single file name "%2E.%2F..%2Fetc%2Fpasswd.plist", which can't climb out of
    // the folder or be hidden.
    struct Case {
        char const* domain;
        char const* file;
    } const cases[] = {
        {"com.example.Product", "com.example.Product.plist"},
        {"com.example.Halvard Solstice", "com.example.Halvard Solstice.plist"},
        {".Product", "%2EProduct.plist"},
        {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.plist"},
        {"a/b", "a%2Fb.plist"},
        {"", "%.plist"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.domain);
        EXPECT_EQ(store.pathForDomain(c.domain), dir.path() + "/" + c.file);
    }
    store.setAppValue("k", Object::integer(1), "com.example.Product");
    ASSERT_TRUE(store.appSynchronize("com.example.Product"));
    struct stat info{};
    ASSERT_EQ(stat(store.pathForDomain("com.example.Product").c_str(), &info), 0);
    // The mask drops the file type bits; 0600 lets only the owner read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Preferences, DamagedFileReadsAsEmptyAndIsReplaced) {
    fxx::test::TempDir dir;
    PreferenceStore writer(dir.path());
    {
        // Written at the path the store itself reports, so the next store finds it. It opens with
        // the binary property list signature but has no valid body. The inner scope closes the
        // stream, which flushes the bytes before they are read.
        std::ofstream damaged(writer.pathForDomain(kDomain), std::ios::binary);
        damaged << "bplist00 damaged beyond repair";
    }
    PreferenceStore store(dir.path());
    EXPECT_TRUE(store.copyKeyList(kDomain).empty());
    store.setAppValue("k", Object::string("v"), kDomain);
    ASSERT_TRUE(store.appSynchronize(kDomain));
    PreferenceStore again(dir.path());
    ASSERT_TRUE(again.copyAppValue("k", kDomain));
    EXPECT_EQ(again.copyAppValue("k", kDomain)->stringValue(), "v");
}

TEST(Preferences, RefusesValuesAPropertyListCannotHold) {
    fxx::test::TempDir dir;
    PreferenceStore store(dir.path());
    Dictionary integerKeys;
    // Property list dictionaries take string keys only, and the lone byte 0xFF used below is not
    // valid UTF-8.
    integerKeys.set(3, Object::integer(1));
    EXPECT_FALSE(store.setAppValue("bad", Object::string("\xff"), kDomain));
    EXPECT_FALSE(store.setAppValue("bad", Object(integerKeys), kDomain));
    EXPECT_FALSE(store.copyAppValue("bad", kDomain));
    // Refused values leave nothing pending, so synchronising still succeeds.
    EXPECT_TRUE(store.appSynchronize(kDomain));
}

TEST(Preferences, AStoreWithoutAFolderWritesNothing) {
    PreferenceStore store("");
    // Without a folder the store still accepts and returns values from memory; only synchronising
    // reports failure.
    EXPECT_TRUE(store.setAppValue("k", Object::integer(1), kDomain));
    EXPECT_TRUE(store.copyAppValue("k", kDomain));
    EXPECT_FALSE(store.appSynchronize(kDomain));
    EXPECT_EQ(store.pathForDomain(kDomain), "");
}

TEST(Preferences, StandardStoreLivesInTheConfigurationFolder) {
    fxx::test::TempDir dir;
    // The environment belongs to the whole process, so the old value is kept here and put back at
    // the end.
    std::string saved = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // The call also creates the folder, which the stat below relies on; 0700 keeps it to the
    // owner.
    EXPECT_EQ(userConfigurationFolder(), dir.path() + "/fxx");
    struct stat info{};
    ASSERT_EQ(stat((dir.path() + "/fxx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
    EXPECT_NE(userConfigurationFolder(), "relative/path/fxx");
    if (saved.empty()) unsetenv("XDG_CONFIG_HOME");
    else setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace fxx::Preferences_test
