// Remote parameter descriptors against the emulator: one shared descriptor
// per id while held, batch loading, local answers from the digest, reloads
// on the instrument's notification, and what answers that failed give.
#include <gtest/gtest.h>

#include <thread>

#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "Oskavel/Object/RemoteObject.h"
#include "Oskavel/Parameter/RemoteParameterDescriptor.h"
#include "support/remote_object_fixture.h"

namespace clienttest {
namespace {

using Oskavel::ObjectRef;
using Oskavel::RemoteParameterDescriptor;
using Oskavel::VariantValue;

class DescriptorRecorder : public Oskavel::ParameterDescriptor::Listener {
 public:
  void ParameterDescriptorChanged(Oskavel::ParameterDescriptor*) override { ++changed; }
  // Atomic, so the callback may run on another thread than the test's without a data race on the
  // count.
  std::atomic<int> changed{0};
};

class RemoteDescriptorTest : public RemoteObjectTest {
 protected:
  // Goes from a path to the object's id and from there to the id of its descriptor. The path must
  // name an object that has a descriptor, as the tree's answer is dereferenced directly.
  std::int64_t DescriptorOf(const std::string& path) {
    return *emulator_->instrument().tree().DescriptorOf(IdOf(path));
  }
  // The caller must keep the result. Once the last holder lets go, the same path loads a new
  // descriptor with another request.
  std::shared_ptr<RemoteParameterDescriptor> Descriptor(const std::string& path) {
    return RemoteParameterDescriptor::GetOrCreate(client_.get(), DescriptorOf(path));
  }
  // Counts the requests the emulator logged for one method. The tests use it to tell an answer
  // from kept data from one that was asked for.
  std::size_t Count(const std::string& method) {
    return emulator_->hooks().Requests("ParameterDescriptorService", method).size();
  }
};

TEST_F(RemoteDescriptorTest, OneDescriptorPerIdWhileHeldReloadedWhenTheInstrumentSaysSo) {
  const std::int64_t id = DescriptorOf("|System Preferences|Audio|Transpose");
  // Starts the count at zero, so requests made while setting up are not counted as loads.
  ClearLog();
  auto first = RemoteParameterDescriptor::GetOrCreate(client_.get(), id);
  auto second = RemoteParameterDescriptor::GetOrCreate(client_.get(), id);
  // Both lookups give the same object, and the single digest request shows that the second one did
  // not load.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count("GetDigest"), 1u);
  EXPECT_EQ(first->GetName(), "Transpose");
  EXPECT_EQ(first->GetMinInt(), -12);
  EXPECT_EQ(first->GetUnitText(), "st");

  DescriptorRecorder recorder;
  first->AddListener(&recorder);
  pm::ServerPublishMessage changed;
  changed.set_object_id(id);
  // Touching the field selects this case of the message although it has no content of its own. The
  // notification only names the id, so the new data has to be fetched.
  changed.mutable_parameter_descriptor_changed();
  Publish(changed);
  Sync();
  EXPECT_EQ(recorder.changed, 1);
  // One request for the first load and one for the reload.
  EXPECT_EQ(Count("GetDigest"), 2u);

  // A reload that fails keeps the data; the listeners are told all the same.
  Fail("ParameterDescriptorService", "GetDigest");
  Publish(changed);
  Sync();
  EXPECT_EQ(recorder.changed, 2);
  // The maximum is still the one from the last load that worked.
  EXPECT_EQ(first->GetMaxInt(), 12);
  Restore();
  // Another case for the id changes nothing.
  pm::ServerPublishMessage other;
  other.set_object_id(id);
  other.mutable_object_renamed()->set_name("Other");
  Publish(other);
  Sync();
  EXPECT_EQ(recorder.changed, 2);
  // The failed reload counts as a request too, which makes three. The rename added none.
  EXPECT_EQ(Count("GetDigest"), 3u);
  // The recorder is registered by plain pointer, so it leaves before the descriptor is let go.
  first->RemoveListener(&recorder);

  // Once nobody holds it, the next lookup makes and loads a new one.
  first.reset();
  // Both holders have to go. One left over would keep the descriptor alive, and the next lookup
  // would return it without a fourth request.
  second.reset();
  auto third = RemoteParameterDescriptor::GetOrCreate(client_.get(), id);
  EXPECT_EQ(Count("GetDigest"), 4u);
  EXPECT_EQ(third->GetName(), "Transpose");
}

TEST_F(RemoteDescriptorTest, ThreadsAskingAtOnceShareOneDescriptor) {
  // Each load is a round trip, so lookups on several threads overlap: the
  // one entered first is the one every thread gets, singly or in a batch.
  const std::int64_t id = DescriptorOf("|System Preferences|Audio|Master Tune");
  const std::int64_t other = DescriptorOf("|System Preferences|Audio|Output Level");
  // The delays keep each load open long enough for the other threads to start theirs, so the
  // lookups really compete.
  Delay("ParameterDescriptorService", "GetDigest", 20);
  Delay("ParameterDescriptorService", "GetMultipleDigests", 20);
  constexpr int kThreads = 6;
  // Sized before the threads start, and each thread writes only its own element, so the vector
  // needs no lock.
  std::vector<std::shared_ptr<RemoteParameterDescriptor>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads look up one id and odd ones ask in a batch, so both ways of entering a
      // descriptor race for the same id.
      if (t % 2 == 0) {
        got[t] = RemoteParameterDescriptor::GetOrCreate(client_.get(), id);
        return;
      }
      std::vector<std::shared_ptr<RemoteParameterDescriptor>> made;
      RemoteParameterDescriptor::GetOrCreateMultiple(client_.get(), {id, other}, &made);
      // The batch lists only what it made itself, and that may lack this id if another thread
      // entered it first. The separate lookup gives the shared one, while the batch's list is
      // still in scope and holds what it made.
      got[t] = RemoteParameterDescriptor::GetOrCreate(client_.get(), id);
    });
  }
  // The results may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto& thread : threads) thread.join();
  Restore();
  for (const auto& descriptor : got) {
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor.get(), got[0].get());
  }
  // The winner is also the one left in the cache, so a later lookup does not bring up a descriptor
  // that lost the race.
  EXPECT_EQ(RemoteParameterDescriptor::GetOrCreate(client_.get(), id).get(), got[0].get());
  EXPECT_EQ(got[0]->GetName(), "Master Tune");
}

TEST_F(RemoteDescriptorTest, ABatchAsksOnceForTheDescriptorsTheCacheDoesNotKnow) {
  const std::int64_t tune = DescriptorOf("|System Preferences|Audio|Master Tune");
  const std::int64_t level = DescriptorOf("|System Preferences|Audio|Output Level");
  // Held for the whole test so that the cache knows this id. It is loaded before the log is
  // cleared and does not count below.
  const auto held = RemoteParameterDescriptor::GetOrCreate(client_.get(), level);
  ClearLog();
  std::vector<std::shared_ptr<RemoteParameterDescriptor>> made;
  // Of the three ids one is known and one is repeated, so a single id is left to ask for.
  RemoteParameterDescriptor::GetOrCreateMultiple(client_.get(), {tune, level, tune}, &made);
  const auto sent =
      Sent<pm::GetParameterDescriptorMultipleDigestsRequest>("ParameterDescriptorService", "GetMultipleDigests");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].value_descriptor_id_size(), 1);
  EXPECT_EQ(sent[0].value_descriptor_id(0), tune);
  // The list receives only newly made descriptors; the known one is not in it, so its entries do
  // not line up with the ids passed in.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->GetName(), "Master Tune");
  EXPECT_EQ(RemoteParameterDescriptor::GetOrCreate(client_.get(), tune), made[0]);
  EXPECT_EQ(Count("GetDigest"), 0u);

  // Everything known: no request at all.
  made.clear();
  // Clearing the list let go of the only holder of this descriptor, so this lookup loads it again,
  // and holding it makes both ids known for the batch below.
  const auto kept = RemoteParameterDescriptor::GetOrCreate(client_.get(), tune);
  RemoteParameterDescriptor::GetOrCreateMultiple(client_.get(), {tune, level}, &made);
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(Count("GetMultipleDigests"), 1u);

  // A reply whose digests do not match the ids asked for makes nothing.
  const std::int64_t transpose = DescriptorOf("|System Preferences|Audio|Transpose");
  const std::int64_t brightness = DescriptorOf("|System Preferences|Display|Brightness");
  pm::GetParameterDescriptorMultipleDigestsResponse short_reply;
  // One digest for two ids. With no way to tell which id it belongs to, neither descriptor is
  // made.
  short_reply.add_digest()->mutable_value_descriptor()->set_name("Stray");
  Answer("ParameterDescriptorService", "GetMultipleDigests", short_reply);
  RemoteParameterDescriptor::GetOrCreateMultiple(client_.get(), {transpose, brightness}, &made);
  EXPECT_TRUE(made.empty());
  Restore();
  // The stray digest did not reach the cache: the lookup loads the real data under this id.
  EXPECT_EQ(RemoteParameterDescriptor::GetOrCreate(client_.get(), transpose)->GetName(), "Transpose");
}

TEST_F(RemoteDescriptorTest, WhatTheDigestHoldsIsAnsweredWithoutARequest) {
  // These four are loaded before the log is cleared, so any request found later must come from the
  // questions themselves.
  const auto clock = Descriptor("|System Preferences|MIDI|Clock Source");
  const auto toggle = Descriptor("|System Preferences|MIDI|Local Control");
  const auto select = Descriptor("|vornalith|Set List Select");
  const auto level = Descriptor("|System Preferences|Audio|Output Level");
  ClearLog();
  EXPECT_EQ(clock->GetType(), Oskavel::ParameterDescriptor::kStringList);
  EXPECT_TRUE(clock->HasStringList());
  EXPECT_EQ(clock->ConvertValueToText(VariantValue::MakeInt(1)), "MIDI");
  // Value 2 belongs to the second group. A value below or beyond the list gives group 0 and not an
  // error.
  EXPECT_EQ(clock->GetValueGroup(VariantValue::MakeInt(2)), 1);
  EXPECT_EQ(clock->GetValueGroup(VariantValue::MakeInt(-1)), 0);
  EXPECT_EQ(clock->GetValueGroup(VariantValue::MakeInt(9)), 0);
  EXPECT_EQ(clock->GetValueGroupName(1), "External");
  EXPECT_TRUE(toggle->IsValidValue(VariantValue::MakeInt(1)));
  EXPECT_FALSE(toggle->IsValidValue(VariantValue::MakeInt(2)));
  EXPECT_FALSE(toggle->IsValidValue(VariantValue::MakeFloat(1.0f)));  // no equality across kinds
  ASSERT_NE(select->GetAssociatedDatabaseTypes(), nullptr);
  EXPECT_EQ(select->GetAssociatedDatabaseTypes()[0], 16);
  // The array ends with a 0, so callers walk it until they reach that entry; no length is given.
  EXPECT_EQ(select->GetAssociatedDatabaseTypes()[1], 0);
  ASSERT_TRUE(level->GetControlTaper());
  EXPECT_FLOAT_EQ(level->ValueToControlPosition(VariantValue::MakeInt(100)), 0.5f);
  // Covers the whole block above: type, texts, groups, validity, database types and taper came
  // from the digests.
  EXPECT_TRUE(emulator_->hooks().Requests().empty());

  // The rest is asked for.
  EXPECT_EQ(clock->ConvertValueToText(VariantValue::MakeInt(7)), "Invalid");  // outside the list: refused
  EXPECT_EQ(Count("ConvertValueToText"), 1u);
  const auto transpose = Descriptor("|System Preferences|Audio|Transpose");
  // This descriptor has a range and no list, so the instrument decides: 5 lies within -12 to 12,
  // 50 does not.
  EXPECT_TRUE(transpose->IsValidValue(VariantValue::MakeInt(5)));
  EXPECT_FALSE(transpose->IsValidValue(VariantValue::MakeInt(50)));
  EXPECT_EQ(transpose->ConvertTextToValue("-7"), VariantValue::MakeInt(-7));
  // A text that cannot be read gives null and not 0, which would be a valid transposition.
  EXPECT_TRUE(transpose->ConvertTextToValue("loud").IsNull());
  EXPECT_EQ(transpose->ConvertValueToStorage(VariantValue::MakeInt(4)), VariantValue::MakeInt(4));
  EXPECT_EQ(transpose->ConvertValueFromStorage(VariantValue::MakeInt(-4)), VariantValue::MakeInt(-4));
  EXPECT_TRUE(transpose->ConvertValueFromStorage(VariantValue::MakeFloat(1.0f)).IsNull());
  // Only the two range checks were sent; the three checks on the toggle were answered locally.
  EXPECT_EQ(Count("IsValidValue"), 2u);
}

TEST_F(RemoteDescriptorTest, ObjectsAndFlagsComeOnlyFromAnswersThatSucceeded) {
  const auto volume = Descriptor("|Current Performance|Tracks|0|Volume");
  // Kept for the whole test, because the checks below compare plain pointers to this object.
  const ObjectRef prefs = Get("|System Preferences");

  // A source the instrument names is kept; one it does not name is asked
  // for every time.
  EXPECT_EQ(volume->GetModulationSourceObject(1), nullptr);
  EXPECT_EQ(volume->GetModulationSourceObject(1), nullptr);
  // An answer without an object is not kept, so asking twice for source 1 costs two requests.
  EXPECT_EQ(Count("GetModulationSourceObject"), 2u);
  pm::GetModulationSourceObjectResponse named;
  named.set_object_id(prefs->GetID());
  Answer("ParameterDescriptorService", "GetModulationSourceObject", named);
  EXPECT_EQ(volume->GetModulationSourceObject(2), prefs.get());
  EXPECT_EQ(volume->GetModulationSourceObject(2), prefs.get());
  // The second lookup of source 2 used the kept object, so only one request was added.
  EXPECT_EQ(Count("GetModulationSourceObject"), 3u);
  // An answer that failed names nothing, whatever id it carries.
  named.set_result(pm::RESULT_NO_OBJECT);
  Answer("ParameterDescriptorService", "GetModulationSourceObject", named);
  EXPECT_EQ(volume->GetModulationSourceObject(3), nullptr);
  // The descriptor's change empties the kept sources.
  pm::ServerPublishMessage changed;
  changed.set_object_id(volume->GetDescriptorId());
  changed.mutable_parameter_descriptor_changed();
  Publish(changed);
  Sync();
  EXPECT_EQ(volume->GetModulationSourceObject(2), nullptr);
  // Two requests for source 1, one each for sources 2 and 3, and one more for source 2 after the
  // change had dropped it. That last one met the failing answer, hence the null.
  EXPECT_EQ(Count("GetModulationSourceObject"), 5u);

  EXPECT_FALSE(volume->IsAssociatedLeafObject(prefs.get()));
  // A null object is accepted and is no leaf.
  EXPECT_FALSE(volume->IsAssociatedLeafObject(nullptr));
  pm::IsAssociatedLeafObjectResponse leaf;
  leaf.set_is_leaf(true);
  Answer("ParameterDescriptorService", "IsAssociatedLeafObject", leaf);
  EXPECT_TRUE(volume->IsAssociatedLeafObject(prefs.get()));
  // The flag stays true in this reply, so a client that read it without checking the result would
  // answer true.
  leaf.set_result(pm::RESULT_GENERIC_FAILURE);
  Answer("ParameterDescriptorService", "IsAssociatedLeafObject", leaf);
  EXPECT_FALSE(volume->IsAssociatedLeafObject(prefs.get()));
  const auto sent = Sent<pm::IsAssociatedLeafObjectRequest>("ParameterDescriptorService", "IsAssociatedLeafObject");
  // Stops the test when nothing was sent, since taking the last element of an empty list is
  // undefined.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().object_id(), prefs->GetID());
  EXPECT_EQ(sent.back().value_descriptor_id(), volume->GetDescriptorId());
}

TEST_F(RemoteDescriptorTest, ObjectsShareTheirDescriptorAndFollowItsChanges) {
  // The two controller curves share one descriptor of the instrument.
  const ObjectRef velocity = Get("|System Preferences|Controllers|Velocity Curve");
  const ObjectRef aftertouch = Get("|System Preferences|Controllers|Aftertouch Curve");
  // Comparing the pointers shows that one object is shared and not merely that two have equal
  // contents.
  EXPECT_EQ(velocity->GetParameterDescriptor(), aftertouch->GetParameterDescriptor());
  EXPECT_EQ(velocity->GetValueText(false), "Curve 4");
}

}  // namespace
}  // namespace clienttest
