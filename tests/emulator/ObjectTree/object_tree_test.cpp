// The served object tree: digests by path and by id, values, child edits
// and the notifications they publish, in order.
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "Oskavel/Notification/ChildList.h"
#include "support/instrument_fixture.h"

namespace emulator_test {
namespace {

using google::protobuf::util::MessageDifferencer;

// GoogleTest constructs a new fixture object for each test, so a test here starts from EnginesTest
// built with its default arguments. ActiveSetListTest further down hands options of its own to the
// same base.
class ObjectTreeTest : public EnginesTest {};

// Each row is looked up by path and again by id, then its value descriptor and its parent are
// checked against what the digest claims.
TEST_F(ObjectTreeTest, ServesEveryObjectTheClientReadsWithMatchingDigestsByPathAndId) {
  struct Expected {
    std::string path;
    Value::ValueTypeCase kind;  // VALUE_TYPE_NOT_SET: no value
    bool editable;
  };
  const Expected objects[] = {
      {"|", Value::VALUE_TYPE_NOT_SET, false},
      {"|System Preferences", Value::VALUE_TYPE_NOT_SET, false},
      {"|System Preferences|Version|Version", Value::kStringValue, false},
      {"|vornalith", Value::VALUE_TYPE_NOT_SET, false},
      {"|vornalith|Set List Select", Value::kInt64Value, true},
      {"|vornalith|Set List Slot", Value::kIntValue, true},
      {"|vornalith|Set List", Value::VALUE_TYPE_NOT_SET, false},
      {"|vornalith|Set List|Name", Value::kStringValue, true},
      {"|vornalith|Set List|Items|0", Value::kInt64Value, true},
      {"|vornalith|Set List|Items|63", Value::kInt64Value, true},
      {"|Current Performance|Select", Value::kInt64Value, true},
      {emulator::TrackProgramPath(0), Value::kInt64Value, true},
      {emulator::TrackProgramPath(3), Value::kInt64Value, true},
  };
  for (const auto& o : objects) {
    SCOPED_TRACE(o.path);
    const auto by_path = DigestOf(o.path);
    // An ASSERT returns from the whole test function, so a row that cannot be found also ends the
    // checks of the rows after it.
    ASSERT_EQ(by_path.result(), pb::RESULT_OK);
    EXPECT_NE(by_path.object_id(), 0);
    EXPECT_NE(by_path.object_id(), 1);  // 1 is the sound library's notification id
    EXPECT_EQ(by_path.full_path(), o.path);
    EXPECT_EQ(Id(o.path), by_path.object_id());
    // Comparing whole messages catches a field that one of the two lookup routes fills and the
    // other leaves out.
    EXPECT_TRUE(MessageDifferencer::Equals(DigestOf(by_path.object_id()), by_path));
    EXPECT_EQ(by_path.has_value(), o.kind != Value::VALUE_TYPE_NOT_SET);
    // Reading value() when the field is absent yields the default message, whose case is
    // VALUE_TYPE_NOT_SET, so this line also holds for rows without a value.
    EXPECT_EQ(by_path.value().value_type_case(), o.kind);
    EXPECT_EQ(by_path.value_editable(), o.editable);
    if (by_path.has_value()) {
      pb::GetParameterDescriptorDigestRequest request;
      request.set_value_descriptor_id(by_path.value_descriptor_id());
      pb::GetParameterDescriptorDigestResponse descriptor;
      e().descriptors.GetDigest(request, &descriptor);
      EXPECT_EQ(descriptor.result(), pb::RESULT_OK);
    }
    // The root has no parent. Without this skip its parent path would come out empty, be read as
    // the root again, and the root would be sought among its own children.
    if (o.path == "|") continue;
    // The parent lists the object among its children, and parent_id names
    // the ancestors nearest first, one per path component before the last.
    const std::string parent_path = o.path.substr(0, o.path.rfind('|'));
    // A top-level path such as "|vornalith" has its last bar at position 0, which leaves an empty
    // parent path; the root it stands for is spelled "|".
    const auto parent = DigestOf(parent_path.empty() ? "|" : parent_path);
    EXPECT_NE(std::find(parent.child_id().begin(), parent.child_id().end(), by_path.object_id()),
              parent.child_id().end());
    // The root is not counted as an ancestor: "|vornalith" has one bar and so no parent ids, while
    // "|vornalith|Set List|Items|0" has four bars and so three.
    EXPECT_EQ(by_path.parent_id_size(), std::count(o.path.begin(), o.path.end(), '|') - 1);
    // A top-level object has an empty parent_id list, so reading entry 0 is left to deeper
    // objects.
    if (!parent_path.empty()) {
      EXPECT_EQ(by_path.parent_id(0), parent.object_id());
    }
  }
  EXPECT_EQ(ValueOf("|System Preferences|Version|Version").string_value(), "1.0.3");
  // Slot numbers start at 0, so -1 says that no slot has been selected yet.
  EXPECT_EQ(ValueOf("|vornalith|Set List Slot").int_value(), -1);
  EXPECT_TRUE(DigestOf("|System Preferences").is_storable());
  EXPECT_NE(DigestOf("|System Preferences").undo_manager_id(), 0);
  EXPECT_EQ(DigestOf("|vornalith|Set List|Items").child_id_size(), 64);
  EXPECT_EQ(DigestOf("|Vornalith").result(), pb::RESULT_NO_OBJECT);  // the served path is lower case
}

TEST_F(ObjectTreeTest, AHiddenRootNamesNothingWhileTheObjectsBelowItStayReachable) {
  // The id has to be taken before the root is hidden, because the path lookup answers 0 from then
  // on.
  const ObjectId root = Id("|");
  ASSERT_NE(root, 0);
  e().tree.SetRootHidden(true);
  EXPECT_EQ(Id("|"), 0);
  EXPECT_EQ(DigestOf("|").result(), pb::RESULT_NO_OBJECT);
  EXPECT_EQ(DigestOf(root).result(), pb::RESULT_NO_OBJECT);
  // Resolving a longer path must not depend on the root itself being found.
  EXPECT_EQ(DigestOf("|vornalith").result(), pb::RESULT_OK);
  e().tree.SetRootHidden(false);
  // Hiding does not renumber: the root comes back under the id it had, so an id that a client kept
  // works again.
  EXPECT_EQ(Id("|"), root);
  EXPECT_EQ(DigestOf(root).result(), pb::RESULT_OK);
}

TEST_F(ObjectTreeTest, RefusesUnknownObjectsBadIndexesAndBadValuesWithoutNotifying) {
  // Besides an unknown name, these are an empty path, a missing leading bar and empty components
  // at the start, at the end and in the middle. None of them may be tidied into a nearby object
  // that exists.
  for (const char* path : {"", "System Preferences", "|Nope", "||", "|System Preferences|", "|vornalith||Set List"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Id(path), 0);
    const auto digest = DigestOf(path);
    EXPECT_EQ(digest.result(), pb::RESULT_NO_OBJECT);
    EXPECT_EQ(digest.object_id(), 0);
  }
  EXPECT_EQ(DigestOf(ObjectId{0}).result(), pb::RESULT_NO_OBJECT);
  EXPECT_EQ(DigestOf(ObjectId{999999999}).result(), pb::RESULT_NO_OBJECT);

  // A batch does not stop at a miss. The second and third entries fail, yet they still take up
  // their places with object id 0, so a client can match answers to requests by position.
  pb::GetMultipleDigestsRequest many;
  many.add_object_path()->set_path("|vornalith");
  many.add_object_path()->set_id(424242);
  many.add_object_path();  // neither id nor path
  pb::GetMultipleDigestsResponse digests;
  e().objects.GetMultipleDigests(many, &digests);
  ASSERT_EQ(digests.digest_size(), 3);
  EXPECT_EQ(digests.digest(0).object_id(), Id("|vornalith"));
  EXPECT_EQ(digests.digest(1).object_id(), 0);
  EXPECT_EQ(digests.digest(2).object_id(), 0);

  const ObjectId items = Id("|vornalith|Set List|Items");
  // The list has 64 items, so the valid indexes are 0 to 63; 64 is the first one past the end and
  // 1 << 30 is far beyond it.
  for (std::int32_t index : {-1, 64, 1 << 30}) {
    pb::GetChildRequest request;
    request.mutable_object_path()->set_id(items);
    request.set_child_index(index);
    pb::GetChildResponse response;
    e().objects.GetChildObject(request, &response);
    EXPECT_EQ(response.result(), pb::RESULT_WRONG_PARAMETER) << index;
  }

  struct BadSet {
    std::string path;
    Value value;
  };
  // The text row gives std::string an explicit length of 3, because building it from the literal
  // alone would stop at the NUL and send just "a".
  const BadSet bad[] = {
      {"|System Preferences|Audio|Master Tune", Int(440)},            // an integer for a float
      {"|vornalith|Set List Select", Int(5)},                         // 32-bit for a row id
      {"|vornalith|Set List|Name", Text(std::string("a\0b", 3))},     // a NUL inside a text
      {"|System Preferences|Audio|Master Tune", Float(std::nanf(""))},
      {"|System Preferences|Version|Version", Text("9.9.9")},         // read-only
      {"|System Preferences|Audio", Int(1)},                          // no value at all
      {"|Nope", Int(1)},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.path);
    pb::QueryResult result;
    // The digest is compared again after the refused write. For "|Nope" both digests are the same
    // not-found answer, so the comparison holds there too.
    const auto before = DigestOf(b.path);
    EXPECT_TRUE(Set(b.path, b.value, pb::OBJECT_CHANGED_INTERNALLY, &result).empty());
    // A missing object is reported as such; a wrong type, a wrong width, an unusable number and a
    // read-only target share the one parameter error.
    EXPECT_EQ(result, b.path == "|Nope" ? pb::RESULT_NO_OBJECT : pb::RESULT_WRONG_PARAMETER);
    EXPECT_TRUE(MessageDifferencer::Equals(DigestOf(b.path), before));
  }
}

TEST_F(ObjectTreeTest, SetValuePublishesTheValueEvenWhenItDoesNotChangeAndClampsIntoRange) {
  const std::string tune = "|System Preferences|Audio|Master Tune";
  // The second round writes the value that the first one stored and must still publish exactly one
  // notification.
  for (int round = 0; round < 2; ++round) {
    const auto n = Set(tune, Float(442.5f));
    ASSERT_EQ(n.size(), 1u) << round;
    EXPECT_EQ(n[0].object_id(), Id(tune));
    // Exact comparison works here because 442.5 is representable in binary floating point without
    // rounding.
    EXPECT_EQ(n[0].object_value_changed().value().float_value(), 442.5f);
    EXPECT_EQ(n[0].object_value_changed().value_as_text(), "442.5");
  }
  // A number of the right type but out of range is accepted, not refused. The notification carries
  // the stored 466, not the requested 1000, so clients that follow notifications end up with the
  // real value.
  const auto clamped = Set(tune, Float(1000.0f));
  ASSERT_EQ(clamped.size(), 1u);
  EXPECT_EQ(clamped[0].object_value_changed().value().float_value(), 466.0f);
  EXPECT_EQ(ValueOf(tune).float_value(), 466.0f);

  // The text form is not the bare number: slot 0 reads as "A1".
  const auto slot = Set("|vornalith|Set List Slot", Int(0));
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_EQ(slot[0].object_value_changed().value_as_text(), "A1");
}

TEST_F(ObjectTreeTest, SelectingASlotOfTheActiveSetListSelectsItsPerformanceAfterTheSlot) {
  // The slot has to hold a row before it is selected, since an empty one would not move the
  // current performance and the second notification would be missing.
  Set("|vornalith|Set List|Items|2", Int64(77));
  const auto n = Set("|vornalith|Set List Slot", Int(2));
  ASSERT_EQ(n.size(), 2u);
  // The slot's own change comes first and the selection it causes second, so a client sees cause
  // before effect.
  EXPECT_EQ(n[0].object_id(), Id("|vornalith|Set List Slot"));
  EXPECT_EQ(n[1].object_id(), Id("|Current Performance|Select"));
  EXPECT_EQ(n[1].object_value_changed().value().int_64_value(), 77);
  EXPECT_EQ(ValueOf("|Current Performance|Select").int_64_value(), 77);
  // An empty slot leaves the current performance alone.
  EXPECT_EQ(Set("|vornalith|Set List Slot", Int(3)).size(), 1u);
  EXPECT_EQ(ValueOf("|Current Performance|Select").int_64_value(), 77);
}

// Applies the child-list notifications of one parent to a copy of its list,
// as a client does, and checks that the copy ends up as the instrument's.
void ExpectClientFollows(std::vector<ObjectId> mirror, ObjectId parent, const Notifications& n,
                         const pb::GetDigestResponse& after) {
  // Notifications are applied in the order they were published, because the indexes in one refer
  // to the list as the earlier ones left it. Deletions and renames carry the child's id, not the
  // parent's, and are skipped here.
  for (const auto& m : n) {
    if (m.object_id() == parent) Oskavel::ApplyChildListNotification(mirror, m);
  }
  // Vectors compare element by element, so a child in the wrong position fails as surely as a
  // missing one.
  EXPECT_EQ(mirror, std::vector<ObjectId>(after.child_id().begin(), after.child_id().end()));
}

TEST_F(ObjectTreeTest, ChildEditsNotifyTheObjectsThenTheParentThenTheRenamedSiblings) {
  // The edits address the track list by id, which stays the same while the tracks below it are
  // added, removed and moved.
  const ObjectId tracks = Id("|Current Performance|Tracks");
  const auto start = DigestOf(tracks);
  const std::vector<ObjectId> initial(start.child_id().begin(), start.child_id().end());
  // Later lines index this list up to entry 3, so a different starting count has to end the test
  // here.
  ASSERT_EQ(initial.size(), 4u);

  // Create one track before track 1.
  pb::CreateChildRequest create;
  create.mutable_object_path()->set_id(tracks);
  create.set_start_index(1);
  create.set_num_objects(1);
  pb::CreateChildResponse created;
  auto n = e().objects.CreateChildObject(create, &created);
  ASSERT_EQ(created.result(), pb::RESULT_OK);
  ASSERT_EQ(created.child_object_id_size(), 1);
  const ObjectId fresh = created.child_object_id(0);
  // One notification for the parent plus one rename for each of the three tracks behind the
  // insertion point.
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].object_id(), tracks);
  EXPECT_EQ(n[0].object_child_added().start_index(), 1);
  // A track is named by its position, so the old tracks 1, 2 and 3 keep their ids but become "2",
  // "3" and "4". For k = 1 that is initial[1] renamed to "2".
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(n[k].object_id(), initial[static_cast<std::size_t>(k)]);
    EXPECT_EQ(n[k].object_renamed().name(), std::to_string(k + 1));
  }
  ExpectClientFollows(initial, tracks, n, DigestOf(tracks));
  // The path now leads to the new track, not to the object that was called "1" before. Paths
  // follow positions; ids follow objects.
  EXPECT_EQ(DigestOf("|Current Performance|Tracks|1").object_id(), fresh);
  // A rename reaches the objects below as well: what used to lie under track 3 is found under
  // track 4, still with the same parent id.
  EXPECT_EQ(DigestOf(emulator::TrackProgramPath(4)).parent_id(0), initial[3]);

  // Delete track 0: its children and itself, then the parent, then renames.
  const auto before_delete = DigestOf(tracks);
  // The child ids must be saved before the deletion, because the track can no longer be asked for
  // them afterwards.
  const auto doomed = DigestOf(initial[0]);
  pb::DeleteChildRequest erase;
  erase.mutable_object_path()->set_id(tracks);
  erase.set_start_index(0);
  erase.set_num_objects(1);
  pb::DeleteChildResponse erased;
  n = e().objects.DeleteChildObject(erase, &erased);
  ASSERT_EQ(erased.result(), pb::RESULT_OK);
  // Five deletions (four children and the track), one notification for the parent, and four
  // renames for the tracks that move up.
  ASSERT_EQ(n.size(), 5u + 1u + 4u);
  // Children are reported before their track, in child order, so a client can drop the leaves
  // before what held them.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(n[static_cast<std::size_t>(k)].object_id(), doomed.child_id(k));
    EXPECT_TRUE(n[static_cast<std::size_t>(k)].has_object_deleted());
  }
  EXPECT_EQ(n[4].object_id(), initial[0]);
  EXPECT_TRUE(n[4].has_object_deleted());
  EXPECT_EQ(n[5].object_id(), tracks);
  EXPECT_EQ(n[5].object_child_deleted().num_objects(), 1);
  EXPECT_TRUE(n[6].has_object_renamed());
  ExpectClientFollows({before_delete.child_id().begin(), before_delete.child_id().end()}, tracks, n,
                      DigestOf(tracks));
  EXPECT_EQ(DigestOf(initial[0]).result(), pb::RESULT_NO_OBJECT);
  // Deleting a track takes its descendants with it, so their ids stop resolving too.
  EXPECT_EQ(DigestOf(doomed.child_id(0)).result(), pb::RESULT_NO_OBJECT);
  // The track created at position 1 has moved up to 0.
  EXPECT_EQ(Id("|Current Performance|Tracks|0"), fresh);

  // Rearrange: entry i is the new position of child i.
  const auto before_swap = DigestOf(tracks);
  pb::RearrangeChildRequest swap;
  swap.mutable_object_path()->set_id(tracks);
  // Child 0 goes to position 1 and child 1 to position 0, while the other two stay where they are.
  for (int i : {1, 0, 2, 3}) swap.add_index(i);
  pb::RearrangeChildResponse swapped;
  n = e().objects.RearrangeChildObject(swap, &swapped);
  ASSERT_EQ(swapped.result(), pb::RESULT_OK);
  // Tracks 2 and 3 keep their positions and so their names, and therefore publish nothing.
  ASSERT_EQ(n.size(), 3u);  // the parent, then two renames
  ExpectClientFollows({before_swap.child_id().begin(), before_swap.child_id().end()}, tracks, n, DigestOf(tracks));
  EXPECT_EQ(Id("|Current Performance|Tracks|1"), fresh);
}

TEST_F(ObjectTreeTest, ChildEditsOutsideTheListOrItsLimitsChangeNothing) {
  const ObjectId tracks = Id("|Current Performance|Tracks");
  const auto before = DigestOf(tracks);
  struct Edit {
    const char* what;
    // Performs the edit, stores its result through the pointer and returns what it published, so
    // three different request types fit in one table.
    std::function<Notifications(pb::QueryResult*)> run;
  };
  // The outer lambda's arguments are gone by the time the stored edit runs, so the inner lambda
  // has to capture them by copy.
  auto create = [&](ObjectId parent, int start, int count) {
    return [=](pb::QueryResult* r) {
      pb::CreateChildRequest q;
      q.mutable_object_path()->set_id(parent);
      q.set_start_index(start);
      q.set_num_objects(count);
      pb::CreateChildResponse a;
      auto n = e().objects.CreateChildObject(q, &a);
      *r = a.result();
      // A refused creation must not hand out ids for objects that were not made.
      EXPECT_EQ(a.child_object_id_size(), 0);
      return n;
    };
  };
  auto erase = [&](ObjectId parent, int start, int count) {
    return [=](pb::QueryResult* r) {
      pb::DeleteChildRequest q;
      q.mutable_object_path()->set_id(parent);
      q.set_start_index(start);
      q.set_num_objects(count);
      pb::DeleteChildResponse a;
      auto n = e().objects.DeleteChildObject(q, &a);
      *r = a.result();
      return n;
    };
  };
  auto rearrange = [&](std::vector<int> index) {
    return [=](pb::QueryResult* r) {
      pb::RearrangeChildRequest q;
      q.mutable_object_path()->set_id(tracks);
      for (int i : index) q.add_index(i);
      pb::RearrangeChildResponse a;
      auto n = e().objects.RearrangeChildObject(q, &a);
      *r = a.result();
      return n;
    };
  };
  // With four tracks, a new one may start at 4 at most, so 5 is refused, and adding five would
  // make nine where eight is the limit. Deleting two from 3 would reach past the last track, and
  // deleting all four would leave none. A rearrangement must name each of 0 to 3 exactly once.
  const Edit edits[] = {
      {"create past the end", create(tracks, 5, 1)},
      {"create at a negative index", create(tracks, -1, 1)},
      {"create none", create(tracks, 0, 0)},
      {"create beyond eight tracks", create(tracks, 0, 5)},
      {"create below a fixed object", create(Id("|vornalith|Set List|Items"), 0, 1)},
      {"delete past the end", erase(tracks, 3, 2)},
      {"delete at a negative index", erase(tracks, -1, 1)},
      {"delete every track", erase(tracks, 0, 4)},
      {"delete a fixed child", erase(Id("|vornalith|Set List|Items"), 0, 1)},
      {"rearrange too short", rearrange({1, 0})},
      {"rearrange with a repeat", rearrange({0, 0, 1, 2})},
      {"rearrange out of range", rearrange({0, 1, 2, 4})},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    // Starting from OK means an edit that fails to report an error cannot pass by accident.
    pb::QueryResult result = pb::RESULT_OK;
    EXPECT_TRUE(edit.run(&result).empty());
    EXPECT_EQ(result, pb::RESULT_WRONG_PARAMETER);
  }
  // One comparison after the whole table is enough: a change left behind by one of the edits to
  // the child list would show in the digest.
  EXPECT_TRUE(MessageDifferencer::Equals(DigestOf(tracks), before));
  pb::QueryResult result;
  // A parent that does not exist is told apart from a bad range on a parent that does.
  EXPECT_TRUE(create(987654321, 0, 1)(&result).empty());
  EXPECT_EQ(result, pb::RESULT_NO_OBJECT);
}

// Stands in for the database with two callbacks: row 500 is a set list with two entries, and row
// 101 has a name. Other rows are unknown to both.
class ActiveSetListTest : public EnginesTest {
 protected:
  // Static because the constructor calls it to build the base's argument, at which point the base
  // does not exist yet.
  static emulator::InstrumentOptions WithSetLists() {
    emulator::InstrumentOptions options;
    options.load_set_list = [](std::int64_t row) -> std::optional<emulator::ActiveSetList> {
      if (row != 500) return std::nullopt;
      return emulator::ActiveSetList{"Gig", {101, 102}};
    };
    // Row 102 is left without a name on purpose of the test below, which expects its number as
    // text instead.
    options.row_name = [](std::int64_t row) -> std::optional<std::string> {
      if (row == 101) return std::string("Warm Pad");
      return std::nullopt;
    };
    return options;
  }
  ActiveSetListTest() : EnginesTest(WithSetLists()) {}
};

TEST_F(ActiveSetListTest, SelectingASetListLoadsItIntoTheActiveSetListAfterTheSelection) {
  const auto n = Set("|vornalith|Set List Select", Int64(500));
  // Unlike a direct write, which publishes even an unchanged value, loading a set list publishes
  // just the slots whose content differs. The other 62 stay silent.
  ASSERT_EQ(n.size(), 4u);  // the selection, the name, two slots that changed
  EXPECT_EQ(n[0].object_id(), Id("|vornalith|Set List Select"));
  EXPECT_EQ(n[1].object_id(), Id("|vornalith|Set List|Name"));
  EXPECT_EQ(n[1].object_value_changed().value().string_value(), "Gig");
  EXPECT_EQ(n[2].object_id(), Id("|vornalith|Set List|Items|0"));
  // A slot's text is the row's name when there is one; row 102 has none and shows as "102".
  EXPECT_EQ(n[2].object_value_changed().value_as_text(), "Warm Pad");
  EXPECT_EQ(n[3].object_value_changed().value_as_text(), "102");
  EXPECT_EQ(ValueOf("|vornalith|Set List|Items|1").int_64_value(), 102);

  // A set list the database does not hold empties the active set list.
  Set("|vornalith|Set List Select", Int64(9));
  EXPECT_EQ(ValueOf("|vornalith|Set List|Name").string_value(), "");
  // Row 9 makes the loader return nothing, and the slot that held 101 goes back to 0, the value of
  // an empty slot.
  EXPECT_EQ(ValueOf("|vornalith|Set List|Items|0").int_64_value(), 0);
}

// Every object of the tree, depth first from the root.
std::vector<pb::GetDigestResponse> AllDigests(ObjectTreeTest& t, ObjectEngines& e, ObjectId root) {
  // Uses a stack instead of recursion. The last child pushed is visited first, so siblings come
  // out in reverse order, but a parent still precedes its descendants.
  std::vector<pb::GetDigestResponse> all;
  std::vector<ObjectId> pending{root};
  while (!pending.empty()) {
    const ObjectId id = pending.back();
    pending.pop_back();
    pb::GetDigestRequest request;
    request.mutable_object_path()->set_id(id);
    pb::GetDigestResponse digest;
    e.objects.GetDigest(request, &digest);
    // The child ids must be read before the digest is moved into the result.
    for (auto child : digest.child_id()) pending.push_back(child);
    all.push_back(std::move(digest));
  }
  return all;
}

TEST_F(ObjectTreeTest, DigestsCarryMetadataAndDescriptorIdsComeFromTheObjectsIdSpace) {
  const auto all = AllDigests(*this, e(), Id("|"));
  std::set<std::int64_t> objects, descriptors;
  for (const auto& d : all) {
    SCOPED_TRACE(d.full_path());
    // The insertion fails if an id turns up twice, which also shows that no object is reachable
    // through two parents.
    EXPECT_TRUE(objects.insert(d.object_id()).second);
    if (d.has_value()) descriptors.insert(d.value_descriptor_id());
    // Storable objects carry their metadata with a UUID of their own.
    EXPECT_EQ(d.has_object_info(), d.is_storable());
    if (d.is_storable()) {
      // The UUID is held as 16 raw bytes, not as its longer text form.
      EXPECT_EQ(d.object_info().uuid().size(), 16u);
      EXPECT_EQ(d.object_info().name(), d.name());
    }
  }
  // One counter: no descriptor id is an object's, none is 0 or 1, and the
  // descriptors were numbered while the objects were made.
  for (auto id : descriptors) {
    EXPECT_EQ(objects.count(id), 0u) << id;
    EXPECT_GE(id, emulator::kFirstObjectId);
  }
  // Sets are sorted, so these are the lowest and highest ids. The lowest descriptor lies below the
  // highest object and the highest descriptor above the lowest object, so the two kinds do not
  // form separate blocks.
  EXPECT_LT(*descriptors.begin(), *objects.rbegin());
  EXPECT_GT(*descriptors.rbegin(), *objects.begin());

  // One digest per requested path, in request order, repeats included.
  const std::vector<std::string> paths = {"|vornalith|Set List Slot", "|", "|Nope", "|vornalith|Set List Slot",
                                          emulator::TrackProgramPath(2)};
  pb::GetMultipleDigestsRequest request;
  for (const auto& path : paths) request.add_object_path()->set_path(path);
  pb::GetMultipleDigestsResponse response;
  e().objects.GetMultipleDigests(request, &response);
  // The batch as a whole succeeds although "|Nope" names nothing; that failure shows in its own
  // digest, which is compared with a single lookup below.
  EXPECT_EQ(response.result(), pb::RESULT_OK);
  ASSERT_EQ(response.digest_size(), static_cast<int>(paths.size()));
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_TRUE(MessageDifferencer::Equals(response.digest(static_cast<int>(i)), DigestOf(paths[i]))) << paths[i];
  }
}

TEST_F(ObjectTreeTest, ReplacingATrackDeletesTheOldOneThenNamesTheOldAndTheNewId) {
  const ObjectId tracks = Id("|Current Performance|Tracks");
  const auto before = DigestOf(tracks);
  const auto old_track = DigestOf("|Current Performance|Tracks|1");
  // Moves the volume away from its factory value of 100, so that finding 100 after the replacement
  // proves a new object and not a kept one.
  Set("|Current Performance|Tracks|1|Volume", Int(7));

  ObjectId fresh = 0;
  Notifications n;
  ASSERT_EQ(e().tree.ReplaceChild(tracks, 1, &fresh, &n), pb::RESULT_OK);
  // Four children, the track itself and one change on the parent. No renames follow, because the
  // new track takes over the same position and so the same name.
  ASSERT_EQ(n.size(), 4u + 1u + 1u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(n[static_cast<std::size_t>(k)].object_id(), old_track.child_id(k));
  EXPECT_EQ(n[4].object_id(), old_track.object_id());
  EXPECT_TRUE(n[4].has_object_deleted());
  EXPECT_EQ(n[5].object_id(), tracks);
  EXPECT_EQ(n[5].object_child_changed().child_index(), 1);
  EXPECT_EQ(n[5].object_child_changed().new_child_object_id(), fresh);
  EXPECT_EQ(n[5].object_child_changed().old_child_object_id(), old_track.object_id());
  ExpectClientFollows({before.child_id().begin(), before.child_id().end()}, tracks, n, DigestOf(tracks));
  // Same name and place, new objects, factory values.
  EXPECT_EQ(Id("|Current Performance|Tracks|1"), fresh);
  EXPECT_EQ(DigestOf(old_track.object_id()).result(), pb::RESULT_NO_OBJECT);
  EXPECT_EQ(ValueOf("|Current Performance|Tracks|1|Volume").int_value(), 100);

  // Valid positions are 0 to 3, so these are the nearest ones outside on either side.
  for (std::int32_t index : {-1, 4}) {
    Notifications none;
    EXPECT_EQ(e().tree.ReplaceChild(tracks, index, &fresh, &none), pb::RESULT_WRONG_PARAMETER);
    EXPECT_TRUE(none.empty());
  }
  Notifications none;
  // The set list's slots are fixed objects: they can be given new values but not be replaced, just
  // as they cannot be created or deleted.
  EXPECT_EQ(e().tree.ReplaceChild(Id("|vornalith|Set List|Items"), 0, &fresh, &none), pb::RESULT_WRONG_PARAMETER);
}

TEST_F(ObjectTreeTest, MetadataStepsSuggestionsModulationTargetsAndLaneStatus) {
  // Metadata: storable objects only, published as object_info_changed.
  pb::SetObjectInfoRequest info;
  info.mutable_object_path()->set_path("|System Preferences");
  info.mutable_object_info()->set_name("Studio");
  info.mutable_object_info()->set_author("me");
  pb::SetObjectInfoResponse set_info;
  auto n = e().objects.SetObjectInfo(info, &set_info);
  EXPECT_EQ(set_info.result(), pb::RESULT_OK);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_TRUE(MessageDifferencer::Equals(n[0].object_info_changed().info(), info.object_info()));
  // The metadata is replaced as a whole, not merged: the request sets a name and an author but no
  // UUID, and the digest must match it exactly.
  EXPECT_TRUE(MessageDifferencer::Equals(DigestOf("|System Preferences").object_info(), info.object_info()));
  info.mutable_object_path()->set_path("|System Preferences|Audio");
  EXPECT_TRUE(e().objects.SetObjectInfo(info, &set_info).empty());
  EXPECT_EQ(set_info.result(), pb::RESULT_WRONG_PARAMETER);

  // Relative steps, clipped into the range.
  struct Step {
    std::string path;
    std::int32_t steps;
    bool coarse;
    pb::QueryResult result;
    Value after;
  };
  // The rows build on one another. Transpose goes to 3, and 100 more steps are clipped to 12. A
  // coarse step has its own size per object: two of them take Output Level from 100 down by 2 * 7
  // to 86, while one moves Clock Source by 1.
  const Step steps[] = {
      {"|System Preferences|Audio|Transpose", 3, false, pb::RESULT_OK, Int(3)},
      {"|System Preferences|Audio|Transpose", 100, false, pb::RESULT_OK, Int(12)},
      {"|System Preferences|Audio|Output Level", -2, true, pb::RESULT_OK, Int(100 - 2 * 7)},
      {"|System Preferences|MIDI|Clock Source", 1, true, pb::RESULT_OK, Int(1)},
      {"|System Preferences|Audio|Master Tune", 1, true, pb::RESULT_OK, Float(441.0f)},
      {"|Current Performance|Select", 1, false, pb::RESULT_WRONG_PARAMETER, Int64(0)},
      {"|System Preferences|Version|Version", 1, false, pb::RESULT_WRONG_PARAMETER, Text("1.0.3")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.path + " by " + std::to_string(s.steps));
    pb::SetValueByRelativeStepsRequest request;
    request.mutable_object_path()->set_path(s.path);
    request.set_step(s.steps);
    request.set_coarse_change(s.coarse);
    request.set_change_type(pb::OBJECT_CHANGED_INTERNALLY);
    pb::SetValueByRelativeStepsResponse response;
    n = e().objects.SetValueByRelativeSteps(request, &response);
    EXPECT_EQ(response.result(), s.result);
    // Clipping does not suppress the notification: an accepted step publishes one, a refused step
    // none.
    EXPECT_EQ(n.size(), s.result == pb::RESULT_OK ? 1u : 0u);
    EXPECT_TRUE(MessageDifferencer::Equals(ValueOf(s.path), s.after)) << ValueOf(s.path).DebugString();
  }

  // A suggestion is checked and changes nothing.
  pb::SuggestValueRequest suggest;
  suggest.mutable_object_path()->set_path("|System Preferences|Audio|Transpose");
  *suggest.mutable_value() = Int(-4);
  pb::SuggestValueResponse suggested;
  EXPECT_TRUE(e().objects.SuggestValue(suggest, &suggested).empty());
  EXPECT_EQ(suggested.result(), pb::RESULT_OK);
  // Still the 12 that the clipped step left behind, not the suggested -4.
  EXPECT_EQ(ValueOf("|System Preferences|Audio|Transpose").int_value(), 12);
  *suggest.mutable_value() = Float(1.0f);
  // The type check is the same as for a real write: a float is refused for an integer object.
  e().objects.SuggestValue(suggest, &suggested);
  EXPECT_EQ(suggested.result(), pb::RESULT_WRONG_PARAMETER);

  // The track volumes are what can be modulated, in track order.
  pb::CollectModulationTargetsRequest targets;
  targets.mutable_object_path()->set_path("|Current Performance");
  pb::CollectModulationTargetsResponse collected;
  e().objects.CollectModulationTargets(targets, &collected);
  EXPECT_EQ(collected.result(), pb::RESULT_OK);
  ASSERT_EQ(collected.digest_size(), 4);
  for (int track = 0; track < 4; ++track) {
    EXPECT_TRUE(MessageDifferencer::Equals(
        collected.digest(track), DigestOf("|Current Performance|Tracks|" + std::to_string(track) + "|Volume")));
  }
  // A subtree without modulation targets is a valid question with an empty answer, not an error.
  targets.mutable_object_path()->set_path("|System Preferences");
  pb::CollectModulationTargetsResponse nothing;
  e().objects.CollectModulationTargets(targets, &nothing);
  EXPECT_EQ(nothing.result(), pb::RESULT_OK);
  EXPECT_EQ(nothing.digest_size(), 0);

  // Each track is a patch with six value lanes, a master and a timing lane.
  pb::GetPatchWaveSequenceLaneStatusRequest lanes;
  lanes.mutable_patch_path()->set_path("|Current Performance|Tracks|2");
  pb::GetPatchWaveSequenceLaneStatusResponse status;
  e().objects.GetPatchWaveSequenceLaneStatus(lanes, &status);
  EXPECT_EQ(status.result(), pb::RESULT_OK);
  ASSERT_EQ(status.value_lane_status_size(), 6);
  EXPECT_EQ(status.value_lane_status(0).num_steps(), 16);
  // The end step is an inclusive index counted from 0, so it is one less than the number of steps;
  // 16 steps end at 15.
  EXPECT_EQ(status.value_lane_status(5).end_step(), status.value_lane_status(5).num_steps() - 1);
  EXPECT_EQ(status.master_lane_status().num_steps(), 16);
  EXPECT_EQ(status.timing_lane_status().loop_end_step(), 15);
  // The performance exists but is not a patch itself, so the request is refused and no lanes are
  // filled in.
  lanes.mutable_patch_path()->set_path("|Current Performance");
  pb::GetPatchWaveSequenceLaneStatusResponse none;
  e().objects.GetPatchWaveSequenceLaneStatus(lanes, &none);
  EXPECT_EQ(none.result(), pb::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(none.value_lane_status_size(), 0);
}

}  // namespace
}  // namespace emulator_test
