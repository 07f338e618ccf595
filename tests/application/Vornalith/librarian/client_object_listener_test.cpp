// The client object listener on objects of the emulator: one registration
// and one reference whatever SetObject is given, and letting go by itself
// when the instrument deletes the object.
#include <atomic>

#include <gtest/gtest.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "librarian/ClientObjectListener.h"
#include "support/remote_object_fixture.h"

namespace {

using Oskavel::ObjectRef;

class CountingListener : public Oskavel::ClientObjectListener {
 public:
  using ClientObjectListener::ClientObjectListener;
  void ObjectValueChanged(Oskavel::Object*) override { ++changes; }
  std::atomic<int> changes{0};
};

class ClientObjectListenerTest : public clienttest::RemoteObjectTest {
 protected:
  // Plays another performance on the panel and waits until its
  // notifications have been delivered.
  void ChangeCurrentPerformance(int n) {
    if (performances_.Count() == 0) {
      ASSERT_TRUE(client_->sound_library()->GetIdsMatchingDataTypes({UldaProtocolMessage::SoundDatabase::DATA_TYPE_PERFORMANCE}, &performances_));
      ASSERT_GE(performances_.Count(), 6);
    }
    ASSERT_EQ(emulator_->SelectPerformanceOnPanel(performances_.GetValueAtIndex(n)), UldaProtocolMessage::RESULT_OK);
    Sync();
  }
  Oskavel::SoundLibraryBase::RowIdSet performances_;
};

TEST_F(ClientObjectListenerTest, HoldsOneReferenceAndOneRegistrationWhateverItIsGiven) {
  ObjectRef select = Get("|Current Performance|Select");
  ASSERT_TRUE(select);
  const int base = select->GetRefCount();
  {
    CountingListener listener(select);
    EXPECT_EQ(select->GetRefCount(), base + 1);
    listener.SetObject(select);  // the same object: nothing changes
    EXPECT_EQ(select->GetRefCount(), base + 1);
    ChangeCurrentPerformance(3);
    EXPECT_EQ(listener.changes.load(), 1);  // heard once, not twice

    listener.SetObject(nullptr);
    EXPECT_EQ(select->GetRefCount(), base);
    EXPECT_FALSE(listener.GetObject());
    listener.SetObject(nullptr);  // idle: nothing to do
    ChangeCurrentPerformance(4);
    EXPECT_EQ(listener.changes.load(), 1);

    // Pointed at another object and back.
    ObjectRef slot = Get("|vornalith|Set List Slot");
    ASSERT_TRUE(slot);
    listener.SetObject(slot);
    listener.SetObject(select);
    EXPECT_EQ(select->GetRefCount(), base + 1);
    ChangeCurrentPerformance(5);
    EXPECT_EQ(listener.changes.load(), 2);
  }
  // Destroyed while watching: unregistered, its reference released.
  EXPECT_EQ(select->GetRefCount(), base);
  ChangeCurrentPerformance(3);
}

TEST_F(ClientObjectListenerTest, LetsGoOfAnObjectTheInstrumentDeletesAndCanWatchAgain) {
  ObjectRef track = Get("|Current Performance|Tracks|0");
  ASSERT_TRUE(track);
  CountingListener listener;
  listener.SetObject(track);
  track.reset();
  ASSERT_EQ(emulator_->InitTrackOnPanel(0), UldaProtocolMessage::RESULT_OK);
  Sync();
  EXPECT_FALSE(listener.GetObject());

  ObjectRef select = Get("|Current Performance|Select");
  const int base = select->GetRefCount();
  listener.SetObject(select);
  EXPECT_EQ(select->GetRefCount(), base + 1);
  ChangeCurrentPerformance(4);
  EXPECT_EQ(listener.changes.load(), 1);
}

}  // namespace
