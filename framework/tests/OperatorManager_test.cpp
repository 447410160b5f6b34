/*
 * Checks the shared operator registry that OperatorManager::get() returns, using records added by
 * the static Definition objects below. Those constants are constructed during static
 * initialisation, so each test finds them in place and none registers anything itself. The
 * factories yield First, Second or null, which lets a test tell from the created object which
 * record was used. Hooks and the log capture live on a test's stack, so they have to be out of use
 * before the test returns.
 */
#include "framework/OperatorManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Log.h"

namespace fxx::OperatorManager_test {
namespace {

struct First : Operator {
    static Operator* create() { return new First; }
};
struct Second : Operator {
    static Operator* create() { return new Second; }
};
Operator* nothing() { return nullptr; }

// Two records for one identifier: the one that runs last (the later definition) wins.
Operator::Definition const firstDuplicate(ID("registryDuplicate"), String("First Label"), &First::create, 0x3);
// Dynamic initialisation within one source file runs from top to bottom, so this record follows
// firstDuplicate. Swapping the two lines would make LaterRegistrationWins find First.
Operator::Definition const secondDuplicate(ID("registryDuplicate"), String("Second Label"), &Second::create, 0x4000003);
// Shares its label with wrapA and is registered before it, so registration order and identifier
// order disagree and the idFromName test can tell which one decides.
Operator::Definition const wrapZ(ID("registryWrapZ"), String("Light Wrap"), &First::create, 0x60013);
Operator::Definition const wrapA(ID("registryWrapA"), String("Light Wrap"), &Second::create, 0xa0003);
// Registered, but its factory yields null, which separates "no such record" from "the factory made
// nothing".
Operator::Definition const empty(ID("registryNull"), String("Null"), &nothing, 0);

// Collects log text in a string. Declaring one operator<< hides the inherited overloads, so the
// using declaration brings them back.
struct Capture : LogHandler {
    using LogHandler::operator<<;
    LogHandler& operator<<(char const* text) override {
        out += text;
        return *this;
    }
    std::string out;
};

// Keeps raw pointers without taking a reference, so an entry is good for comparison only while the
// test itself holds the operator.
struct CountingHook : OperatorManager::Hook {
    void created(ID const& id, Operator* op) override { seen.emplace_back(id.str(), op); }
    std::vector<std::pair<std::string, Operator*>> seen;
};

TEST(OperatorManager, LaterRegistrationWins) {
    OperatorManager& registry = OperatorManager::get();
    boost::intrusive_ptr<Operator> op(registry.create(ID("registryDuplicate")));
    EXPECT_NE(dynamic_cast<Second*>(op.get()), nullptr);
    EXPECT_EQ(registry.operatorLabel(ID("registryDuplicate")), "Second Label");
    EXPECT_EQ(registry.operatorFlags(ID("registryDuplicate")), 0x4000003u);
    EXPECT_EQ(registry.operatorFlags(ID("registryWrapZ")), 0x60013u);
}

TEST(OperatorManager, MissingOperatorWritesOneLine) {
    Capture capture;
    // Declared after capture and therefore destroyed before it, so the handler outlives the log
    // that points to it.
    Log log(&capture);
    EXPECT_EQ(OperatorManager::get().create(ID("neverRegistered")), nullptr);
    EXPECT_EQ(capture.out, "OperatorManager::create(neverRegistered): missing operator\n");
    // A factory that gives null is silent.
    capture.out.clear();
    EXPECT_EQ(OperatorManager::get().create(ID("registryNull")), nullptr);
    EXPECT_EQ(capture.out, "");
}

TEST(OperatorManager, MissingOperatorWithoutLogIsSilent) {
    // The test means nothing while a log is active, so this precondition stops it at once.
    ASSERT_FALSE(Log::enabled());
    EXPECT_EQ(OperatorManager::get().create(ID("neverRegistered")), nullptr);
}

TEST(OperatorManager, Lookups) {
    OperatorManager const& registry = OperatorManager::get();
    EXPECT_TRUE(registry.operatorLabel(ID("neverRegistered")).empty());
    EXPECT_EQ(registry.operatorFlags(ID("neverRegistered")), 0u);
    EXPECT_EQ(registry.idFromName(String("Light Wrap")), "registryWrapA");  // first in identifier order
    EXPECT_TRUE(registry.idFromName(String("light wrap")).empty());
    EXPECT_EQ(registry.lookupId(String("registryWrapZ")), "registryWrapZ");
    EXPECT_TRUE(registry.lookupId(String("neverRegistered")).empty());

    std::vector<ID> ids = registry.operators();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    for (char const* id : {"registryDuplicate", "registryWrapA", "registryWrapZ", "registryNull"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), ID(id)), 1) << id;
}

TEST(OperatorManager, Hooks) {
    OperatorManager& registry = OperatorManager::get();
    CountingHook hook;
    CountingHook stranger;
    // The registry is given the address of a local object, so both registrations must be gone
    // before the test ends.
    registry.addHook(&hook);
    registry.addHook(&hook);
    boost::intrusive_ptr<Operator> a(registry.create(ID("registryWrapZ")));
    ASSERT_EQ(hook.seen.size(), 2u);  // added twice, called twice
    EXPECT_EQ(hook.seen[0].first, "registryWrapZ");
    EXPECT_EQ(hook.seen[0].second, a.get());
    registry.create(ID("registryNull"));
    EXPECT_EQ(hook.seen.size(), 4u);  // null results are reported too
    EXPECT_EQ(hook.seen[3].second, nullptr);
    // One call takes away one registration: the next create adds a single entry (4 to 5), and
    // after the second removal the count stays at 5. Removing stranger, which was never added,
    // changes nothing.
    registry.removeHook(&hook);
    registry.removeHook(&stranger);
    boost::intrusive_ptr<Operator> b(registry.create(ID("registryWrapA")));
    EXPECT_EQ(hook.seen.size(), 5u);
    registry.removeHook(&hook);
    boost::intrusive_ptr<Operator> c(registry.create(ID("registryWrapA")));
    EXPECT_EQ(hook.seen.size(), 5u);
    EXPECT_TRUE(stranger.seen.empty());
}

TEST(OperatorManager, CreateByNameSetsTheInstanceIdentifier) {
    boost::intrusive_ptr<Operator> plain(Operator::create("registryWrapA"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->id.empty());
    EXPECT_EQ(plain->referenceCount(), 1);  // the caller's reference is the first
    boost::intrusive_ptr<Operator> named(Operator::create("registryWrapA", ID("blur")));
    EXPECT_EQ(named->id, "blur");
    EXPECT_EQ(Operator::create("neverRegistered", ID("x")), nullptr);
}

}  // namespace
}  // namespace fxx::OperatorManager_test
