// The rule every model slot follows, on a stand-in model whose open can be
// told to fail.
#include "lumaret-ai/slots.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumaret::ai {
namespace {

// Carries the number of the open that made it, so a test can tell which attempt a slot is holding.
struct Model {
  int generation;
};

// Failed attempts are counted too, so generations can skip: a success after one failure yields
// generation 2.
struct Opener {
  int opens = 0;
  bool fails = false;
  Result<Model> operator()() {
    ++opens;
    if (fails) return fail("model file is damaged");
    return Model{opens};
  }
};

TEST(Slots, FilledByTheFirstRequestAndKept) {
  std::optional<Model> slot;
  Opener open;
  // Passed by reference so that the count, and later changes to fails, belong to this object and
  // not to a copy.
  auto first = filled(slot, std::ref(open));
  ASSERT_TRUE(first);
  auto second = filled(slot, std::ref(open));
  ASSERT_TRUE(second);
  // Model has no equality operator; these are pointers, and equal ones mean that both requests got
  // the same stored model.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ((*second)->generation, 1);
  EXPECT_EQ(open.opens, 1);
}

TEST(Slots, AFailedOpenLeavesTheSlotEmptyForTheNextRequest) {
  std::optional<Model> slot;
  Opener open{.fails = true};
  auto refused = filled(slot, std::ref(open));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "model file is damaged");
  EXPECT_FALSE(slot);
  open.fails = false;
  auto retried = filled(slot, std::ref(open));
  ASSERT_TRUE(retried);
  EXPECT_EQ(open.opens, 2);
  EXPECT_EQ(slot->generation, 2);
}

TEST(Slots, ReplacingKeepsTheOldModelWhenTheNewOneFails) {
  std::optional<Model> slot;
  Opener open;
  ASSERT_TRUE(filled(slot, std::ref(open)));
  open.fails = true;
  EXPECT_FALSE(filled(slot, std::ref(open), /*replace=*/true));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->generation, 1);
  open.fails = false;
  auto replaced = filled(slot, std::ref(open), /*replace=*/true);
  ASSERT_TRUE(replaced);
  // Open 1 filled the slot, open 2 failed and open 3 replaced the model, hence generation 3.
  EXPECT_EQ((*replaced)->generation, 3);
}

}  // namespace
}  // namespace lumaret::ai
