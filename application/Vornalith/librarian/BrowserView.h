#pragma once
// The browser's database view on the instrument, as the message thread sees
// it: the rows it has (never waiting for them), the conditions it last set,
// and questions about row ids and indexes whose answers come back later.
//
// Everything that waits for the instrument runs on the view cache's "DB
// cache" thread, in the order it was asked: making the view, each change of
// its conditions, the lookups, the count and the pages the table wants. So
// a lookup asked after a change of the order is answered in the new order,
// and rows read before the change are never shown after it.
//
// The owner hears, on the message thread and coalesced, when wanted rows
// arrived and when the instrument said the view's rows changed.
//
// Threads: everything here on the message thread, except the view itself
// (View()), which a job may call from its worker: its requests are safe
// from any thread, and it lives until the last job that holds it let go.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_events/juce_events.h>

#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"

namespace Oskavel {
class Client;
namespace Vornalith {

class JobQueue;

class BrowserView {
 public:
  using Record = SoundDatabaseViewBase::Record;
  using RowIdSet = SoundDatabaseViewBase::RowIdSet;
  using IndexSet = SoundDatabaseViewBase::IndexSet;
  using SortCondition = SoundDatabaseViewBase::SortCondition;
  using SearchCondition = SoundDatabaseViewBase::SearchCondition;

  static constexpr int kPageSize = 20;
  static constexpr int kNumPages = 10;
  // The most rows the browser lists: a table of more would not fit the
  // coordinates it is drawn in (rows of 15 pixels, 32-bit positions).
  static constexpr int kMaxRows = 1 << 24;

  class Listener {
   public:
    virtual ~Listener() = default;
    // Rows that were wanted have arrived, or the count changed.
    virtual void BrowserRowsArrived() = 0;
    // The instrument says the view's rows changed: rows may have moved.
    virtual void BrowserRowsChanged() = 0;
  };

  // Makes the view on the instrument, later, on its own thread. The reaper
  // deletes the view when the browser and the jobs that use it let it go.
  BrowserView(Client& client, JobQueue& reaper, Listener& listener, const SortCondition& sort = SortCondition(),
              const SearchCondition& search = SearchCondition());
  ~BrowserView();
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Whether news of the view (rows arrived, rows changed) waits to be told
  // to the listener.
  bool NewsPending() const;

  // The rows as last counted (0 until then), at most kMaxRows.
  int NumRows();
  // Whether the current count is known (not one from before a change).
  bool IsCountKnown();
  // Records are here only once the view's thread has made every change of
  // the conditions asked for so far: until then the rows here are those of
  // the view as it was, at places that mean other entries now.
  // The record of a row when it is here; otherwise null, and it is fetched.
  std::shared_ptr<const Record> PeekRecord(int index);
  // The record of a row only when it is here; nothing is fetched.
  std::shared_ptr<const Record> CachedRecord(int index) const;
  // Every record here with its row index.
  std::vector<std::pair<int, std::shared_ptr<const Record>>> CachedRecords() const;

  // Store the condition and send it, in turn with everything else.
  void SetSortCondition(const SortCondition& sort);
  void SetSearchCondition(const SearchCondition& search);
  const SortCondition& GetSortCondition() const { return sort_; }
  const SearchCondition& GetSearchCondition() const { return search_; }

  // Answered on the message thread, after everything asked before; `ok` is
  // false when the instrument did not answer.
  void IndexesOfRowIds(const RowIdSet& row_ids, std::function<void(bool ok, const IndexSet& indexes)> done);
  void RowIdsOfIndexes(const IndexSet& indexes, std::function<void(bool ok, const RowIdSet& row_ids)> done);
  void RowIdVectorOfIndexes(const IndexSet& indexes,
                            std::function<void(bool ok, const std::vector<std::int64_t>& row_ids)> done);
  // Runs `done` on the message thread once everything asked before is done
  // and the rows are counted again (the count, or -1 when unknown).
  void AfterPendingChanges(std::function<void(int count)> done);

  // The view, for jobs on a worker; it lives while they hold it.
  std::shared_ptr<RemoteSoundDatabaseView> View() const { return view_; }

  // The shortest time between two deliveries of news to the listener.
  static constexpr int kMinDeliveryIntervalMs = 16;

 private:
  struct Relay;
  struct ChangeMade;
  class Throttle : public juce::Timer {
   public:
    explicit Throttle(BrowserView& view) : view_(view) {}
    void timerCallback() override {
      stopTimer();
      view_.DeliverNews();
    }

   private:
    BrowserView& view_;
  };
  // Tells the listener what the relay has gathered, a frame apart at most.
  void DeliverNews();
  bool RowsAreCurrent() const;
  // Runs `work` on the view's thread and its result on the message thread.
  void OnViewThread(std::function<std::function<void()>()> work);

  std::shared_ptr<Relay> relay_;
  Throttle throttle_;
  juce::uint32 last_delivery_ms_ = 0;
  bool delivered_once_ = false;
  std::shared_ptr<RemoteSoundDatabaseView> view_;
  SoundDatabaseViewBase::Cache* cache_ = nullptr;
  SortCondition sort_;
  SearchCondition search_;
  int last_count_ = 0;
  // Changes of the conditions asked for (the relay counts those made).
  std::uint64_t changes_asked_ = 0;

  JUCE_DECLARE_WEAK_REFERENCEABLE(BrowserView)
};

}  // namespace Vornalith
}  // namespace Oskavel
