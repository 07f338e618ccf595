// The backup and restore workers against the emulator, without a display:
// the backup file's layout record by record, the chunks the instrument is
// asked for, failures and cancels that leave the user's earlier file as it
// was, the walk of a restore's file before the instrument is touched, the
// restore of chosen items, settings and calibration data, and a whole
// library backed up and restored again record for record.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "API/Message/FileSystemMessages.pb.h"
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "client/Client/client_fixture.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"
#include "emulator/FileSystem/CalibrationBlock.h"
#include "librarian/BackupThread.h"
#include "librarian/LibrarianFileTypes.h"
#include "librarian/RestoreThread.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
namespace pm = UldaProtocolMessage;
using State = v::BackupRestoreState;
using namespace std::chrono_literals;

// The panel as the workers see it: every report recorded, the state taken
// at once.
class RecordingOwner : public v::BackupRestoreOwner {
 public:
  // Reports come in from the worker's thread while the test's thread waits or reads, so every
  // method here takes mutex_ before it touches a field.
  void SetProgress(double value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back(value);
  }
  void SetMessageText(const juce::String& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(text.toStdString());
  }
  // A request for the state already held is dropped unless it is forced. The new state is set and
  // recorded under the same lock that WaitEnded checks it under, and notify_all then wakes that
  // wait, so an end state cannot slip by between its check and its sleep.
  void RequestState(State state, bool force) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state == current_ && !force) return;
    current_ = state;
    states_.push_back(state);
    changed_.notify_all();
  }
  State GetCurrentState() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  // Title and message are joined as "title: message", the form the tests compare with, such as
  // "Backup Failed: Error retrieving Programs".
  void ShowFailure(const juce::String& title, const juce::String& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_.push_back(title.toStdString() + ": " + message.toStdString());
  }
  // A restore cut inside an item: its box, with the item it offers again.
  void ShowRestoreCut(const juce::String& title, const juce::String& message, const std::string&,
                      int item) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The item's name in brackets at the end, such as "[Scales]", tells this box from one shown
    // through ShowFailure, so a test that compares the text also checks which of the two calls was
    // made and for which item.
    failures_.push_back(title.toStdString() + ": " + message.toStdString() + " [" + v::BackupItemName(item) + "]");
  }

  // Waits for Canceled, Failed or Succeeded.
  bool WaitEnded(std::chrono::milliseconds timeout = 60s) {
    // The condition is looked at before the first sleep, so an end state reported before this call
    // returns at once. The result is false when the timeout passes first.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return current_ == State::kCanceled || current_ == State::kFailed || current_ == State::kSucceeded;
    });
  }
  std::vector<std::string> Failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The getters hand out copies made under the lock, so a test can go through a list while the
    // worker may still be adding to it.
    return failures_;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<double> Progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Restores start from this value too. What matters is that it is none of the three end states,
  // or WaitEnded would return before the worker has reported anything.
  State current_ = State::kBackingUp;
  std::vector<State> states_;
  std::vector<double> progress_;
  std::vector<std::string> messages_;
  std::vector<std::string> failures_;
};

// The instrument's pop-up and panel lock as the worker asks for them.
class RecordingPanel : public v::InstrumentPanel {
 public:
  // Lock and pop-up calls go into one list as text, so a test can check their order against each
  // other as well as their number.
  void PreventActivity(bool prevent) override { Note(prevent ? "prevent" : "allow"); }
  void ShowPopupMessage(const std::string& text, std::int32_t time_ms) override {
    Note("popup '" + text + "' " + std::to_string(time_ms));
  }
  // Recorded just like the blocking form, and done is called with true before this returns, on the
  // caller's own thread. A worker that waits for the answer therefore has it already.
  void ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms, std::function<void(bool)> done) override {
    ShowPopupMessage(text, time_ms);
    done(true);
  }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// What RecordingOwner had recorded when a run ended. Ended fills it by position, so the order of
// the fields here must match the order of the values there.
struct Outcome {
  State state = State::kIdle;
  std::vector<std::string> failures;
  std::vector<std::string> messages;
  std::vector<double> progress;
};

// A backup file taken apart: its two header records and the records after them.
struct BackupFile {
  // Entry 0 of the payload list stands for the extended header. The seven database items are
  // entries 1 to 7, and entries 8, 9 and 10 are the system preferences, the product object and the
  // calibration data, one record each in a whole backup.
  pm::FileInfo info;
  pm::ExtendedFileInfo extended;
  std::vector<std::string> records;
  // Stays false unless both headers were read and the records end exactly where the bytes do.
  bool ok = false;

  // Both headers must parse before any record is taken. A record that cannot be read in full ends
  // the walk with ok still false and the records before it kept. The header's counts are not held
  // against the records here; the tests do that themselves.
  static BackupFile Read(const std::string& bytes) {
    BackupFile file;
    Oskavel::CodedStreamInput in;
    if (!in.OpenBuffer(bytes) || !Oskavel::ReadFileHeader(&file.info, in) || !in.ReadMessage(&file.extended)) {
      return file;
    }
    std::string record;
    while (in.Remaining() > 0) {
      if (!in.ReadBytes(&record)) return file;
      file.records.push_back(record);
    }
    file.ok = true;
    return file;
  }
  // Puts a file together again from the fields, the reverse of Read. The counts in info are
  // written as they stand and not worked out from records, so a test can change one without the
  // other and get a file whose framing is whole but whose counts are wrong.
  std::string Bytes() const {
    std::string out = "Ulda";
    auto record = [&out](const std::string& bytes) {
      const auto n = static_cast<std::uint32_t>(bytes.size());
      // The length goes before the bytes as four bytes, lowest first: a record of 300 bytes,
      // 0x12C, starts with 2C 01 00 00.
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
      out += bytes;
    };
    record(info.SerializeAsString());
    record(extended.SerializeAsString());
    for (const auto& r : records) record(r);
    return out;
  }
  // Takes a payload entry, not an item: database item i is entry i + 1, because entry 0 belongs to
  // the extended header.
  int Count(int entry) const { return info.payload_info(entry).num_items(); }
  // The first record of database item `item` (0 to 6).
  std::size_t FirstOf(int item) const {
    // Adds up the header's counts of the items before this one. With 1000 performances and 100
    // programs, item 2 starts at record 1100. Passing kNumDatabaseBackupItems gives the index of
    // the first record after the database items, the system preferences. The answer follows the
    // counts and not the records, so the tests ask the unedited file for positions.
    std::size_t at = 0;
    for (int i = 0; i < item; ++i) at += static_cast<std::size_t>(Count(i + 1));
    return at;
  }
};

// Reads the UUID out of the exported bytes themselves, without asking the library. A buffer whose
// object info cannot be read gives an empty string.
std::string UuidOf(const std::string& buffer) {
  pm::ObjectInfo info;
  std::string type;
  return Oskavel::ReadObjectInfoOfBuffer(buffer, &info, &type) ? info.uuid() : std::string();
}

// Emulator options for the fixture: the shared test options with generated_rows set to 400. The
// tests that depend on an exact number of entries set it themselves with SetCount.
emulator::EmulatorOptions Library() {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.generated_rows = 400;
  return options;
}

// Runs real workers on queue_ against the emulator and gives the tests what they need to set up a
// library, run a backup or restore to its end, and look at the result. Backup and Restore return
// only after waiting for the worker to stop, so a test's steps follow one another although the
// work is done on another thread. gtest builds a new fixture for each test, so no test sees
// another's library or files.
class BackupRestoreTest : public clienttest::ClientTest {
 protected:
  BackupRestoreTest() : ClientTest(Library()) {}

  void SetUp() override {
    // The base must be set up first: the library is taken from its client_.
    ClientTest::SetUp();
    library_ = client_->sound_library();
    ASSERT_NE(library_, nullptr);
  }
  // The library listens to the client: it goes first. Runs have ended.
  void TearDown() override {
    library_.reset();
    ClientTest::TearDown();
  }

  // Built anew for each run from the fixture's own objects. The client is passed as a raw pointer,
  // so it has to outlive the run; that is one reason why Backup and Restore wait for the worker
  // before they return.
  v::BackupRestoreServices Services() {
    v::BackupRestoreServices services;
    services.library = library_;
    services.client = client_.get();
    services.panel = panel_;
    services.pause_ms = 0;
    return services;
  }

  // Blocks until the run has ended. A timeout is recorded as a failure but does not stop the test,
  // and the outcome then holds whatever had been reported by that time.
  static Outcome Ended(RecordingOwner& owner) {
    EXPECT_TRUE(owner.WaitEnded());
    return {owner.GetCurrentState(), owner.Failures(), owner.Messages(), owner.Progress()};
  }

  // A backup to `path`; `during` runs on the test's thread while it works.
  Outcome Backup(const std::string& path, const std::string& notes = "",
                 const std::function<void(v::BackupThread&)>& during = nullptr) {
    auto owner = std::make_shared<RecordingOwner>();
    auto thread = std::make_shared<v::BackupThread>(owner);
    thread->Start(queue_, Services(), {path, notes});
    // Called after Start, so it can wait for the worker to reach a held call and cancel it there.
    if (during) during(*thread);
    Outcome outcome = Ended(*owner);
    // The end state is reported from the running worker, so the thread may still have work to
    // finish when Ended returns. The tests look at the file, its folder and panel_ straight
    // afterwards, and therefore the thread must have stopped first.
    EXPECT_TRUE(clienttest::Eventually([&] { return !thread->IsRunning(); }));
    return outcome;
  }

  static std::array<bool, v::kNumBackupItems> Ticked(std::initializer_list<int> items) {
    // The braces set every element to false, so an item not named stays unticked and Ticked({})
    // ticks nothing.
    std::array<bool, v::kNumBackupItems> ticked{};
    for (int item : items) ticked[static_cast<std::size_t>(item)] = true;
    return ticked;
  }
  static std::array<bool, v::kNumBackupItems> AllButCalibration() {
    std::array<bool, v::kNumBackupItems> ticked{};
    ticked.fill(true);
    ticked[v::kBackupCalibrationData] = false;
    return ticked;
  }

  Outcome Restore(const std::string& path, const std::array<bool, v::kNumBackupItems>& ticked,
                  const std::function<void(v::RestoreThread&)>& during = nullptr) {
    // The same course as Backup: start, let the test step in, wait for the end state, then wait
    // for the thread itself to stop.
    auto owner = std::make_shared<RecordingOwner>();
    auto thread = std::make_shared<v::RestoreThread>(owner);
    thread->Start(queue_, Services(), {path, ticked});
    if (during) during(*thread);
    Outcome outcome = Ended(*owner);
    EXPECT_TRUE(clienttest::Eventually([&] { return !thread->IsRunning(); }));
    return outcome;
  }

  std::vector<std::int64_t> IdsOf(const std::vector<sdb::DataType>& types) {
    Oskavel::SoundLibraryBase::RowIdSet ids;
    EXPECT_TRUE(library_->GetIdsMatchingDataTypes(types, &ids));
    std::vector<std::int64_t> out;
    // The set hands out ranges whose end is not part of them: a range from 5 to 8 gives the ids 5,
    // 6 and 7. All the types asked for share one set, so the result is one list and not one list
    // for each type.
    ids.ForEachRange([&](std::int64_t b, std::int64_t e) {
      for (auto id = b; id < e; ++id) out.push_back(id);
    });
    return out;
  }
  std::vector<std::int64_t> IdsOfItem(int item) { return IdsOf(v::DataTypesForBackupItem(item)); }

  // Exactly n entries of the type: copies of its entries added, or its
  // unprotected entries deleted from the last.
  void SetCount(sdb::DataType type, std::size_t n) {
    // n is the total wanted, not a change. Growing copies entries that are there, so the type must
    // hold at least one. The method returns void because gtest's ASSERT macros can only be used in
    // such functions; a failed one leaves this method but not the test that called it.
    std::vector<std::int64_t> ids = IdsOf({type});
    if (ids.size() < n) {
      std::vector<std::int64_t> sources;
      // Goes round the existing entries as often as needed: from 10 entries to 25, the 15 sources
      // are all ten and then the first five again.
      for (std::size_t i = 0; sources.size() < n - ids.size(); ++i) sources.push_back(ids[i % ids.size()]);
      Oskavel::SoundLibraryBase::DuplicateResult result;
      ASSERT_TRUE(library_->DuplicateSounds(sources, {true, true}, &result));
    } else if (ids.size() > n) {
      Oskavel::SoundLibraryBase::RowIdSet remove;
      std::size_t excess = ids.size() - n;
      // Walks back from the last id and passes over write-protected entries without counting them.
      // From 120 entries to 60, it collects the last 60 that may be deleted.
      for (auto it = ids.rbegin(); it != ids.rend() && excess > 0; ++it) {
        sdb::Record record;
        ASSERT_TRUE(library_->ReadRecordByRowId(*it, &record));
        if (record.info().write_protected()) continue;
        remove.AddValue(*it);
        --excess;
      }
      // Checked before the delete, so a type with too few deletable entries fails here with its
      // library unchanged.
      ASSERT_EQ(excess, 0u) << "too many protected entries";
      ASSERT_TRUE(library_->DeleteSounds(remove));
    }
    // Counts the rows again, because the tests work out chunk sizes and call numbers from exactly
    // n entries.
    ASSERT_EQ(IdsOf({type}).size(), n);
  }

  // Every entry of the library: UUID -> (data type, exported bytes).
  std::map<std::string, std::pair<int, std::string>> Everything() {
    // Keyed by UUID because a restored entry may come back under another row id. Two of these maps
    // are equal only if the same entries are there with the same types and the same bytes, which
    // is how the tests tell that a library is unchanged.
    std::map<std::string, std::pair<int, std::string>> all;
    for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
      for (const sdb::DataType type : v::DataTypesForBackupItem(item)) {
        const std::vector<std::int64_t> ids = IdsOf({type});
        // Exports at most 200 rows a call: 450 rows go out as 200, 200 and 50. A type without rows
        // asks for nothing.
        for (std::size_t at = 0; at < ids.size(); at += 200) {
          const std::vector<std::int64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                                ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + 200)));
          std::vector<std::string> buffers;
          EXPECT_TRUE(library_->ExportToBuffers(chunk, &buffers));
          for (const auto& buffer : buffers) all[UuidOf(buffer)] = {static_cast<int>(type), buffer};
        }
      }
    }
    return all;
  }

  // An object that is missing or cannot be written is recorded as a failure and gives an empty or
  // partial buffer, so the test goes on to its own comparison.
  std::string ObjectBuffer(const char* path) {
    Oskavel::ObjectRef object = client_->GetObjectByPath(path);
    std::string buffer;
    EXPECT_TRUE(object && object->WriteToBuffer(&buffer));
    return buffer;
  }
  std::string Calibration() {
    std::string data;
    EXPECT_TRUE(client_->file_system()->GetCalibrationData(&data));
    return data;
  }
  void SetText(const std::string& path, const std::string& text) {
    Oskavel::ObjectRef object = client_->GetObjectByPath(path);
    ASSERT_TRUE(object);
    object->SetValue(Oskavel::VariantValue::MakeText(text), Oskavel::kValueChangedByApplication);
    // Goes on only when the object reads back the new text, so a backup or comparison that follows
    // works from the changed value.
    ASSERT_TRUE(clienttest::Eventually([&] { return object->GetValue().GetText() == text; }));
  }

  void SetRow(const std::string& path, std::int64_t row) {
    Oskavel::ObjectRef object = client_->GetObjectByPath(path);
    ASSERT_TRUE(object);
    object->SetValue(Oskavel::VariantValue::MakeInt64(row), Oskavel::kValueChangedByApplication);
    ASSERT_TRUE(clienttest::Eventually([&] { return object->GetValue().AsInt64() == row; }));
  }
  std::int64_t RowOf(const std::string& path) {
    Oskavel::ObjectRef object = client_->GetObjectByPath(path);
    // A path without an object gives 0, which UuidOfRow takes as no row. UuidOfRow(RowOf(path)) is
    // therefore empty for a missing object and for an unset row alike.
    return object ? object->GetValue().AsInt64() : 0;
  }
  // The UUID of a row there is, else empty.
  std::string UuidOfRow(std::int64_t row) {
    sdb::Record record;
    return row != 0 && library_->ReadRecordByRowId(row, &record) ? record.info().uuid() : std::string();
  }

  // Counts since the emulator's hooks began counting: ClearLog empties the list that Requests
  // returns but leaves this number. A test that made earlier calls has to compare with a count
  // taken before, or add the earlier calls in.
  std::size_t Calls(const std::string& method) { return emulator_->hooks().CallCount("SoundLibraryService", method); }
  // The size of every logged request of the method, in order.
  template <typename Request>
  std::vector<int> Sizes(const std::string& method, int (Request::*size)() const) {
    // The getter is passed as a member pointer, so one helper can measure the row ids of exports
    // and the buffers of imports. Unlike Calls, it covers just the requests logged since the last
    // ClearLog.
    std::vector<int> sizes;
    for (const auto& logged : emulator_->hooks().Requests("SoundLibraryService", method)) {
      Request request;
      EXPECT_TRUE(request.ParseFromString(logged.request));
      sizes.push_back((request.*size)());
    }
    return sizes;
  }
  // Lets after_calls calls through, counted from here, and fails the ones after them; 0 fails the
  // very first. The behaviour stays until ClearBehaviours.
  void Fail(const std::string& service, const std::string& method, std::size_t after_calls = 0) {
    emulator::MethodBehaviour behaviour;
    behaviour.fail_code = 1;
    behaviour.fail_text = "refused by the test";
    behaviour.after_calls = after_calls;
    emulator_->hooks().SetBehaviour(service, method, behaviour);
  }

  std::shared_ptr<Oskavel::RemoteSoundLibrary> library_;
  std::shared_ptr<RecordingPanel> panel_ = std::make_shared<RecordingPanel>();
  TempFolder folder_;
  // Must stand before queue_, which is given its address: members are built in the order they are
  // declared and destroyed in reverse, so the reaper is there for as long as the queue is.
  v::JobQueue reaper_{"Reaper"};
  v::JobQueue queue_{"Backup", &reaper_};
};

TEST(BackupItems, NamesTypesPayloadsAndChunks) {
  const std::vector<std::string> names{"Performances",          "Programs",   "Wave Sequence Presets",
                                       "Wave Sequence Lane Presets", "Effect Presets", "Scales",
                                       "Set Lists",             "Global Settings", "Calibration Data"};
  for (int item = 0; item < v::kNumBackupItems; ++item) EXPECT_EQ(v::BackupItemName(item), names[item]);
  // The numbers are the data types' values as stored in protocol messages. One item can cover
  // several types, as the lanes do with three, and the last two items have none because they are
  // not entries of the sound library.
  const std::vector<std::vector<int>> types{{5}, {4}, {9}, {13, 14, 15}, {12}, {8}, {16}, {}, {}};
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    std::vector<int> got;
    for (const auto type : v::DataTypesForBackupItem(item)) got.push_back(static_cast<int>(type));
    EXPECT_EQ(got, types[static_cast<std::size_t>(item)]) << item;
  }
  // Entry 0 is left empty because the loop starts at 1. There are ten payloads for nine items: the
  // Global Settings item is stored as two, SystemPreferences and Product.
  const std::vector<std::string> payloads{"",          "Performances", "Programs",          "Wave Sequence Presets",
                                          "Wave Sequence Lane Presets", "Effect Presets", "Scales",
                                          "Set Lists", "SystemPreferences", "Product", "Calibration"};
  for (int entry = 1; entry <= Oskavel::kBackupPayloads; ++entry) EXPECT_EQ(Oskavel::BackupPayloadName(entry), payloads[entry]);

  // A backup takes up to 100 entries in one chunk and above that a hundredth of the count, rounded
  // down: 101 and 120 give 1, 1000 gives 10. A restore does the same with 50: 51 gives 1, 120
  // gives 2, 1000 gives 20. The rows on both sides of each limit show the drop from one large
  // chunk to many small ones.
  const struct {
    std::size_t count, backup, restore;
  } chunks[] = {{0, 0, 0}, {1, 1, 1}, {50, 50, 50}, {51, 51, 1}, {100, 100, 2}, {101, 1, 2},
                {120, 1, 2}, {1000, 10, 20}, {100000, 1000, 2000}};
  for (const auto& c : chunks) {
    EXPECT_EQ(v::BackupChunkSize(c.count), c.backup) << c.count;
    EXPECT_EQ(v::RestoreChunkSize(c.count), c.restore) << c.count;
  }
}

TEST_F(BackupRestoreTest, ABackupIsTheHeaderTheItemsInRowIdOrderTheSettingsAndTheCalibration) {
  SetCount(sdb::DATA_TYPE_PERFORMANCE, 1000);
  SetCount(sdb::DATA_TYPE_PROGRAM, 100);
  // The folder does not exist yet, so the backup has to make it.
  const std::string path = folder_.File("new folder/instrument.vnbackup");
  // Drops the requests made by SetCount, so the log starts with the worker's own calls.
  emulator_->hooks().ClearLog();
  const Outcome outcome = Backup(path, "Before the tour\nsecond line");
  ASSERT_EQ(outcome.state, State::kSucceeded) << ::testing::PrintToString(outcome.failures);
  EXPECT_TRUE(outcome.failures.empty());

  const BackupFile file = BackupFile::Read(ReadWholeFile(path));
  ASSERT_TRUE(file.ok);
  ASSERT_EQ(file.info.ulda_file_version(), 1);
  ASSERT_EQ(file.info.payload_info_size(), 11);
  EXPECT_EQ(file.info.payload_info(0).type(), "ExtendedFileInfo");
  EXPECT_EQ(file.info.payload_info(0).num_items(), 0);
  for (int entry = 0; entry < 11; ++entry) EXPECT_EQ(file.info.payload_info(entry).version(), 0);
  for (int entry = 1; entry <= 10; ++entry) EXPECT_EQ(file.info.payload_info(entry).type(), Oskavel::BackupPayloadName(entry));
  EXPECT_EQ(file.extended.file_type(), "Backup");
  EXPECT_EQ(file.extended.product_name(), "vornalith");
  EXPECT_EQ(file.extended.product_version(), "1.0.3");
  EXPECT_EQ(file.extended.user_notes(), "Before the tour\nsecond line");
  EXPECT_GT(file.extended.creation_unix_time(), 1600000000u);

  // Each item's records are the instrument's exports of its rows, in
  // ascending row-id order (the lanes' three types mixed), counted in the header.
  std::size_t at = 0;
  for (int item = 0; item < v::kNumDatabaseBackupItems; ++item) {
    const std::vector<std::int64_t> ids = IdsOfItem(item);
    // Checked before the records are compared, because the comparison uses the number of ids to
    // find where the next item starts.
    ASSERT_EQ(file.Count(item + 1), static_cast<int>(ids.size())) << item;
    std::vector<std::string> expected;
    // The test exports in steps of 300, unlike the worker's chunks, so the records are shown not
    // to depend on how they were asked for.
    for (std::size_t k = 0; k < ids.size(); k += 300) {
      std::vector<std::string> buffers;
      ASSERT_TRUE(library_->ExportToBuffers(
          std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(k),
                                    ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), k + 300))),
          &buffers));
      expected.insert(expected.end(), buffers.begin(), buffers.end());
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Compared with == inside ASSERT_TRUE, because ASSERT_EQ would print two whole binary
      // records on a failure. The item and record number say enough.
      ASSERT_TRUE(file.records[at + k] == expected[k]) << "item " << item << " record " << k;
    }
    at += ids.size();
  }
  // Behind the database records come exactly three more: system preferences, product object and
  // calibration data, in the order checked below.
  ASSERT_EQ(file.records.size(), at + 3);
  EXPECT_EQ(file.Count(8), 1);
  EXPECT_EQ(file.Count(9), 1);
  EXPECT_EQ(file.Count(10), 1);
  EXPECT_TRUE(file.records[at] == ObjectBuffer(Oskavel::Vornal8::kSystemPreferencesPath));
  EXPECT_TRUE(file.records[at + 1] == ObjectBuffer(Oskavel::Vornal8::kProductObjectPath));
  EXPECT_TRUE(file.records[at + 2] == Calibration());

  // 1000 performances: 100 calls of 10; 100 programs: one call of 100.
  const std::vector<int> exports = Sizes<pm::ExportToBufferRequest>("ExportToBuffer", &pm::ExportToBufferRequest::row_id_size);
  // The log also holds the exports this test made for its comparison, behind the worker's. So at
  // least 101 are expected, and only the first 101 are looked at.
  ASSERT_GE(exports.size(), 101u);
  EXPECT_EQ(std::vector<int>(exports.begin(), exports.begin() + 100), std::vector<int>(100, 10));
  EXPECT_EQ(exports[100], 100);

  // The user sees each step; the bar ends full; the instrument's pop-up and
  // lock are released.
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    const std::string shown = std::string("Backing Up ") + v::BackupItemName(item);
    EXPECT_NE(std::find(outcome.messages.begin(), outcome.messages.end(), shown), outcome.messages.end()) << shown;
  }
  ASSERT_FALSE(outcome.progress.empty());
  EXPECT_EQ(outcome.progress.front(), 0.0);
  // EXPECT_DOUBLE_EQ allows for the rounding left by adding up steps that are fractions. The start
  // is reported as a plain zero and is compared exactly.
  EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
  // The whole list is compared, so this also fixes the order: the pop-up goes up before the panel
  // is locked and is cleared before the panel is released.
  EXPECT_EQ(panel_->Calls(), (std::vector<std::string>{"popup 'Backing up' -1", "prevent", "popup '' -1", "allow"}));
  // Only the file itself is in its new folder: nothing left beside it.
  std::vector<std::string> names;
  Poco::File(folder_.File("new folder")).list(names);
  EXPECT_EQ(names, std::vector<std::string>{"instrument.vnbackup"});
}

TEST_F(BackupRestoreTest, AnItemTheInstrumentHoldsNoneOfIsWrittenAsNoRecords) {
  ASSERT_TRUE(library_->DeleteAllSoundsForTypes({sdb::DATA_TYPE_EFFECT}));
  ASSERT_TRUE(IdsOf({sdb::DATA_TYPE_EFFECT}).empty());
  const std::string path = folder_.File("empty effects.vnbackup");
  const Outcome outcome = Backup(path);
  ASSERT_EQ(outcome.state, State::kSucceeded) << ::testing::PrintToString(outcome.failures);
  const BackupFile file = BackupFile::Read(ReadWholeFile(path));
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.Count(1 + v::kBackupEffects), 0);
  // The header's counts and the records must agree: all database records, the effects adding none,
  // and the three single records behind them.
  EXPECT_EQ(file.records.size(), file.FirstOf(v::kNumDatabaseBackupItems) + 3);
  // No export asked for an empty chunk.
  for (const int n : Sizes<pm::ExportToBufferRequest>("ExportToBuffer", &pm::ExportToBufferRequest::row_id_size)) {
    EXPECT_GT(n, 0);
  }
  // And it restores: the effects stay none.
  const Outcome restored = Restore(path, Ticked({v::kBackupEffects}));
  EXPECT_EQ(restored.state, State::kSucceeded) << ::testing::PrintToString(restored.failures);
  EXPECT_TRUE(IdsOf({sdb::DATA_TYPE_EFFECT}).empty());
}

// Every way a backup can fail or be canceled leaves the file the user had
// at that place exactly as it was, and no temporary file beside it.
TEST_F(BackupRestoreTest, AFailedOrCanceledBackupLeavesTheEarlierFileByteForByte) {
  // One export call for the performances, the next for the programs.
  SetCount(sdb::DATA_TYPE_PERFORMANCE, 100);
  // 100 is the largest count a backup still exports in one call. The failures below rely on it:
  // letting one ExportToBuffer call through makes the programs' call the one that fails.
  SetCount(sdb::DATA_TYPE_PROGRAM, 100);
  const std::string path = folder_.File("last good.vnbackup");
  ASSERT_EQ(Backup(path, "the good one").state, State::kSucceeded);
  const std::string earlier = ReadWholeFile(path);
  // Makes sure there is a real file to lose, and that half its size, used as a limit below, still
  // leaves room for a write to get started.
  ASSERT_GT(earlier.size(), 1000u);

  // after_calls picks the step that fails. The rows are counted with one view for each item, so
  // after five views, performances to effects, the sixth is the scales'. WriteToBuffer runs for
  // the system preferences and then for the product object; letting one through fails the second,
  // which is reported under the same item name.
  const struct {
    const char* what;
    const char* service;
    const char* method;
    std::size_t after_calls;
    const char* message;
  } failures[] = {
      {"a chunk of programs", "SoundLibraryService", "ExportToBuffer", 1, "Error retrieving Programs"},
      {"the settings' buffer", "ObjectService", "WriteToBuffer", 1, "Error retrieving Global Settings"},
      {"the calibration data", "FileSystemService", "GetCalibrationData", 0, "Error retrieving Calibration Data"},
      {"counting the scales", "SoundLibraryService", "CreateView", 5, "Unable to retrieve info for Scales"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    Fail(f.service, f.method, f.after_calls);
    const Outcome outcome = Backup(path, "a new one");
    // Cleared before the checks, so the next case starts with an instrument that answers, whatever
    // this one finds.
    emulator_->hooks().ClearBehaviours();
    EXPECT_EQ(outcome.state, State::kFailed);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{std::string("Backup Failed: ") + f.message});
    EXPECT_TRUE(ReadWholeFile(path) == earlier);
    // The folder's whole listing is compared, so a temporary file left behind fails the test under
    // any name.
    EXPECT_EQ(folder_.Names(), std::vector<std::string>{"last good.vnbackup"});
    EXPECT_EQ(panel_->Calls().back(), "allow");
  }

  {
    SCOPED_TRACE("a full disk");
    // The new backup holds the same library as the earlier file, so at half that size it is bound
    // to run into the limit partway. The limit object goes at the end of this block, before the
    // earlier file is read back.
    FileSizeLimit limit(earlier.size() / 2);
    const Outcome outcome = Backup(path, "a new one");
    EXPECT_EQ(outcome.state, State::kFailed);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Backup Failed: Failed to write backup file at\n'" + path + "'"});
  }
  EXPECT_TRUE(ReadWholeFile(path) == earlier);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"last good.vnbackup"});

  {
    SCOPED_TRACE("a folder that cannot be made");
    // A plain file stands where the path needs a folder, so nothing can be created below it. It
    // stays in the folder, which is why the last listing in this test has two names.
    ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(folder_.File("plain file"), "x", false));
    const std::string inside = folder_.File("plain file/below/x.vnbackup");
    const Outcome outcome = Backup(inside);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Backup Failed: Failed to create backup file at\n'" + inside + "'"});
  }

  {
    SCOPED_TRACE("canceled while the programs are exported");
    // The third export is held until the cancel.
    emulator::MethodBehaviour held;
    held.gated = true;
    held.after_calls = 2;
    emulator_->hooks().SetBehaviour("SoundLibraryService", "ExportToBuffer", held);
    const std::size_t before = Calls("ExportToBuffer");
    const Outcome outcome = Backup(path, "a new one", [&](v::BackupThread& thread) {
      // The worker is known to be inside the held call once this returns. Canceling before the
      // gate opens matters: the other way round, the worker could go on to its next chunk before
      // it saw the cancel.
      ASSERT_TRUE(emulator_->hooks().WaitForGate("SoundLibraryService", "ExportToBuffer", 1, 30s));
      thread.Cancel();
      emulator_->hooks().OpenGate("SoundLibraryService", "ExportToBuffer");
    });
    emulator_->hooks().ClearBehaviours();
    EXPECT_EQ(outcome.state, State::kCanceled);
    EXPECT_TRUE(outcome.failures.empty());  // no box
    // It stopped at its next look: no further chunk was asked for.
    EXPECT_EQ(Calls("ExportToBuffer"), before + 3);
    EXPECT_TRUE(ReadWholeFile(path) == earlier);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"last good.vnbackup", "plain file"}));
    EXPECT_EQ(panel_->Calls().back(), "allow");
  }
}

TEST_F(BackupRestoreTest, RestoringOneItemReplacesOnlyItsTypesInChunks) {
  // 120 is above the 50 a restore sends in one call, so the programs go in chunks of 120 / 50 = 2.
  // The 50 scales are exactly at the limit and go in one.
  SetCount(sdb::DATA_TYPE_PROGRAM, 120);
  SetCount(sdb::DATA_TYPE_SCALE, 50);
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  const auto before = Everything();

  // Afterwards: the programs and scales change, other entries too.
  SetCount(sdb::DATA_TYPE_PROGRAM, 60);
  // The scales and wave sequences are changed as well, so that a restore of the programs that
  // touched them would show: they must keep their changed state, not the backed up one.
  SetCount(sdb::DATA_TYPE_SCALE, 10);
  SetCount(sdb::DATA_TYPE_WAVE_SEQUENCER, IdsOf({sdb::DATA_TYPE_WAVE_SEQUENCER}).size() + 3);
  const auto changed = Everything();

  emulator_->hooks().ClearLog();
  const Outcome programs = Restore(path, Ticked({v::kBackupPrograms}));
  ASSERT_EQ(programs.state, State::kSucceeded) << ::testing::PrintToString(programs.failures);
  // One delete, of programs only; 120 programs in 60 calls of 2.
  std::vector<std::vector<int>> deleted;
  for (const auto& logged : emulator_->hooks().Requests("SoundLibraryService", "DeleteAllSoundsForType")) {
    pm::DeleteAllSoundsForTypeRequest request;
    ASSERT_TRUE(request.ParseFromString(logged.request));
    deleted.emplace_back(request.data_type().begin(), request.data_type().end());
  }
  // The outer list has one entry for each call and the inner one the types of that call, so this
  // one comparison checks both the number of deletes and what each covered.
  EXPECT_EQ(deleted, (std::vector<std::vector<int>>{{sdb::DATA_TYPE_PROGRAM}}));
  EXPECT_EQ(Sizes<pm::ImportFromBufferRequest>("ImportFromBuffer", &pm::ImportFromBufferRequest::buffer_size),
            std::vector<int>(60, 2));
  const auto after = Everything();
  // Programs must match the library as it was backed up, the rest the library as it was just
  // before the restore. The loop can only judge entries that are there; the counts below it show
  // that no program or scale is missing.
  for (const auto& [uuid, entry] : after) {
    if (entry.first == sdb::DATA_TYPE_PROGRAM) {
      EXPECT_TRUE(before.count(uuid) && before.at(uuid) == entry);
    } else {
      EXPECT_TRUE(changed.count(uuid) && changed.at(uuid) == entry);
    }
  }
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_PROGRAM}).size(), 120u);
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_SCALE}).size(), 10u);
  const std::vector<std::string> calls = panel_->Calls();
  // The backup at the start of this test recorded its own four calls in the same panel, so only
  // the last four belong to this restore.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"popup 'Restoring' -1", "prevent", "popup '' -1", "allow"}));

  // 50 scales: one call.
  emulator_->hooks().ClearLog();
  ASSERT_EQ(Restore(path, Ticked({v::kBackupScales})).state, State::kSucceeded);
  EXPECT_EQ(Sizes<pm::ImportFromBufferRequest>("ImportFromBuffer", &pm::ImportFromBufferRequest::buffer_size),
            std::vector<int>{50});
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_SCALE}).size(), 50u);

  // Nothing ticked: nothing changes, and the run succeeds.
  emulator_->hooks().ClearLog();
  const Outcome nothing = Restore(path, Ticked({}));
  EXPECT_EQ(nothing.state, State::kSucceeded);
  // One delete from the restore of the programs and one from the scales. Calls is not set back by
  // ClearLog, so a total still at two means this run added none.
  EXPECT_EQ(Calls("DeleteAllSoundsForType"), 1u + 1u);
  EXPECT_TRUE(emulator_->hooks().Requests("SoundLibraryService", "ImportFromBuffer").empty());
}

// A file that is cut short, edited by hand or holds no set list for a
// restore of the set lists is refused before the instrument is touched.
TEST_F(BackupRestoreTest, ADamagedFileIsRefusedBeforeAnythingIsDeleted) {
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  const std::string good = ReadWholeFile(path);
  // Positions and counts below are all taken from this unedited copy, so an edit to one variant
  // cannot shift where another is made.
  const BackupFile file = BackupFile::Read(good);
  ASSERT_TRUE(file.ok);

  BackupFile garbled = file;
  // Bytes writes the right length for the new content, so the file's framing stays whole and only
  // the check of the item itself can refuse it.
  garbled.records[file.FirstOf(v::kBackupScales)] = "not an item";
  BackupFile no_set_lists = file;
  no_set_lists.records.erase(no_set_lists.records.begin() + static_cast<std::ptrdiff_t>(file.FirstOf(v::kBackupSetLists)),
                             no_set_lists.records.begin() + static_cast<std::ptrdiff_t>(file.FirstOf(v::kBackupSetLists + 1)));
  // The count goes to zero together with the records, so the file agrees with itself and the
  // missing set lists are the one reason left to refuse it.
  no_set_lists.info.mutable_payload_info(1 + v::kBackupSetLists)->set_num_items(0);
  BackupFile one_more = file;
  one_more.records.push_back("trailing");
  BackupFile fewer_counted = file;
  // The records stay, so from the last program on each one is taken for its successor and one is
  // left over at the end. Only the performances are ticked, which lie before the change, so the
  // refusal shows that the whole file is checked and not just the ticked part.
  fewer_counted.info.mutable_payload_info(1 + v::kBackupPrograms)->set_num_items(file.Count(1 + v::kBackupPrograms) - 1);
  BackupFile renamed = file;
  // Entry 2 belongs to the programs; the name is compared as well as the count.
  renamed.info.mutable_payload_info(2)->set_type("Programmes");

  // Which record the cut falls in depends on the sizes of the last records, so its case gives no
  // message and only the start of the text is checked.
  const std::string cut_in_scales = good.substr(0, good.size() - 2000);
  // The file that lacks the last byte of its calibration data is restored with just the
  // performances ticked. It must still be refused: the walk goes through the unticked records too.
  const struct {
    const char* what;
    std::string bytes;
    std::array<bool, v::kNumBackupItems> ticked;
    std::string message;
  } cases[] = {
      {"cut inside the records", cut_in_scales, AllButCalibration(), ""},
      {"cut inside the calibration record", good.substr(0, good.size() - 1), Ticked({v::kBackupPerformances}),
       "Error parsing Calibration Data"},
      {"a garbled record of a ticked item", garbled.Bytes(), Ticked({v::kBackupPrograms, v::kBackupScales}),
       "Error parsing Scales"},
      {"set lists ticked, none in the file", no_set_lists.Bytes(), Ticked({v::kBackupPerformances, v::kBackupSetLists}),
       "Unable to restore Set Lists: the backup holds none, and the instrument must keep at least one"},
      {"a record more than counted", one_more.Bytes(), AllButCalibration(), "Failed to read backup file at 'damaged.vnbackup'"},
      {"a count lower than the records", fewer_counted.Bytes(), Ticked({v::kBackupPerformances}),
       "Failed to read backup file at 'damaged.vnbackup'"},
      {"another payload's name", renamed.Bytes(), AllButCalibration(), "Failed to read backup file at 'damaged.vnbackup'"},
      {"not a backup", "Ulda", AllButCalibration(), "Failed to read backup file at 'damaged.vnbackup'"},
  };
  const auto before = Everything();
  const std::string damaged = folder_.File("damaged.vnbackup");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(damaged, c.bytes, false));
    emulator_->hooks().ClearLog();
    const Outcome outcome = Restore(damaged, c.ticked);
    EXPECT_EQ(outcome.state, State::kFailed);
    ASSERT_EQ(outcome.failures.size(), 1u);
    // rfind with position 0 can only match at the start, so this tests for the prefix without
    // searching the rest.
    EXPECT_EQ(outcome.failures[0].rfind("Restore Failed: ", 0), 0u);
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.failures[0], "Restore Failed: " + c.message);
    }
    EXPECT_EQ(Calls("DeleteAllSoundsForType"), 0u);
    EXPECT_TRUE(emulator_->hooks().Requests("SoundLibraryService", "ImportFromBuffer").empty());
    EXPECT_TRUE(emulator_->hooks().Requests("ObjectService", "ReadFromBuffer").empty());
    // The restore must leave the file as it found it, even one it refuses.
    EXPECT_TRUE(ReadWholeFile(damaged) == c.bytes);
    EXPECT_EQ(panel_->Calls().back(), "allow");
  }
  // Compared once after all the cases: a change made by any of them would still be there.
  EXPECT_TRUE(Everything() == before);
}

TEST_F(BackupRestoreTest, RefusalsOfTheInstrumentFailTheRestoreWithTheirMessage) {
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  const std::size_t backed_up_scales = IdsOf({sdb::DATA_TYPE_SCALE}).size();
  // 50 is the most a restore sends in one call. With a single import, an answer that falls short
  // leaves nothing confirmed, and the expected text below is built on that.
  ASSERT_LE(backed_up_scales, 50u);  // one import call

  struct Case {
    const char* what;
    const char* service;
    const char* method;
    emulator::ResponseEdit edit;
    std::array<bool, v::kNumBackupItems> ticked;
    const char* message;
  };
  // These edits change the instrument's answer, not the request. A call can therefore be answered
  // and still not count as done, which is a different path from the failed calls of the backup
  // test.
  emulator::ResponseEdit refused;
  refused.result = pm::RESULT_GENERIC_FAILURE;
  emulator::ResponseEdit one_short;
  one_short.repeated_field = "imported_record";
  // Takes one record off the end of the answer. With 10 scales sent and 9 answered for, the
  // restore counts none of that call as confirmed, not 9.
  one_short.count_change = -1;
  // Every record answered for, none counted as imported.
  emulator::ResponseEdit none_counted;
  none_counted.cleared_field = "num_records_imported";
  const Case cases[] = {
      {"the settings refused", "ObjectService", "ReadFromBuffer", refused, Ticked({v::kBackupGlobalSettings}),
       "Error restoring Global Settings\n\nThe device did not take the System Preferences from the backup file "
       "'backup.vnbackup'; the rest of its global settings were not sent."},
      {"the calibration refused", "FileSystemService", "SetCalibrationData", refused, Ticked({v::kBackupCalibrationData}),
       "Error restoring Calibration Data"},
      {"a delete refused", "SoundLibraryService", "DeleteAllSoundsForType", refused, Ticked({v::kBackupScales}),
       "Error deleting Scales before restore"},
      {"fewer imported than sent", "SoundLibraryService", "ImportFromBuffer", one_short, Ticked({v::kBackupScales}),
       ""},
      {"fewer counted as imported than sent", "SoundLibraryService", "ImportFromBuffer", none_counted,
       Ticked({v::kBackupScales}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emulator::MethodBehaviour behaviour;
    behaviour.edit = c.edit;
    emulator_->hooks().SetBehaviour(c.service, c.method, behaviour);
    const Outcome outcome = Restore(path, c.ticked);
    emulator_->hooks().ClearBehaviours();
    EXPECT_EQ(outcome.state, State::kFailed);
    // An empty message marks the two import cases, whose text depends on the number of scales and
    // is put together below.
    if (*c.message != '\0') {
      EXPECT_EQ(outcome.failures, std::vector<std::string>{std::string("Restore Failed: ") + c.message});
    } else {
      // The scales were deleted and their one import answered short (too
      // few records, or too few counted): the box says none was confirmed.
      EXPECT_EQ(outcome.failures,
                std::vector<std::string>{"Restore Failed: Error restoring Scales\n\nScales: the device confirmed 0 of the " +
                                         std::to_string(backed_up_scales) + " entries. The other " +
                                         std::to_string(backed_up_scales) +
                                         " were deleted from the device and are still in the backup file "
                                         "'backup.vnbackup'. [Scales]"});
    }
  }
}

TEST(RestoreCutTextTest, CountsTakeTheirNumber) {
  struct Case {
    std::int64_t confirmed, count;
    const char* text;
  };
  // Two numbers choose the wording: the total picks "entry" or "entries", and the rest, total less
  // confirmed, picks "one was" or "196 were". With 4 of 200 the rest is 196. The case of 1 of 2
  // has a plural total and a single rest, so the two choices are seen to be separate.
  const Case cases[] = {
      {4, 200, "Programs: the device confirmed 4 of the 200 entries. The other 196 were deleted from the device and "
               "are still in the backup file 'b.vnbackup'."},
      {0, 1, "Programs: the device confirmed 0 of the 1 entry. The other one was deleted from the device and is "
             "still in the backup file 'b.vnbackup'."},
      {1, 2, "Programs: the device confirmed 1 of the 2 entries. The other one was deleted from the device and is "
             "still in the backup file 'b.vnbackup'."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v::RestoreCutText("Programs", c.confirmed, c.count, "b.vnbackup").toStdString(), c.text);
  }
}

TEST_F(BackupRestoreTest, CancelFinishesTheItemTypeAndStopsBeforeTheNext) {
  // 120 programs take 60 import calls, so a cancel heeded between chunks would leave the item
  // partly restored and show in the count below.
  SetCount(sdb::DATA_TYPE_PROGRAM, 120);
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  // The programs' delete (the performances came first) is held until the
  // cancel: the programs have begun, and come in whole.
  emulator::MethodBehaviour held;
  held.gated = true;
  // The first delete, the performances', goes through and the second is held.
  held.after_calls = 1;
  emulator_->hooks().SetBehaviour("SoundLibraryService", "DeleteAllSoundsForType", held);
  emulator_->hooks().ClearLog();
  const Outcome outcome = Restore(path, AllButCalibration(), [&](v::RestoreThread& thread) {
    ASSERT_TRUE(emulator_->hooks().WaitForGate("SoundLibraryService", "DeleteAllSoundsForType", 1, 30s));
    thread.Cancel();
    emulator_->hooks().OpenGate("SoundLibraryService", "DeleteAllSoundsForType");
  });
  emulator_->hooks().ClearBehaviours();
  EXPECT_EQ(outcome.state, State::kCanceled);
  EXPECT_TRUE(outcome.failures.empty());
  // One delete for the performances and one for the programs. A third would mean that the next
  // item had been started after the cancel.
  EXPECT_EQ(Calls("DeleteAllSoundsForType"), 2u);
  // The programs were restored whole.
  EXPECT_EQ(IdsOf({sdb::DATA_TYPE_PROGRAM}).size(), 120u);
  EXPECT_TRUE(emulator_->hooks().Requests("ObjectService", "ReadFromBuffer").empty());
  EXPECT_EQ(panel_->Calls().back(), "allow");
}

// A whole instrument backed up, changed every way, and restored: every
// record comes back with its UUID and bytes, and so do the settings and
// the calibration data.
TEST_F(BackupRestoreTest, AFullBackupThenRestoreGivesBackTheSameInstrument) {
  SetText("|System Preferences|Display|Instrument Name", "Stage Left");
  // The instrument plays a performance of the user's from a set list of the
  // user's: both are deleted and brought back by the restore.
  const std::int64_t played = IdsOf({sdb::DATA_TYPE_PERFORMANCE}).back();
  // The ids are noted before the backup and are of no use after the restore, which brings the
  // entries in under new rows. Their UUIDs, read below, are what the last checks compare.
  const std::int64_t active = IdsOf({sdb::DATA_TYPE_SOUND_LIST}).back();
  SetRow(Oskavel::Vornal8::kSetListSelectPath, active);
  SetRow(Oskavel::Vornal8::kCurrentPerformanceSelectPath, played);
  const std::string played_uuid = UuidOfRow(played);
  const std::string active_uuid = UuidOfRow(active);
  const std::string settings = ObjectBuffer(Oskavel::Vornal8::kSystemPreferencesPath);
  const std::string product = ObjectBuffer(Oskavel::Vornal8::kProductObjectPath);
  const std::string calibration = Calibration();
  const auto before = Everything();
  // With an empty or tiny library the comparisons at the end would hold without proving much.
  ASSERT_GT(before.size(), 400u);
  const std::string path = folder_.File("full.vnbackup");
  ASSERT_EQ(Backup(path, "all of it").state, State::kSucceeded);

  // Everything changes: entries of every item deleted, added and renamed,
  // the set lists too; a setting and the calibration data.
  for (const sdb::DataType type : {sdb::DATA_TYPE_PERFORMANCE, sdb::DATA_TYPE_PROGRAM, sdb::DATA_TYPE_WAVE_SEQUENCER,
                                   sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE, sdb::DATA_TYPE_EFFECT,
                                   sdb::DATA_TYPE_SCALE, sdb::DATA_TYPE_SOUND_LIST}) {
    // Read first because SetCount takes a total: the type ends with two entries more than it had.
    const std::size_t n = IdsOf({type}).size();
    SetCount(type, n + 2);
  }
  // The restore now has to bring back types that are gone altogether as well as remove the entries
  // added above.
  ASSERT_TRUE(library_->DeleteAllSoundsForTypes({sdb::DATA_TYPE_EFFECT, sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE}));
  SetText("|System Preferences|Display|Instrument Name", "Other");
  ASSERT_TRUE(client_->file_system()->SetCalibrationData(emulator::MakeCalibrationBlock()));
  ASSERT_FALSE(Calibration() == calibration);
  // Shows that the changes really took hold. Without this and the check before it, a restore that
  // did nothing could pass.
  ASSERT_FALSE(Everything() == before);

  std::array<bool, v::kNumBackupItems> all{};
  all.fill(true);
  const Outcome outcome = Restore(path, all);
  ASSERT_EQ(outcome.state, State::kSucceeded) << ::testing::PrintToString(outcome.failures);
  EXPECT_TRUE(outcome.failures.empty());
  const auto after = Everything();
  EXPECT_EQ(after.size(), before.size());
  // Each UUID is in the map once, so the same size and every earlier entry found again also mean
  // that no added entry is left.
  for (const auto& [uuid, entry] : before) {
    ASSERT_TRUE(after.count(uuid)) << "lost an entry of type " << entry.first;
    EXPECT_TRUE(after.at(uuid) == entry) << "changed an entry of type " << entry.first;
  }
  EXPECT_TRUE(ObjectBuffer(Oskavel::Vornal8::kSystemPreferencesPath) == settings);
  EXPECT_TRUE(ObjectBuffer(Oskavel::Vornal8::kProductObjectPath) == product);
  EXPECT_TRUE(Calibration() == calibration);
  ASSERT_FALSE(outcome.progress.empty());
  EXPECT_DOUBLE_EQ(outcome.progress.back(), 1.0);
  for (int item = 0; item < v::kNumBackupItems; ++item) {
    const std::string shown = std::string("Restoring ") + v::BackupItemName(item);
    EXPECT_NE(std::find(outcome.messages.begin(), outcome.messages.end(), shown), outcome.messages.end()) << shown;
  }

  // The instrument plays the same performance from the same set list,
  // under their new rows, and the set list's slots name rows that are there.
  EXPECT_TRUE(clienttest::Eventually([&] {
    // Polled, as the client's values may settle only after the run has ended. A selection still on
    // a deleted row gives an empty UUID and does not match.
    return UuidOfRow(RowOf(Oskavel::Vornal8::kCurrentPerformanceSelectPath)) == played_uuid &&
           UuidOfRow(RowOf(Oskavel::Vornal8::kSetListSelectPath)) == active_uuid;
  }));
  // Each slot must lead to a row that can be read. A slot still holding an id from before the
  // restore, or none, gives an empty UUID.
  for (int slot = 0; slot < 64; ++slot) {
    const std::int64_t row = RowOf(std::string(Oskavel::Vornal8::kSetListPath) + "|Items|" + std::to_string(slot));
    EXPECT_FALSE(UuidOfRow(row).empty()) << slot;
  }
}

// Files made to harm: records counted under another kind's entry (a
// restore would delete every entry of the kind and import the stranger, or
// delete it again with its own kind and report success), header records of
// a million empty entries, an item whose own header is one. Each is refused
// with its message before anything on the instrument is deleted.
TEST_F(BackupRestoreTest, AHostileFileIsRefusedBeforeAnythingIsDeleted) {
  // One set list is moved away below. With three, two are left, so the file cannot be refused for
  // holding no set lists, and the stranger among the programs is what gets it refused.
  SetCount(sdb::DATA_TYPE_SOUND_LIST, 3);
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  const BackupFile file = BackupFile::Read(ReadWholeFile(path));
  ASSERT_TRUE(file.ok);
  const auto entry_of = [](int item) { return 1 + item; };

  // The first program counted as the last performance, the programs one fewer.
  BackupFile program_as_performance = file;
  // No record moves, only the border between the two items: counts of 100 and 100 would become 101
  // and 99. The total stays the same, so counting records cannot find this; each record's own kind
  // has to be looked at.
  program_as_performance.info.mutable_payload_info(entry_of(v::kBackupPerformances))
      ->set_num_items(file.Count(entry_of(v::kBackupPerformances)) + 1);
  program_as_performance.info.mutable_payload_info(entry_of(v::kBackupPrograms))
      ->set_num_items(file.Count(entry_of(v::kBackupPrograms)) - 1);
  // A set list moved among the programs.
  BackupFile set_list_as_program = file;
  {
    auto& records = set_list_as_program.records;
    // Copied before the erase, which would destroy it. The erase comes at the later position, so
    // the place of the insert, the end of the programs, is still right afterwards.
    const std::string set_list = records[file.FirstOf(v::kBackupSetLists)];
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(file.FirstOf(v::kBackupSetLists)));
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(file.FirstOf(v::kBackupWaveSequences)), set_list);
    set_list_as_program.info.mutable_payload_info(entry_of(v::kBackupPrograms))
        ->set_num_items(file.Count(entry_of(v::kBackupPrograms)) + 1);
    set_list_as_program.info.mutable_payload_info(entry_of(v::kBackupSetLists))
        ->set_num_items(file.Count(entry_of(v::kBackupSetLists)) - 1);
  }
  // A million empty payload entries: field 2, length 0.
  std::string empty_entries;
  // 0x12 is field number 2 with a length to follow, (2 << 3) | 2, and the zero is that length. The
  // explicit size of 2 is needed because the string would otherwise end at the zero byte. 1 << 20
  // entries come to 2 MiB.
  for (int k = 0; k < (1 << 20); ++k) empty_entries += std::string("\x12\x00", 2);
  const auto record = [](const std::string& bytes) {
    std::string out;
    const auto n = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    return out + bytes;
  };
  // The file's own FileInfo so padded.
  std::string costly_header = file.Bytes();
  {
    const std::string info = file.info.SerializeAsString();
    // Entries of a repeated field may simply be appended to a serialized protobuf message, so the
    // padded header still parses. The substr passes over the four letters, the four length bytes
    // and the old FileInfo, and keeps the rest of the file as it was.
    costly_header = "Ulda" + record(info + empty_entries) + costly_header.substr(4 + 4 + info.size());
  }
  // A scale whose own FileInfo is so padded.
  BackupFile costly_scale = file;
  {
    std::string& scale = costly_scale.records[file.FirstOf(v::kBackupScales)];
    ASSERT_GT(scale.size(), 8u);
    std::size_t own = 0;
    // A scale's record is laid out like a file: four letters, a four-byte length, then its own
    // FileInfo. The length is put together from its highest byte down, so 2C 01 00 00 gives 300.
    // The cast to unsigned char keeps bytes above 0x7F from turning negative.
    for (int i = 3; i >= 0; --i) own = (own << 8) | static_cast<unsigned char>(scale[4 + static_cast<std::size_t>(i)]);
    // Rebuilt with the padded FileInfo and its new length; what follows the old one is kept. Bytes
    // later writes the outer length to match, so only the item's own header is out of the
    // ordinary.
    scale = "Ulda" + record(scale.substr(8, own) + empty_entries) + scale.substr(8 + own);
  }

  const std::string hostile = folder_.File("hostile.vnbackup");
  const struct {
    const char* what;
    std::string bytes;
    std::array<bool, v::kNumBackupItems> ticked;
    std::string message;
  } cases[] = {
      {"a program counted among the performances", program_as_performance.Bytes(),
       Ticked({v::kBackupPerformances}), "Error parsing Performances"},
      {"the same, the programs restored too", program_as_performance.Bytes(),
       Ticked({v::kBackupPerformances, v::kBackupPrograms}), "Error parsing Performances"},
      {"a set list counted among the programs", set_list_as_program.Bytes(),
       Ticked({v::kBackupPrograms, v::kBackupSetLists}), "Error parsing Programs"},
      {"a FileInfo of a million empty entries", costly_header, AllButCalibration(),
       "Failed to read backup file at 'hostile.vnbackup'"},
      {"a scale whose own FileInfo is a million empty entries", costly_scale.Bytes(), Ticked({v::kBackupScales}),
       "Error parsing Scales"},
  };
  const auto before = Everything();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(hostile, c.bytes, false));
    emulator_->hooks().ClearLog();
    const Outcome outcome = Restore(hostile, c.ticked);
    EXPECT_EQ(outcome.state, State::kFailed);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Restore Failed: " + c.message});
    // No restore in this test gets as far as a delete, so the running total stays at zero through
    // all the cases.
    EXPECT_EQ(Calls("DeleteAllSoundsForType"), 0u);
    EXPECT_TRUE(emulator_->hooks().Requests("SoundLibraryService", "ImportFromBuffer").empty());
    EXPECT_TRUE(ReadWholeFile(hostile) == c.bytes);
    EXPECT_EQ(panel_->Calls().back(), "allow");
  }
  EXPECT_TRUE(Everything() == before);
}

// Notes longer than a file's header takes are cut (never inside a
// character): the backup is written, and it reads back.
TEST_F(BackupRestoreTest, NotesPastWhatAFileHoldsAreCutAndTheBackupReadsBack) {
  std::string notes;
  while (notes.size() < 200 * 1024) notes += "Tour \xE2\x82\xAC ";  // the euro sign takes 3 bytes
  const std::string path = folder_.File("long notes.vnbackup");
  const Outcome outcome = Backup(path, notes);
  ASSERT_EQ(outcome.state, State::kSucceeded) << ::testing::PrintToString(outcome.failures);
  std::string version, date, read;
  ASSERT_TRUE(v::ReadLibrarianFileHeader(path, {"Backup"}, Oskavel::kBackupPayloads, &version, &date, &read));
  EXPECT_LE(read.size(), Oskavel::kMaxContainerNotesBytes);
  // A character of 3 bytes that does not fit can leave at most 2 bytes unused, so the notes end
  // less than 3 bytes below the limit. A larger gap would mean that more was cut than needed.
  EXPECT_GT(read.size(), Oskavel::kMaxContainerNotesBytes - 3);
  EXPECT_EQ(read, notes.substr(0, read.size()));
  EXPECT_TRUE(juce::CharPointer_UTF8::isValidString(read.data(), static_cast<int>(read.size())));
  // The longest notes a backup can carry must also pass the restore's reading of the header.
  EXPECT_EQ(Restore(path, Ticked({v::kBackupScales})).state, State::kSucceeded);
}

// The restore opens its file once: the walk that checks it and the reads
// that restore it see the same file, whatever becomes of the path between.
TEST_F(BackupRestoreTest, TheRestoreReadsTheOneFileItChecked) {
  const std::string path = folder_.File("backup.vnbackup");
  ASSERT_EQ(Backup(path).state, State::kSucceeded);
  // Without IN_NONBLOCK the read loop below would hang once the queue is empty; with it, read
  // returns -1 and the loop ends. The watch is set after the backup, so the opens made while
  // writing the file are not counted.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Opens and closes alternate, so the kernel joins no two events into one.
  ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  const Outcome outcome = Restore(path, Ticked({v::kBackupScales}));
  EXPECT_EQ(outcome.state, State::kSucceeded) << ::testing::PrintToString(outcome.failures);
  EXPECT_EQ(Calls("DeleteAllSoundsForType"), 1u);
  int opens = 0;
  // The buffer is read through inotify_event pointers, so it needs that type's alignment, which a
  // plain char array does not promise.
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->mask & IN_OPEN) ++opens;
      // Events differ in size: each is followed by len bytes of name, so the next one starts after
      // the struct and its name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // A second open would mean that the checked file and the restored one could differ if the path
  // were replaced in between.
  EXPECT_EQ(opens, 1);
}

}  // namespace
