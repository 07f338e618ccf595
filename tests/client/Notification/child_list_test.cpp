// Child-list notifications applied to a parent's list of children, with
// indexes from the network checked against the list.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Notification/ChildList.h"
#include "support/hex.h"

namespace {

using Oskavel::ObjectId;
using Ids = std::vector<ObjectId>;
namespace pm = UldaProtocolMessage;

// The ids are meant to land at start, start + 1 and so on.
pm::ServerPublishMessage Added(int32_t start, const Ids& ids) {
  pm::ServerPublishMessage m;
  m.mutable_object_child_added()->set_start_index(start);
  for (auto id : ids) m.mutable_object_child_added()->add_child_object_id(id);
  return m;
}
pm::ServerPublishMessage Removed(int32_t start, int32_t count) {
  pm::ServerPublishMessage m;
  m.mutable_object_child_deleted()->set_start_index(start);
  m.mutable_object_child_deleted()->set_num_objects(count);
  return m;
}
// Entry i is the new position of the child now at i, not the place to fetch it from: with {2, 0,
// 1} the list 10, 20, 30 becomes 20, 30, 10, because 10 goes to position 2, 20 to 0 and 30 to 1.
pm::ServerPublishMessage Rearranged(const std::vector<int32_t>& index) {
  pm::ServerPublishMessage m;
  auto* r = m.mutable_object_child_rearranged();
  for (auto i : index) r->add_index(i);
  return m;
}
// The old id 99 is in none of the lists used here, so the cases that apply also show that a
// mismatch in the old id does not stop the change.
pm::ServerPublishMessage Changed(int32_t index, ObjectId new_id) {
  pm::ServerPublishMessage m;
  m.mutable_object_child_changed()->set_child_index(index);
  m.mutable_object_child_changed()->set_new_child_object_id(new_id);
  m.mutable_object_child_changed()->set_old_child_object_id(99);
  return m;
}

TEST(ChildList, NotificationsEditTheListWithinItsBounds) {
  // Indexes are tried below, at and past the ends, up to INT32_MAX, where adding an offset to the
  // start would overflow. A skipped id still uses up its position: adding 2 and 9 at 0 to 1, 2, 3
  // drops the 2 but puts the 9 at index 1, giving 1, 9, 2, 3.
  const struct {
    const char* what;
    Ids before;
    pm::ServerPublishMessage message;
    bool applied;
    Ids after;
  } cases[] = {
      {"added in the middle", {1, 2, 3}, Added(2, {7, 8}), true, {1, 2, 7, 8, 3}},
      {"added past the end appends", {1, 2, 3}, Added(5, {7, 8}), true, {1, 2, 3, 7, 8}},
      {"added at a negative index appends", {1, 2, 3}, Added(-4, {7}), true, {1, 2, 3, 7}},
      {"added id already held is skipped", {1, 2, 3}, Added(0, {2, 9}), true, {1, 9, 2, 3}},
      {"added at the largest index", {1}, Added(INT32_MAX, {7, 8}), true, {1, 7, 8}},
      {"removed range cut at the end", {1, 2, 3}, Removed(1, 5), true, {1}},
      {"removed from the end position is ignored", {1, 2, 3}, Removed(3, 1), false, {1, 2, 3}},
      {"removed at a negative index is ignored", {1, 2, 3}, Removed(-1, 2), false, {1, 2, 3}},
      {"removed nothing is ignored", {1, 2, 3}, Removed(0, 0), false, {1, 2, 3}},
      {"removed a negative count is ignored", {1, 2, 3}, Removed(0, -2), false, {1, 2, 3}},
      {"removed the largest count", {1, 2, 3}, Removed(0, INT32_MAX), true, {}},
      {"rearranged", {10, 20, 30}, Rearranged({2, 0, 1}), true, {20, 30, 10}},
      {"rearranged swap", {10, 20}, Rearranged({1, 0}), true, {20, 10}},
      {"rearranged short list leaves empty entries", {10, 20, 30}, Rearranged({2}), true, {0, 0, 10}},
      {"rearranged long list ignores the extra entries", {10, 20}, Rearranged({1, 0, 7}), true, {20, 10}},
      {"rearranged entries outside the list are skipped", {10, 20, 30}, Rearranged({5, -1, 0}), true, {30, 0, 0}},
      {"rearranged the largest index is skipped", {10}, Rearranged({INT32_MAX}), true, {0}},
      {"changed in place", {10, 20, 30}, Changed(1, 25), true, {10, 25, 30}},
      {"changed to the id already there", {10, 20, 30}, Changed(1, 20), true, {10, 20, 30}},
      {"changed past the end is ignored", {10, 20, 30}, Changed(3, 25), false, {10, 20, 30}},
      {"changed at a negative index is ignored", {10, 20, 30}, Changed(-1, 25), false, {10, 20, 30}},
      {"changed on an empty list is ignored", {}, Changed(0, 25), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What arrives is parsed from the network.
    pm::ServerPublishMessage received;
    ASSERT_TRUE(received.ParseFromString(c.message.SerializeAsString()));
    // The list is edited in place, so each case works on a copy.
    Ids children = c.before;
    // The result says whether the notification was accepted, not whether the list differs:
    // changing 20 to 20 returns true.
    EXPECT_EQ(Oskavel::ApplyChildListNotification(children, received), c.applied);
    EXPECT_EQ(children, c.after);
  }
}

// Covers both a message with no content and one with content of another kind. Each must return
// false.
TEST(ChildList, OtherNotificationsLeaveTheListAlone) {
  Ids children{1, 2};
  pm::ServerPublishMessage message;
  EXPECT_FALSE(Oskavel::ApplyChildListNotification(children, message));
  message.mutable_object_renamed()->set_name("x");
  EXPECT_FALSE(Oskavel::ApplyChildListNotification(children, message));
  EXPECT_EQ(children, (Ids{1, 2}));
}

// Entries that carry more than an id move with their id.
struct Entry {
  // Stays null until someone attaches a child; an inserted id starts without one.
  std::shared_ptr<std::string> child;
  // 0 marks an empty entry, the kind a rearrangement leaves where no child was moved to.
  ObjectId id = 0;
};

TEST(ChildList, EntriesWithChildrenMoveAndComeBackWhenRemoved) {
  std::vector<Entry> children;
  Oskavel::InsertChildIds(children, 0, Ids{1, 2, 3});
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].child, nullptr);
  // Only the first and the last entry get a child, so a child that parts from its id during the
  // move is noticed.
  children[0].child = std::make_shared<std::string>("a");
  children[2].child = std::make_shared<std::string>("c");

  // Entry 0 goes to position 2 and entry 2 to position 0. Position 9 does not exist, so entry 1 is
  // dropped and the middle stays empty: the ids 1, 2, 3 become 3, 0, 1.
  Oskavel::RearrangeChildren(children, std::vector<int32_t>{2, 9, 0});
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].id, 3);
  ASSERT_NE(children[0].child, nullptr);
  EXPECT_EQ(*children[0].child, "c");
  EXPECT_EQ(children[1].id, 0);
  EXPECT_EQ(children[1].child, nullptr);
  EXPECT_EQ(children[2].id, 1);
  ASSERT_NE(children[2].child, nullptr);
  EXPECT_EQ(*children[2].child, "a");

  // Ten are asked for and two are left from index 1, so two come back: the empty entry and the one
  // with id 1. Returning them hands the attached children to the caller instead of losing them
  // with the list.
  const auto removed = Oskavel::RemoveChildEntries(children, 1, 10);
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[1].id, 1);
  ASSERT_NE(removed[1].child, nullptr);
  EXPECT_EQ(*removed[1].child, "a");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].id, 3);

  // One entry with id 3 is left. Index 1 is therefore out of range, even though the id given with
  // it is in the list.
  EXPECT_EQ(Oskavel::ClassifyChildChange(children, 0, 3), Oskavel::ChildChangeKind::kSameChild);
  EXPECT_EQ(Oskavel::ClassifyChildChange(children, 0, 4), Oskavel::ChildChangeKind::kNewChild);
  EXPECT_EQ(Oskavel::ClassifyChildChange(children, 1, 3), Oskavel::ChildChangeKind::kOutOfRange);
}

TEST(ChildList, RemovalRangeIsCheckedAndCut) {
  // An empty list has no valid start, not even 0.
  EXPECT_FALSE(Oskavel::ChildRemovalRange(0, 0, 1));
  // The arguments are list size, start and count. From index 1 of 3 children only two remain, so
  // the count of 5 is cut to 2.
  const auto range = Oskavel::ChildRemovalRange(3, 1, 5);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, 1u);
  EXPECT_EQ(range->count, 2u);
}

}  // namespace
