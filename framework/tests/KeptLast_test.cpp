// An operator's last made value: found under an equal key, made again under another, and
// forgotten when the host asks every keeper for its memory (core/KeptMemory.h).
#include <gtest/gtest.h>

#include <memory>

#include "core/KeptMemory.h"
#include "framework/KeptLast.h"

namespace fxx::KeptLast_test {
namespace {

TEST(KeptLast, FoundUnderItsKeyAndForgottenWhenTheHostAsks) {
    kit::KeptLast<int, std::shared_ptr<int>> kept;
    std::shared_ptr<int> value;
    EXPECT_FALSE(kept.find(1, value));
    auto made = std::make_shared<int>(7);
    kept.keep(1, made);
    ASSERT_TRUE(kept.find(1, value));
    EXPECT_EQ(value, made);
    EXPECT_FALSE(kept.find(2, value));
    value.reset();
    kept::releaseAll();
    EXPECT_FALSE(kept.find(1, value));
    EXPECT_EQ(made.use_count(), 1);  // the keeper holds it no more
}

}  // namespace
}  // namespace fxx::KeptLast_test
