// The decisions of the browser's database edits that need no instrument: the
// name of the next new set list (numbers, separators, names that hold no
// number, numbers too large to count on), how many set lists a delete
// leaves, and the undo names.
#include <gtest/gtest.h>

#include "librarian/EditActions.h"

namespace {

namespace v = Oskavel::Vornalith;

TEST(NewSetListName, NumberAfterTheFirstThirteenCharacters) {
  const struct {
    const char* name;
    std::int64_t number;
  } cases[] = {
      {"New Set List", 0},
      {"New Set List_", 0},
      {"New Set List_3", 3},
      {"New Set List 7", 7},
      {"New Set List_x", 0},
      {"New Set List_0", 0},
      {"New Set List_-4", 0},
      {"New Set List_1,000", 1000},
      {"New Set List_12 copy", 12},
      {"New Set List_9223372036854775806", 9223372036854775806},
      // One more must still fit: past that the text counts as no number.
      {"New Set List_9223372036854775807", 0},
      {"New Set List_99999999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(v::NewSetListNumber(c.name), c.number) << c.name;
}

TEST(NewSetListName, NextNameFromTheNamesFound) {
  const struct {
    std::vector<std::string> names;
    const char* next;
  } cases[] = {
      {{}, "New Set List"},
      {{"New Set List"}, "New Set List_2"},
      {{"New Set List", "New Set List_3"}, "New Set List_4"},
      {{"New Set List_9"}, "New Set List_10"},
      {{"New Set List_x"}, "New Set List_2"},
      {{"New Set List_99999999999999999999999", "New Set List_5"}, "New Set List_6"},
  };
  for (const auto& c : cases) EXPECT_EQ(v::NextNewSetListName(c.names), juce::String(c.next)) << c.next;
}

TEST(DeleteChecks, SetListsThatRemain) {
  v::DatabaseEditAction::RowIdSet set_lists;
  set_lists.AddValue(10);
  set_lists.AddValue(20);
  set_lists.AddValue(30);
  EXPECT_EQ(v::SetListsRemaining(set_lists, {}), 3);
  EXPECT_EQ(v::SetListsRemaining(set_lists, {1, 2, 10}), 2);
  EXPECT_EQ(v::SetListsRemaining(set_lists, {10, 20}), 1);
  EXPECT_EQ(v::SetListsRemaining(set_lists, {10, 20, 30, 5}), 0);
  // A set list named twice is deleted once.
  EXPECT_EQ(v::SetListsRemaining(set_lists, {10, 10, 20, 20}), 1);
}

TEST(DeleteChecks, UndoNamesCountTheEntries) {
  EXPECT_EQ(v::EditActionName("Delete Item", 1), "Delete Item");
  EXPECT_EQ(v::EditActionName("Delete Item", 2), "Delete Items");
  EXPECT_EQ(v::EditActionName("Duplicate Item", 1), "Duplicate Item");
  EXPECT_EQ(v::EditActionName("Duplicate Item", 5000), "Duplicate Items");
}

}  // namespace
