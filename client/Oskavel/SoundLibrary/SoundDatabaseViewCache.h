#pragma once
// The read-ahead cache of a database view: the view's records in pages of a
// fixed size, so that a table can ask for any row without one request per
// row. A row of a missing page loads that page at once, on the caller's
// thread (GetRecord); the "DB cache" thread then reads the neighbouring
// pages, ahead in the direction the rows are being asked in and a few
// behind, one page per 100 ms. The cache is emptied whenever the view's rows
// may have changed: a change of its conditions, the view's update
// notification, and the library's sounds added, removed or changed.
//
// A user interface must not wait for the instrument: PeekRecord and
// PeekNumRecords never ask it on the caller's thread. What they cannot give
// at once they mark as wanted; the thread reads it before anything else and
// then runs the filled callback. Post runs work on the same thread, in
// order with its reads, so that a change of the view's conditions and the
// pages read after it cannot pass each other.
//
// Failures: a row count or a page that could not be read stays unknown, so
// the next request asks again; GetNumRecords and GetRecord tell the caller
// through `ok`. A count wanted by a peek that the instrument failed to give
// is not told as filled (the caller would only peek and want it again): the
// thread asks again by itself after a pause that doubles with each failure,
// at once after a reset (a change of the view), and tells once it is known.
//
// The library going (its SoundLibraryDeleted, at the end of a session)
// stops the thread and detaches the cache: it reads nothing more, and its
// owner, the view, deletes it where it holds it.
//
// Locks: the state lock (stopping and starting the thread) before the read
// lock (one read of the instrument at a time, held across it) before the
// page lock (the row count, the pages, the wanted rows, the posted work and
// the thread's wake-up). The page lock is never held across a request, so a
// peek never waits for the instrument; a read that ends after a reset is
// dropped (the generation tells).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Oskavel/SoundLibrary/SoundDatabaseViewBase.h"
#include "Oskavel/SoundLibrary/SoundLibraryBase.h"
#include "Oskavel/Thread/Thread.h"

namespace Oskavel {

class SoundDatabaseViewBase::Cache : public Thread, public SoundLibraryBase::Listener {
 public:
  static constexpr int kIdleWaitMs = 1000;
  static constexpr int kReadAheadPauseMs = 100;
  // How often a count overtaken by a reset is asked again.
  static constexpr int kCountAttempts = 3;
  // The pause after a failed count before the thread asks again: doubled
  // with each failure in a row, up to the longest.
  static constexpr int kCountRetryFirstMs = 100;
  static constexpr int kCountRetryLongestMs = 3000;

  // Made by SoundDatabaseViewBase::EnableCache. Follows the library's sound
  // notifications (the library may be null: then nothing but the view
  // resets the cache) and starts the thread.
  Cache(SoundLibraryBase* library, SoundDatabaseViewBase* view, int page_size, int num_pages);
  // Leaves the library's listeners, then stops the thread.
  ~Cache() override;

  // The row count, asked of the view when unknown; 0 with *ok false when
  // that failed (it is asked again next time).
  int GetNumRecords(bool* ok = nullptr);
  // The record at `index`, or null: for an index outside the rows (*ok
  // true) or a count or page that could not be read (*ok false). The record
  // is never changed: the caller may keep it as long as it likes, also
  // after its page was dropped or read again (which makes new records).
  std::shared_ptr<const Record> GetRecord(int index, bool* ok = nullptr);
  // A copy into *record; false for nothing.
  bool GetRecord(int index, Record* record, bool* ok = nullptr);

  // Never asks the instrument on the calling thread. The row count, or -1
  // while it is not known (it is then wanted).
  int PeekNumRecords();
  // The record at `index` when its page is here; otherwise null, and the
  // page is wanted when the index lies inside the known rows.
  std::shared_ptr<const Record> PeekRecord(int index);
  // The record at `index` only when its page is here; nothing is wanted.
  std::shared_ptr<const Record> CachedRecord(int index) const;
  // Every record here with its index, in no particular order.
  std::vector<std::pair<int, std::shared_ptr<const Record>>> CachedRecords() const;
  // Run on the thread, with no lock held, after wanted rows arrived (or
  // could not be read) and after posted work ran. Set before use; may be
  // empty.
  void SetFilledCallback(std::function<void()> callback);
  // Runs the work on the thread, after the work posted before it and before
  // any read that is wanted later. Dropped when the cache is detached or
  // stops first.
  void Post(std::function<void()> work);
  // Counts the resets: rows peeked under one generation all belong to the
  // same state of the view.
  std::uint64_t generation() const;

  // Empties the cache with these sizes (each at least 1) and restarts the
  // thread idle; a detached cache only empties.
  void Reset(int page_size, int num_pages);
  void StopThread();

  int page_size() const;
  int num_pages() const;
  bool detached() const;

  // The "DB cache" thread.
  void Run() override;

  // SoundLibraryBase::Listener.
  void SoundsAdded(SoundLibraryBase* library, const RowIdSet& row_ids) override;
  void SoundsRemoved(SoundLibraryBase* library, const RowIdSet& row_ids) override;
  void SoundsChanged(SoundLibraryBase* library, const RowIdSet& row_ids) override;
  void SoundLibraryDeleted(SoundLibraryBase* library) override;

 private:
  // With the read lock: the row count, asked when unknown; false when the
  // view could not tell (or the cache was reset meanwhile).
  bool EnsureRowCount();
  // With the read lock: reads the page into a buffer and enters it; the
  // buffer's index, or -1 (past the rows, the read failed, or a reset came
  // first).
  int LoadPage(int page);
  // With the page lock: the buffer holding the page, or -1.
  int BufferOfPageLocked(int page) const;
  // With the page lock: notes the page as the one rows are asked from.
  void MovedToPageLocked(int page);
  // With the page lock: wakes the thread.
  void SignalLocked();
  void ResetWithSameSizes();
  // The thread's urgent work: posted work, then the wanted count and pages.
  // True when it did anything.
  bool ServeUrgentWork();
  void NotifyFilled();
  // With the page lock: whether the pause after a failed count is still on.
  bool CountPausedLocked() const;

  SoundDatabaseViewBase* const view_;
  // The library's list, shared, so leaving it is safe whenever the cache goes.
  std::shared_ptr<SoundLibraryBase::ListenerListType> library_listeners_;

  // One read of the instrument at a time.
  std::mutex read_mutex_;

  // Under page_mutex_.
  mutable std::mutex page_mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
  std::uint64_t generation_ = 0;
  bool count_wanted_ = false;
  // Failed counts in a row, and when the thread may ask again.
  int count_failures_ = 0;
  std::chrono::steady_clock::time_point count_retry_at_{};
  std::deque<int> wanted_pages_;
  bool read_wanted_page_ = false;  // the walk read a wanted page: tell
  std::deque<std::function<void()>> posted_;
  std::function<void()> filled_;
  int page_size_ = 1;
  int row_count_ = -1;  // -1: unknown
  using Page = std::vector<std::shared_ptr<const Record>>;
  std::vector<Page> buffers_;
  std::vector<int> page_of_buffer_;  // -1: holds no page
  std::map<int, int> buffer_of_page_;
  int next_victim_ = 0;
  int current_page_ = -1;
  int direction_ = 1;
  bool detached_ = false;

  // Stopping and starting the thread.
  std::mutex state_mutex_;
  // Set while StopThread runs, so the thread leaves its wait at once.
  std::atomic<bool> stopping_{false};
};

}  // namespace Oskavel
