// The asynchronous forms of the library's requests: they report what their
// synchronous twins report, on a worker thread of the transport, and they
// always complete: with failure when the instrument says no, does not
// answer in time, or the request cannot be sent. Nothing they hold stays.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "Oskavel/Thread/PlatformThread.h"
#include "client/SoundLibrary/library_fixture.h"

namespace librarytest {
namespace {

using Lib = RemoteSoundLibrary;

// One completion's arguments, waited for.
template <typename Outcome>
class Completion {
 public:
  // The outcome, the call count and the thread id change under one lock, so a waiter that sees
  // calls_ above 0 also sees the outcome and the thread that belong to it. Each further call
  // overwrites the outcome and the thread, while calls_ keeps the total.
  void Set(Outcome outcome) {
    // Told under the lock: the waiter may destroy this object as soon as it
    // sees the outcome, so nothing of it may be touched after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    outcome_ = std::move(outcome);
    thread_ = platform::CurrentThreadId();
    done_.notify_all();
  }
  // The predicate looks at calls_ and not at the wake-up itself, so a completion that ran before
  // Wait was entered is returned at once and a spurious wake-up is ignored. On a timeout outcome_
  // is still empty, which a test can tell from a completion that reported failure. Once one
  // completion has been counted, Wait no longer blocks, so it cannot be used to wait for a second
  // one.
  std::optional<Outcome> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait_for(lock, timeout, [&] { return calls_ > 0; });
    return outcome_;
  }
  int calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::uint32_t thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Outcome> outcome_;
  int calls_ = 0;
  // Holds 0 until the first Set.
  std::uint32_t thread_ = 0;
};

using Export = std::pair<bool, std::int32_t>;

class AsyncCallsTest : public LibraryTest {
 protected:
  // The exports give relative paths; the emulator writes them below this folder, so "Everything"
  // is looked for in Files/Everything.
  std::filesystem::path Files() const { return emulator_->data_folder() / "Files"; }
};

TEST_F(AsyncCallsTest, ExportsReportTheirFilesOnAWorkerThread) {
  auto lib = Library();
  Completion<Export> all;
  Poco::Path folder;
  folder.pushDirectory("Everything");
  // The lambda holds `all` by reference and runs on another thread, so the test has to wait for it
  // before `all` leaves scope.
  lib->ExportAllAsync(folder, [&](bool ok, std::int32_t files) { all.Set({ok, files}); });
  auto outcome = all.Wait();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->first);
  // Without this check, a report of 0 files and an empty folder would agree in the comparison
  // below.
  EXPECT_GT(outcome->second, 0);
  EXPECT_NE(all.thread(), platform::CurrentThreadId());
  std::size_t written = 0;
  // The iterator does not descend into subfolders, so the count matches only if the files lie
  // directly in the export folder. Each regular file adds 1, anything else 0.
  for (const auto& entry : std::filesystem::directory_iterator(Files() / "Everything"))
    written += entry.is_regular_file();
  EXPECT_EQ(written, static_cast<std::size_t>(outcome->second));

  const auto programs = RowsOfType(sdb::DATA_TYPE_PROGRAM);
  // An assertion that ends the test, because programs[0] and programs[1] are read next.
  ASSERT_GE(programs.size(), 2u);
  Completion<std::pair<Export, std::vector<std::int64_t>>> chosen;
  Poco::Path two;
  two.pushDirectory("Two");
  lib->ExportLibraryAsync(Rows({programs[0], programs[1]}), two, false,
                          [&](bool ok, const RowIdSet& ids, std::int32_t files) {
                            chosen.Set({{ok, files}, Values(ids)});
                          });
  auto picked = chosen.Wait();
  ASSERT_TRUE(picked);
  // Two rows chosen, two files reported.
  EXPECT_EQ(picked->first, Export(true, 2));
  // The ids come back as a set and are read in ascending order. RowsOfType also returns them
  // ascending, so the two lists can be compared directly.
  EXPECT_EQ(picked->second, (std::vector<std::int64_t>{programs[0], programs[1]}));
  auto request = LastLogged<pm::ExportLibraryRequest>("ExportLibrary");
  // The folder goes out as a relative path with a closing slash: the single pushed directory "Two"
  // becomes "Two/".
  EXPECT_EQ(request.folder_path(), "Two/");

  // Set lists go by their objects' ids, null ones skipped; the objects are
  // handed back, and released once the completion is done with them.
  auto set_list = SetListObject();
  Completion<std::pair<Export, std::size_t>> lists;
  Poco::Path lists_folder;
  lists_folder.pushDirectory("Lists");
  // One null and one real object go in. The request then carries 1 id and 1 file is written, but
  // the completion gets both entries back, so its list has size 2.
  lib->ExportSoundListAsync({Oskavel::ObjectRef(), set_list}, lists_folder,
                            [&](bool ok, const std::vector<Oskavel::ObjectRef>& objects, std::int32_t files) {
                              lists.Set({{ok, files}, objects.size()});
                            });
  auto listed = lists.Wait();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->first, Export(true, 1));
  EXPECT_EQ(listed->second, 2u);
  auto by_object = LastLogged<pm::ExportSoundListRequest>("ExportSoundList");
  ASSERT_EQ(by_object.sound_list_object_id_size(), 1);
  EXPECT_EQ(by_object.sound_list_object_id(0), set_list->GetID());

  Completion<Export> bundle;
  Poco::Path bundle_file;
  bundle_file.pushDirectory("Bundles");
  bundle_file.setFileName("Active.vnbundle");
  lib->ExportSoundListBundleAsync(set_list, bundle_file,
                                  [&](bool ok, const Oskavel::ObjectRef& object, std::int32_t files) {
                                    // Checked before Set, so the check has already run when Wait
                                    // returns.
                                    EXPECT_EQ(object, set_list);
                                    bundle.Set({ok, files});
                                  });
  EXPECT_EQ(bundle.Wait(), Export(true, 1));
  EXPECT_TRUE(std::filesystem::is_regular_file(Files() / "Bundles" / "Active.vnbundle"));
  // Set wakes this thread while the completion is still running, so its reference may be dropped a
  // moment after Wait returns. Polling allows for that; the one reference left is set_list itself.
  EXPECT_TRUE(Eventually([&] { return set_list->GetRefCount() == 1; })) << "a completion kept the object";
}

TEST_F(AsyncCallsTest, AFailedResultCompletesWithFailureAndTheReplysCount) {
  auto lib = Library();
  // Only the result code of the answer is replaced. The export itself still runs, which is why the
  // count checked below is above 0.
  AnswerResult("ExportAll", pm::RESULT_GENERIC_FAILURE);
  Completion<Export> all;
  Poco::Path folder;
  folder.pushDirectory("Failed");
  lib->ExportAllAsync(folder, [&](bool ok, std::int32_t files) { all.Set({ok, files}); });
  auto outcome = all.Wait();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->first);
  EXPECT_GT(outcome->second, 0);  // what the instrument wrote before it failed

  AnswerResult("PerformSoundConversionTasks", pm::RESULT_GENERIC_FAILURE);
  RowIdSet ids = Rows({7});
  Completion<bool> conversion;
  lib->PerformSoundConversionTasksAsync(&ids, true, [&](bool ok, RowIdSet* out) {
    // The caller's own pointer comes back, so `ids` must stay alive until the completion has run.
    EXPECT_EQ(out, &ids);
    conversion.Set(ok);
  });
  EXPECT_EQ(conversion.Wait(), false);
  EXPECT_EQ(Values(ids), (std::vector<std::int64_t>{7}));  // untouched

  // The remap's report only with success.
  AnswerResult("RemapMultiSampleReferences", pm::RESULT_GENERIC_FAILURE);
  // A known text put in beforehand shows whether the call wrote to the log at all.
  std::string log = "kept";
  Completion<bool> remap;
  lib->RemapMultiSampleReferencesAsync({{Poco::UUID("11111111-2222-4333-8444-555555555555"), "x"}}, {"b"}, &log,
                                       [&](bool ok, std::string*) { remap.Set(ok); });
  EXPECT_EQ(remap.Wait(), false);
  EXPECT_EQ(log, "kept");
  // The same request is sent again, this time with the emulator's own answer, so only the result
  // code differs between the two calls.
  emulator_->hooks().ClearBehaviours();
  lib->RemapMultiSampleReferencesAsync({{Poco::UUID("11111111-2222-4333-8444-555555555555"), "x"}}, {"b"}, &log,
                                       [&](bool ok, std::string*) { remap.Set(ok); });
  // remap already counts 1 call from the failed request, so Wait would return that old outcome at
  // once. Waiting for the count to reach 2 makes sure the second completion has run before the log
  // is read.
  EXPECT_TRUE(Eventually([&] { return remap.calls() == 2; }));
  EXPECT_NE(log, "kept");
}

TEST_F(AsyncCallsTest, SuccessesFillTheCallersOutputs) {
  auto lib = Library();
  const auto performances = RowsOfType(sdb::DATA_TYPE_PERFORMANCE);
  Completion<Lib::UpdateProgramInPerformanceResult> update;
  lib->UpdateProgramInPerformanceAsync(Rows({performances[0]}), false,
                                       [&](bool ok, const Lib::UpdateProgramInPerformanceResult& result) {
                                         EXPECT_TRUE(ok);
                                         // The result arrives by reference, so a copy is kept for
                                         // the checks made after the completion has returned.
                                         update.Set(result);
                                       });
  auto updated = update.Wait();
  ASSERT_TRUE(updated);
  ASSERT_EQ(updated->size(), 1u);
  EXPECT_EQ((*updated)[0].performanceRowId, performances[0]);

  RowIdSet ids = Rows({7});
  Completion<bool> conversion;
  lib->PerformSoundConversionTasksAsync(&ids, false, [&](bool ok, RowIdSet*) { conversion.Set(ok); });
  EXPECT_EQ(conversion.Wait(), true);
  // The set went in holding 7 and comes back empty: success replaces its contents, where the
  // failure in the test above left them alone.
  EXPECT_EQ(ids.Count(), 0);  // nothing to convert on this instrument

  Lib::UuidNameList multi_samples;
  Completion<bool> listed;
  lib->GetCollectionMultiSampleListAsync(&multi_samples, {"Ulda Factory"}, [&](bool ok, Lib::UuidNameList* out) {
    EXPECT_EQ(out, &multi_samples);
    listed.Set(ok);
  });
  EXPECT_EQ(listed.Wait(), true);

  Lib::UuidMap table;
  std::string log;
  Completion<bool> remap_table;
  lib->GetMultiSampleRemapTableAsync({{Poco::UUID("11111111-2222-4333-8444-555555555555"), "x"}}, {"b"}, &table, &log,
                                     [&](bool ok, Lib::UuidMap*, std::string*) { remap_table.Set(ok); });
  EXPECT_EQ(remap_table.Wait(), true);
  EXPECT_FALSE(log.empty());

  Completion<std::pair<bool, Lib::ImportResult>> folder;
  Lib::ImportOptions options;
  options.path.pushDirectory("Nowhere");
  lib->ImportFolderAsync(options, [&](bool ok, const Poco::Path& path, const Lib::ImportResult& result) {
    // The completion is handed the path from the options, so a caller with several imports running
    // can tell them apart.
    EXPECT_EQ(path.toString(Poco::Path::PATH_UNIX), "Nowhere/");
    folder.Set({ok, result});
  });
  auto imported = folder.Wait();
  ASSERT_TRUE(imported);
  EXPECT_FALSE(imported->first);  // no such folder
  EXPECT_EQ(imported->second.numFilesImported, 0);
}

// No answer: the call ends with failure at its deadline instead of never.
TEST_F(AsyncCallsTest, ALostReplyCompletesWithFailureAtTheDeadline) {
  auto lib = Library();
  emulator::MethodBehaviour silent;
  silent.silent = true;
  SetBehaviour("ExportAll", silent);
  SetBehaviour("ExportSoundListBundle", silent);
  // Shortens the deadline to 300 ms, well inside the 5 seconds Wait allows, so a lost call ends
  // before the test gives up on it.
  client_->set_long_deadline(300);
  auto set_list = SetListObject();
  Completion<Export> all;
  Completion<Export> bundle;
  // Taken before either call is sent, so the time measured covers the whole deadline of both. They
  // wait side by side, not one after the other.
  const auto start = Clock::now();
  lib->ExportAllAsync(Poco::Path("Lost/"), [&](bool ok, std::int32_t files) { all.Set({ok, files}); });
  lib->ExportSoundListBundleAsync(set_list, Poco::Path("Lost.vnbundle"),
                                  [&](bool ok, const Oskavel::ObjectRef&, std::int32_t files) {
                                    bundle.Set({ok, files});
                                  });
  // With no reply there is no count to pass on, so it is 0, unlike a failed result that did
  // arrive.
  EXPECT_EQ(all.Wait(), Export(false, 0));
  EXPECT_EQ(bundle.Wait(), Export(false, 0));
  // A little under the 300 ms deadline to leave room for timer rounding, yet enough to show that
  // the calls did not fail at once.
  EXPECT_GE(MillisecondsSince(start), 250);
  EXPECT_EQ(all.calls(), 1);
  EXPECT_TRUE(Eventually([&] { return set_list->GetRefCount() == 1; })) << "the lost call kept the object";
}

// A request that cannot be sent (here: a client that never had a
// session, so no stub) completes at once, on the calling thread, with failure.
TEST_F(AsyncCallsTest, ARequestThatCannotBeSentCompletesAtOnce) {
  // Declared before the library, which is given its address, so the client is destroyed after it.
  TestClient never_connected;
  RemoteSoundLibrary lib(&never_connected);
  EXPECT_TRUE(lib.GetCollections().empty());
  Completion<Export> all;
  lib.ExportAllAsync(Poco::Path("Gone/"), [&](bool ok, std::int32_t files) { all.Set({ok, files}); });
  // Read before any Wait: a count of 1 here shows that the completion ran inside ExportAllAsync
  // itself.
  EXPECT_EQ(all.calls(), 1);
  EXPECT_EQ(all.Wait(), Export(false, 0));
  EXPECT_EQ(all.thread(), platform::CurrentThreadId());
}

}  // namespace
}  // namespace librarytest
