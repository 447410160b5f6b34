// The keepers of what renders keep: each gives back on request until it goes.
#include <gtest/gtest.h>

#include "core/KeptMemory.h"

namespace fxx::KeptMemory_test {
namespace {

struct Keeper {
    int released = 0;
    Keeper() { kept::add(this, [](void* k) { ++static_cast<Keeper*>(k)->released; }); }
    ~Keeper() { kept::remove(this); }
};

TEST(KeptMemory, EveryKeeperGivesBackOnRequestUntilItGoes) {
    int const before = kept::count();
    Keeper a;
    {
        Keeper b;
        EXPECT_EQ(kept::count(), before + 2);
        kept::releaseAll();
        EXPECT_EQ(b.released, 1);
    }
    EXPECT_EQ(kept::count(), before + 1);
    kept::releaseAll();
    EXPECT_EQ(a.released, 2);
}

}  // namespace
}  // namespace fxx::KeptMemory_test
