// The library's notifications (300-306) as the instrument publishes them
// under id 1: what the collection map becomes and what the listeners hear.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Oskavel/Thread/PlatformThread.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "client/SoundLibrary/library_fixture.h"

namespace librarytest {
namespace {

using Base = Oskavel::SoundLibraryBase;

// Ranges print as begin-end with the end exclusive, so rows 5, 6 and 7 read "5-8". An empty set
// gives an empty string, which leaves the event names in the tests with a trailing space.
std::string Text(const RowIdSet& set) {
  std::string out;
  set.ForEachRange([&](std::int64_t b, std::int64_t e) {
    out += (out.empty() ? "" : " ") + std::to_string(b) + "-" + std::to_string(e);
  });
  return out;
}

// Entries come out in UUID order, not in the order of the message, so an expected map put through
// the same function compares equal.
std::string Text(const Base::UuidNameMap& map) {
  std::string out;
  for (const auto& [uuid, name] : map) out += (out.empty() ? "" : " ") + uuid.toString() + "=" + name;
  return out;
}

// Writes down every call, with the thread it came on.
class LibraryRecorder : public Base::Listener {
 public:
  void CollectionsAdded(Base*, const Base::UuidNameMap& c) override { Note("collections+ " + Text(c)); }
  void CollectionsRemoved(Base*, const Base::UuidNameMap& c) override { Note("collections- " + Text(c)); }
  void SoundsAdded(Base*, const RowIdSet& ids) override { Note("added " + Text(ids)); }
  void SoundsRemoved(Base*, const RowIdSet& ids) override { Note("removed " + Text(ids)); }
  void SoundsChanged(Base*, const RowIdSet& ids) override { Note("changed " + Text(ids)); }
  void CollectionPreloadChanged(Base*, const Poco::UUID& c, bool preload) override {
    Note("preload " + c.toString() + (preload ? " on" : " off"));
  }
  // Noting comes before removing, so the event is kept. With the flag set, the listener list
  // changes while the library is still going through its deletion calls.
  void SoundLibraryDeleted(Base* library) override {
    Note("deleted");
    if (remove_self_when_deleted) library->RemoveListener(this);
  }

  // Copying out and emptying happen under one lock, so an event is handed over once and none is
  // lost between the two steps.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto out = std::move(events_);
    // A moved-from vector has no guaranteed content, hence the explicit clear.
    events_.clear();
    return out;
  }
  // Read without the mutex, which is why the field is atomic.
  std::uint32_t last_thread() const { return last_thread_; }
  bool remove_self_when_deleted = false;

 private:
  // Runs on the thread that delivers the notification, while the test thread may be in Take();
  // both go through mutex_.
  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    last_thread_ = platform::CurrentThreadId();
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::atomic<std::uint32_t> last_thread_{0};
};

// Sets the target id but no body. Each test picks the notification by touching one of the mutable_
// bodies.
pm::ServerPublishMessage UnderLibraryId() {
  pm::ServerPublishMessage message;
  message.set_object_id(Oskavel::ServerNotificationObjectId);
  return message;
}

// Both collections have to be known to the client from the start: the tests below rename, remove
// and flag them.
const Poco::UUID kFactory("556c6461-0000-0000-0010-000000000001");
const Poco::UUID kExpansion("556c6461-0100-0000-0010-000000000002");

class LibraryNotificationsTest : public LibraryTest {
 protected:
  // The base connects first, since Library() is used right after. Events from before this point
  // are not in the recorder.
  void SetUp() override {
    LibraryTest::SetUp();
    Library()->AddListener(&recorder_);
  }
  // A test may have disconnected already, so the library is checked first. Otherwise the recorder
  // leaves before the base tears the connection down.
  void TearDown() override {
    if (auto library = Library()) library->RemoveListener(&recorder_);
    LibraryTest::TearDown();
  }

  // Publishes the messages and waits until the client has handled them.
  std::vector<std::string> Deliver(const std::vector<pm::ServerPublishMessage>& messages) {
    // With an empty list nothing is published, and the call just waits and collects what is
    // already on its way.
    for (const auto& message : messages) Publish(message);
    EXPECT_TRUE(client_->Checkpoint(3000));
    return recorder_.Take();
  }

  LibraryRecorder recorder_;
};

TEST_F(LibraryNotificationsTest, SoundNotificationsReachTheListenersAsSets) {
  auto added = UnderLibraryId();
  // id_range is a flat list of begin and end values: 5, 8 stands for rows 5, 6 and 7.
  for (auto v : {5, 8}) added.mutable_sound_library_sound_added()->add_id_range(v);
  auto removed = UnderLibraryId();
  // An empty range still leads to a call, with an empty set.
  for (auto v : {5, 5}) removed.mutable_sound_library_sound_removed()->add_id_range(v);
  auto changed = UnderLibraryId();
  // 10-12 and 11-20 overlap and merge into 10-20; the fifth value, 30, has no end to pair with and
  // is dropped.
  for (auto v : {10, 12, 11, 20, 30}) changed.mutable_sound_library_sound_changed()->add_id_range(v);
  EXPECT_EQ(Deliver({added, removed, changed}), (std::vector<std::string>{"added 5-8", "removed ", "changed 10-20"}));
  EXPECT_EQ(recorder_.last_thread(), client_->GetThreadId()) << "not on the \"Client\" thread";

  // What the library leaves to others: view updates and other cases.
  auto view = UnderLibraryId();
  // Touching the body is enough to select it, even with no field set.
  view.mutable_sound_database_view_updated();
  auto value = UnderLibraryId();
  value.mutable_object_value_changed()->set_value_as_text("x");
  EXPECT_TRUE(Deliver({view, value}).empty());
}

// Here nothing is published by hand: an import through the client makes the emulator send the
// notification itself.
TEST_F(LibraryNotificationsTest, AnEditOnTheInstrumentIsHeard) {
  auto lib = Library();
  std::string buffer;
  const auto performances = RowsOfType(sdb::DATA_TYPE_PERFORMANCE);
  ASSERT_TRUE(lib->ExportToBuffer(performances.front(), &buffer));
  RemoteSoundLibrary::ImportOptions fresh;
  // The buffer comes from a sound that is still stored. The import is expected to make a row of
  // its own, heard as one added event and nothing else.
  fresh.makeUnique = true;
  RemoteSoundLibrary::ImportResult result;
  ASSERT_TRUE(lib->ImportFromBuffer(buffer, fresh, &result));
  const auto row = result.importedRecords.at(0).rowId;
  ASSERT_TRUE(client_->Checkpoint(3000));
  // One new row is the half-open range from row to row + 1.
  EXPECT_EQ(recorder_.Take(),
            (std::vector<std::string>{"added " + std::to_string(row) + "-" + std::to_string(row + 1)}));
}

TEST_F(LibraryNotificationsTest, CollectionsAddedKeepKnownEntriesAndSkipBadUuids) {
  const Poco::UUID fresh("0e1f2a3b-4c01-4d5e-8f90-123456789abc");  // byte 4 is 0x4c
  std::string qen_bytes;
  Oskavel::UuidToBytes(Poco::UUID("0e1f2a3b-0100-4d5e-8f90-123456789abc"), &qen_bytes);
  // Byte 4 is 0x01 here, the value that gives the vendor "Qen" further down.
  const Poco::UUID qen("0e1f2a3b-0100-4d5e-8f90-123456789abc");
  const auto before = Library()->GetCollections();
  // The rename case below needs a collection that is already in the map.
  ASSERT_TRUE(before.count(kFactory));

  // Two names, one UUID: dropped whole.
  auto uneven = UnderLibraryId();
  uneven.mutable_sound_library_collection_added()->add_name("A");
  uneven.mutable_sound_library_collection_added()->add_name("B");
  uneven.mutable_sound_library_collection_added()->add_uuid(fresh.toString());
  EXPECT_TRUE(Deliver({uneven}).empty());
  EXPECT_EQ(Library()->GetCollections().size(), before.size());

  auto added = UnderLibraryId();
  auto* body = added.mutable_sound_library_collection_added();
  body->add_name("Fresh");
  body->add_uuid(fresh.toString());
  body->add_name("Broken");
  // Names and UUIDs pair up by position. A UUID that does not parse costs only its own entry, and
  // the later pairs stay aligned.
  body->add_uuid("not-a-uuid");
  body->add_name("Renamed Factory");
  body->add_uuid(kFactory.toString());
  body->add_name("Qen Without Hyphens");
  std::string plain = qen.toString();
  // Leaves the 32 hex digits alone, a spelling the library has to accept too.
  plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
  body->add_uuid(plain);
  const auto events = Deliver({added});
  // The known entry is listed under the message's name but stays as it was.
  std::map<Poco::UUID, std::string> expected = {
      {fresh, "Fresh"}, {kFactory, "Renamed Factory"}, {qen, "Qen Without Hyphens"}};
  EXPECT_EQ(events, (std::vector<std::string>{"collections+ " + Text(expected)}));
  auto after = Library()->GetCollections();
  // Four entries were sent, but only Fresh and Qen are new: Broken is skipped and the factory was
  // there before.
  EXPECT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(after[kFactory].name, before.at(kFactory).name);
  EXPECT_EQ(after[kFactory].preload, before.at(kFactory).preload);
  EXPECT_EQ(after[fresh].name, "Fresh");
  // The message carries just name and UUID. The vendor follows from byte 4 of the UUID, while size
  // and preload start at zero and off.
  EXPECT_EQ(after[fresh].vendorName, "Unknown");
  EXPECT_EQ(after[fresh].storageSizeBytes, 0u);
  EXPECT_FALSE(after[fresh].preload);
  EXPECT_EQ(after[qen].vendorName, "Qen");

  // A list of nothing is still told.
  auto empty = UnderLibraryId();
  empty.mutable_sound_library_collection_added();
  EXPECT_EQ(Deliver({empty}), (std::vector<std::string>{"collections+ "}));
  // Malformed entries must not cost the connection.
  EXPECT_TRUE(client_->IsConnected());
}

TEST_F(LibraryNotificationsTest, CollectionsRemovedListEvenUnknownOnes) {
  const Poco::UUID unknown("0e1f2a3b-4c01-4d5e-8f90-123456789abc");
  auto removed = UnderLibraryId();
  auto* body = removed.mutable_sound_library_collection_removed();
  body->add_name("Expansion");
  body->add_uuid(kExpansion.toString());
  body->add_name("Never Seen");
  body->add_uuid(unknown.toString());
  body->add_name("Garbage");
  // Does not parse as a UUID, so it is missing from the event, while the well-formed but unknown
  // one is listed.
  body->add_uuid("{}");
  EXPECT_EQ(Deliver({removed}),
            (std::vector<std::string>{"collections- " + Text({{kExpansion, "Expansion"}, {unknown, "Never Seen"}})}));
  EXPECT_FALSE(Library()->GetCollections().count(kExpansion));
  EXPECT_TRUE(Library()->GetCollections().count(kFactory));

  auto uneven = UnderLibraryId();
  // One UUID without a name: the counts differ, so the message is dropped and the factory stays in
  // the map.
  uneven.mutable_sound_library_collection_removed()->add_uuid(kFactory.toString());
  EXPECT_TRUE(Deliver({uneven}).empty());
  EXPECT_TRUE(Library()->GetCollections().count(kFactory));
}

TEST_F(LibraryNotificationsTest, PreloadChangesOnlyAKnownCollectionsFlag) {
  Base::CollectionInfo factory;
  ASSERT_TRUE(Library()->GetCollection(kFactory, &factory));
  // resize() cuts the 16 bytes or pads them with 'x', which yields UUID fields of 15 or 17 bytes.
  auto preload = [](const Poco::UUID& uuid, bool on, std::size_t length = 16) {
    auto message = UnderLibraryId();
    std::string bytes;
    Oskavel::UuidToBytes(uuid, &bytes);
    bytes.resize(length, 'x');
    message.mutable_sound_library_collection_preload_changed()->set_uuid(bytes);
    message.mutable_sound_library_collection_preload_changed()->set_preload(on);
    return message;
  };
  const Poco::UUID unknown("0e1f2a3b-4c01-4d5e-8f90-123456789abc");
  // Four messages without effect: the flag as it already is, an unknown collection, and two wrong
  // lengths. The last two ask for a real change, so only their length can be the reason they are
  // ignored.
  EXPECT_TRUE(Deliver({preload(kFactory, factory.preload), preload(unknown, true),
                       preload(kFactory, !factory.preload, 17), preload(kFactory, !factory.preload, 15)})
                  .empty());
  EXPECT_EQ(Deliver({preload(kFactory, !factory.preload)}),
            (std::vector<std::string>{"preload " + kFactory.toString() + (factory.preload ? " off" : " on")}));
  Base::CollectionInfo now;
  ASSERT_TRUE(Library()->GetCollection(kFactory, &now));
  EXPECT_EQ(now.preload, !factory.preload);
  // A change on the instrument arrives the same way.
  Base::CollectionInfo expansion;
  ASSERT_TRUE(Library()->GetCollection(kExpansion, &expansion));
  ASSERT_TRUE(Library()->SetCollectionPreload(kExpansion, !expansion.preload));
  // Nothing to publish; the instrument's own notification of the change is awaited.
  EXPECT_EQ(Deliver({}),
            (std::vector<std::string>{"preload " + kExpansion.toString() + (expansion.preload ? " off" : " on")}));
  ASSERT_TRUE(Library()->GetCollection(kExpansion, &now));
  EXPECT_EQ(now.preload, !expansion.preload);
}

TEST_F(LibraryNotificationsTest, TheLastHolderDeletesTheLibraryAndItsListenersHearIt) {
  auto library = Library();
  // The recorder drops out during its own call, and the second listener, added after it, must
  // still be told.
  recorder_.remove_self_when_deleted = true;
  LibraryRecorder second;
  library->AddListener(&second);
  // The client lets go of the library here, but the local pointer keeps it alive, so no one is
  // told yet.
  client_->Disconnect();
  EXPECT_TRUE(recorder_.Take().empty()) << "told while still held";
  // Deletion happens inside this reset, on this thread, so the events can be taken without a
  // checkpoint.
  library.reset();
  EXPECT_EQ(recorder_.Take(), (std::vector<std::string>{"deleted"}));
  EXPECT_EQ(second.Take(), (std::vector<std::string>{"deleted"}));
}

}  // namespace
}  // namespace librarytest
