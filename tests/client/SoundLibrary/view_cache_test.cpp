// The read-ahead cache of a view, watched through the emulator's request
// log: which pages it reads, on which thread, when, and what it does when a
// read fails, the rows change, the library goes or the view goes.
#include <atomic>
#include <future>
#include <thread>

#include "client/SoundLibrary/view_fixture.h"

namespace librarytest {
namespace {

using Offsets = std::vector<std::int64_t>;
using Ms = std::chrono::milliseconds;

class ViewCacheTest : public ViewTest {
 protected:
  // Waits until `count` pages have been read.
  bool AwaitReads(std::size_t count, Ms timeout = Ms(5000)) {
    return emulator_->hooks().WaitForRequests(kService, "ReadRecords", count, timeout);
  }
  std::vector<std::chrono::steady_clock::time_point> ReadTimes() {
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& r : emulator_->hooks().Requests(kService, "ReadRecords")) out.push_back(r.received);
    return out;
  }
  static long Between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return static_cast<long>(std::chrono::duration_cast<Ms>(b - a).count());
  }
};

// 200 rows, pages of 20, 10 buffers: row 0 counts once and reads page 0 at
// once; the thread then reads the four pages ahead, 100 ms apart, and
// nothing behind page 0.
TEST_F(ViewCacheTest, ReadsThePageAtOnceThenFourAheadAHundredMillisecondsApart) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  Reset();
  auto first = cache->GetRecord(0);
  ASSERT_TRUE(first);
  // Counted and read on this thread, before GetRecord returned.
  EXPECT_EQ(Count("CountResults"), 1u);
  ASSERT_GE(Reads().size(), 1u);
  EXPECT_EQ(Reads().front(), std::make_pair(std::int64_t{0}, std::int64_t{20}));

  ASSERT_TRUE(AwaitReads(5));
  EXPECT_FALSE(AwaitReads(6, Ms(500))) << "read more than four pages ahead";
  EXPECT_EQ(ReadOffsets(), (Offsets{0, 20, 40, 60, 80}));
  const auto times = ReadTimes();
  for (std::size_t i = 2; i < times.size(); ++i) {
    EXPECT_GE(Between(times[i - 1], times[i]), 90) << "page " << i;
    EXPECT_LE(Between(times[i - 1], times[i]), 600) << "page " << i;
  }
  EXPECT_EQ(Count("CountResults"), 1u);

  // Cached rows of the current page come without a request; rows outside
  // the view read nothing.
  for (int row = 0; row < 20; ++row) {
    auto record = cache->GetRecord(row);
    ASSERT_TRUE(record) << row;
  }
  bool ok = false;
  EXPECT_FALSE(cache->GetRecord(-1, &ok));
  EXPECT_TRUE(ok);
  EXPECT_FALSE(cache->GetRecord(kGeneratedRows, &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(cache->GetRecord(0)->id(), first->id());
  EXPECT_EQ(Reads().size(), 5u);
  EXPECT_EQ(cache->GetNumRecords(), kGeneratedRows);
  EXPECT_EQ(Count("CountResults"), 1u);
}

// A jump forward makes its page current with direction +1: four pages ahead
// of it, then three behind. A jump back then reads nothing below page 0.
TEST_F(ViewCacheTest, WalksAheadInTheDirectionOfTheRequestsThenBehind) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  Reset();
  ASSERT_TRUE(cache->GetRecord(45));
  ASSERT_TRUE(AwaitReads(7));
  EXPECT_FALSE(AwaitReads(8, Ms(400)));
  EXPECT_EQ(ReadOffsets(), (Offsets{40, 60, 80, 100, 120, 20, 0}));
  ASSERT_TRUE(cache->GetRecord(5));
  EXPECT_FALSE(AwaitReads(8, Ms(400)));
}

// A short view: the last page holds what is left and nothing beyond it is read.
TEST_F(ViewCacheTest, NeverReadsPastTheLastRow) {
  auto view =
      MakeView(Generated({sdb::DATA_TYPE_WAVE_SEQUENCER, sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL}));
  auto* cache = view->EnableCache(20, 10);
  ASSERT_EQ(cache->GetNumRecords(), 30);
  Reset();
  ASSERT_TRUE(cache->GetRecord(29));
  EXPECT_FALSE(cache->GetRecord(30));
  ASSERT_TRUE(AwaitReads(2));
  EXPECT_FALSE(AwaitReads(3, Ms(400)));
  EXPECT_EQ(ReadOffsets(), (Offsets{20, 0}));
  EXPECT_TRUE(cache->GetRecord(0));
}

// With four buffers the thread reads one page ahead. A read-ahead never
// takes the buffer of the page asked for last, even when that buffer is the
// next in turn: going back to page 1 reads page 0 into another buffer, and
// page 1 is still there.
TEST_F(ViewCacheTest, ReadingAheadNeverTakesTheCurrentPagesBuffer) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 4);
  Reset();
  std::size_t expected_reads = 0;
  for (int row : {0, 20, 40, 60}) {
    ASSERT_TRUE(cache->GetRecord(row)) << row;
    expected_reads += row == 0 ? 2 : 1;
    ASSERT_TRUE(AwaitReads(expected_reads)) << row;
  }
  ASSERT_TRUE(cache->GetRecord(21));  // back: direction -1, page 0 ahead
  ASSERT_TRUE(AwaitReads(6));
  ASSERT_TRUE(cache->GetRecord(22));
  EXPECT_FALSE(AwaitReads(7, Ms(300)));
  EXPECT_EQ(ReadOffsets(), (Offsets{0, 20, 40, 60, 80, 0}));
}

// Failures are not kept: a count or page that could not be read is asked
// for again by the next request, and the caller can tell.
TEST_F(ViewCacheTest, AFailedCountOrPageIsReadAgainNextTime) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 2);
  AnswerResult("CountResults", pm::RESULT_GENERIC_FAILURE);
  bool ok = true;
  EXPECT_EQ(cache->GetNumRecords(&ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(cache->GetRecord(0, &ok));
  EXPECT_FALSE(ok);
  emulator_->hooks().ClearBehaviours();
  EXPECT_EQ(cache->GetNumRecords(&ok), kGeneratedRows);
  EXPECT_TRUE(ok);

  AnswerResult("ReadRecords", pm::RESULT_GENERIC_FAILURE);
  EXPECT_FALSE(cache->GetRecord(0, &ok));
  EXPECT_FALSE(ok);
  emulator::MethodBehaviour refuse;
  refuse.fail_code = -5;
  SetBehaviour("ReadRecords", refuse);
  EXPECT_FALSE(cache->GetRecord(0, &ok));
  EXPECT_FALSE(ok);
  emulator_->hooks().ClearBehaviours();
  auto record = cache->GetRecord(0, &ok);
  EXPECT_TRUE(record);
  EXPECT_TRUE(ok);
}

// A sound notification of the library empties the cache: the next row is
// counted and read again.
TEST_F(ViewCacheTest, ALibraryNotificationMakesTheNextRequestCountAgain) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 2);
  ASSERT_TRUE(cache->GetRecord(0));
  const auto counts = Count("CountResults");
  const auto reads = Reads().size();
  ASSERT_TRUE(cache->GetRecord(1));
  EXPECT_EQ(Reads().size(), reads);

  pm::ServerPublishMessage changed;
  changed.set_object_id(Oskavel::ServerNotificationObjectId);
  changed.mutable_sound_library_sound_changed()->add_id_range(1);
  changed.mutable_sound_library_sound_changed()->add_id_range(2);
  Publish(changed);
  ASSERT_TRUE(client_->Checkpoint(3000));
  ASSERT_TRUE(cache->GetRecord(1));
  EXPECT_EQ(Count("CountResults"), counts + 1);
  EXPECT_EQ(Reads().size(), reads + 1);
}

// Deleting the view while the thread reads ahead: the thread ends after its
// read, and only then does DeleteView go out.
TEST_F(ViewCacheTest, DeletingTheViewStopsTheThreadBeforeDeleteView) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  Reset();
  // Slow from the first read on, so that the thread's read of page 1 is
  // slow as well whenever it went out.
  Delay("ReadRecords", 300);
  ASSERT_TRUE(cache->GetRecord(0));
  ASSERT_TRUE(AwaitReads(2));  // the thread's read of page 1 is under way
  view.reset();
  const auto reads = emulator_->hooks().Requests(kService, "ReadRecords");
  const auto deletes = emulator_->hooks().Requests(kService, "DeleteView");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_GE(Between(reads.back().received, deletes.front().received), 250);
  EXPECT_FALSE(AwaitReads(reads.size() + 1, Ms(300))) << "read after the view went";
}

// The session ends while another thread reads rows: the library's going
// stops and detaches the cache, which stays valid for its owner and reads
// nothing more; the view deletes it later.
TEST_F(ViewCacheTest, TheLibraryGoingDetachesTheCacheWhileItIsRead) {
  auto view = MakeView();
  auto* cache = view->EnableCache(20, 10);
  std::atomic<bool> reading{true};
  std::atomic<int> rows_read{0};
  auto reader = std::async(std::launch::async, [&] {
    for (int row = 0; reading; row = (row + 7) % kGeneratedRows) {
      if (cache->GetRecord(row)) ++rows_read;
    }
  });
  // The reader stops however the test ends: a failed check must not leave
  // the future waiting for it for good.
  struct StopReading {
    std::atomic<bool>& reading;
    ~StopReading() { reading = false; }
  } stop_reading{reading};
  ASSERT_TRUE(Eventually([&] { return rows_read > 50; }));
  client_->Disconnect();  // the last reference to the library goes with it
  EXPECT_TRUE(Eventually([&] { return cache->detached(); }));
  const auto reads = Reads().size();
  const auto counts = Count("CountResults");
  std::this_thread::sleep_for(Ms(200));
  reading = false;
  reader.get();
  bool ok = true;
  EXPECT_FALSE(cache->GetRecord(3, &ok));
  EXPECT_FALSE(ok);
  EXPECT_EQ(Reads().size(), reads);
  EXPECT_EQ(Count("CountResults"), counts);
  EXPECT_FALSE(cache->IsRunning());
  view.reset();
}

}  // namespace
}  // namespace librarytest
