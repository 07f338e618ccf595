#include "librarian/BrowserView.h"

#include <atomic>

#include "Oskavel/Client/Client.h"
#include "common/src/JobQueue.h"

namespace Oskavel {
namespace Vornalith {

// Carries news from the view's threads to the browser on the message
// thread: one message at a time, whatever the number of notifications, so a
// flood of them costs one refresh per turn of the message loop. Shared, so
// that a thread that still holds it never reaches a browser that has gone.
struct BrowserView::Relay : public SoundDatabaseViewBase::Listener,
                            public std::enable_shared_from_this<BrowserView::Relay> {
  // Message thread only.
  juce::WeakReference<BrowserView> owner;
  BrowserView::Listener* listener = nullptr;

  std::atomic<bool> arrived{false};
  std::atomic<bool> changed{false};
  std::atomic<bool> posted{false};
  // Changes of the view's conditions that the view's thread has made.
  std::atomic<std::uint64_t> changes_made{0};

  void DatabaseViewChanged(SoundDatabaseViewBase*) override {
    changed = true;
    Post();
  }
  void Filled() {
    arrived = true;
    Post();
  }
  void Post() {
    if (posted.exchange(true)) return;
    std::shared_ptr<Relay> self = shared_from_this();
    juce::MessageManager::callAsync([self] { self->Deliver(); });
  }
  void Deliver() {
    posted = false;
    if (BrowserView* view = owner.get()) view->DeliverNews();
  }
};

// Counts a change of the conditions as made when the view's call returns,
// also by an exception.
struct BrowserView::ChangeMade {
  std::weak_ptr<Relay> relay;
  ~ChangeMade() {
    if (std::shared_ptr<Relay> held = relay.lock()) ++held->changes_made;
  }
};

void BrowserView::DeliverNews() {
  // One delivery a frame at most: an instrument that reports changes
  // thousands of times a second costs the browser one refresh a frame.
  const juce::uint32 now = juce::Time::getMillisecondCounter();
  const juce::uint32 since = now - last_delivery_ms_;
  if (delivered_once_ && since < static_cast<juce::uint32>(kMinDeliveryIntervalMs)) {
    if (!throttle_.isTimerRunning()) throttle_.startTimer(kMinDeliveryIntervalMs - static_cast<int>(since));
    return;
  }
  throttle_.stopTimer();
  delivered_once_ = true;
  last_delivery_ms_ = now;
  const juce::WeakReference<BrowserView> self(this);
  Listener* listener = relay_->listener;
  if (listener == nullptr) return;
  if (relay_->changed.exchange(false)) listener->BrowserRowsChanged();
  // The listener may have let the browser go.
  if (self.get() == nullptr) return;
  if (relay_->arrived.exchange(false)) listener->BrowserRowsArrived();
}

BrowserView::BrowserView(Client& client, JobQueue& reaper, Listener& listener, const SortCondition& sort,
                         const SearchCondition& search)
    : relay_(std::make_shared<Relay>()), throttle_(*this), sort_(sort), search_(search) {
  relay_->owner = this;
  relay_->listener = &listener;
  // Deleting a view waits for its thread and tells the instrument: the
  // reaper does it, off the message thread.
  JobQueue* reaper_queue = &reaper;
  auto* view = new RemoteSoundDatabaseView(&client, nullptr, {}, sort, search, RemoteSoundDatabaseView::kCreateLater);
  view_ = std::shared_ptr<RemoteSoundDatabaseView>(view, [reaper_queue](RemoteSoundDatabaseView* gone) {
    reaper_queue->Submit("delete view", [gone](JobContext&) { delete gone; });
  });
  view_->AddListener(relay_.get());
  cache_ = view_->EnableCache(kPageSize, kNumPages);
  std::weak_ptr<Relay> relay = relay_;
  cache_->SetFilledCallback([relay] {
    if (std::shared_ptr<Relay> held = relay.lock()) held->Filled();
  });
  cache_->Post([view] { view->Create(); });
}

BrowserView::~BrowserView() {
  throttle_.stopTimer();
  // A notification being delivered on the "Client" thread ends first.
  view_->RemoveListener(relay_.get());
  relay_->listener = nullptr;
  cache_->SetFilledCallback(nullptr);
}

bool BrowserView::NewsPending() const {
  return relay_->posted.load() || relay_->changed.load() || relay_->arrived.load() || throttle_.isTimerRunning();
}

int BrowserView::NumRows() {
  if (!RowsAreCurrent()) return last_count_;
  const int count = cache_->PeekNumRecords();
  if (count >= 0) last_count_ = juce::jmin(count, kMaxRows);
  return last_count_;
}

bool BrowserView::IsCountKnown() { return RowsAreCurrent() && cache_->PeekNumRecords() >= 0; }

bool BrowserView::RowsAreCurrent() const { return relay_->changes_made.load() == changes_asked_; }

std::shared_ptr<const BrowserView::Record> BrowserView::PeekRecord(int index) {
  if (index < 0 || index >= kMaxRows || !RowsAreCurrent()) return nullptr;
  return cache_->PeekRecord(index);
}

std::shared_ptr<const BrowserView::Record> BrowserView::CachedRecord(int index) const {
  if (!RowsAreCurrent()) return nullptr;
  return cache_->CachedRecord(index);
}

std::vector<std::pair<int, std::shared_ptr<const BrowserView::Record>>> BrowserView::CachedRecords() const {
  if (!RowsAreCurrent()) return {};
  return cache_->CachedRecords();
}

void BrowserView::SetSortCondition(const SortCondition& sort) {
  sort_ = sort;
  RemoteSoundDatabaseView* view = view_.get();
  ++changes_asked_;
  std::weak_ptr<Relay> relay = relay_;
  cache_->Post([view, sort, relay] {
    const ChangeMade made{relay};
    view->SetSortCondition(sort);
  });
}

void BrowserView::SetSearchCondition(const SearchCondition& search) {
  search_ = search;
  RemoteSoundDatabaseView* view = view_.get();
  ++changes_asked_;
  std::weak_ptr<Relay> relay = relay_;
  cache_->Post([view, search, relay] {
    const ChangeMade made{relay};
    view->SetSearchCondition(search);
  });
}

void BrowserView::OnViewThread(std::function<std::function<void()>()> work) {
  std::weak_ptr<Relay> relay = relay_;
  cache_->Post([relay, work] {
    std::function<void()> finish = work();
    juce::MessageManager::callAsync([relay, finish] {
      std::shared_ptr<Relay> held = relay.lock();
      if (held != nullptr && held->owner.get() != nullptr && finish) finish();
    });
  });
}

void BrowserView::IndexesOfRowIds(const RowIdSet& row_ids, std::function<void(bool, const IndexSet&)> done) {
  RemoteSoundDatabaseView* view = view_.get();
  OnViewThread([view, row_ids, done]() -> std::function<void()> {
    IndexSet indexes;
    // Each id has one place at most: an answer of more is no answer.
    const bool ok = row_ids.Count() == 0 ||
                    (view->GetIndexesOfRowIDs(row_ids, &indexes) && indexes.Count() <= row_ids.Count());
    return [done, ok, indexes] { done(ok, indexes); };
  });
}

void BrowserView::RowIdsOfIndexes(const IndexSet& indexes, std::function<void(bool, const RowIdSet&)> done) {
  RemoteSoundDatabaseView* view = view_.get();
  OnViewThread([view, indexes, done]() -> std::function<void()> {
    RowIdSet row_ids;
    // Each row has one id: an answer of more is no answer.
    const bool ok = indexes.Count() == 0 ||
                    (view->GetRowIDsOfIndexes(indexes, &row_ids) && row_ids.Count() <= indexes.Count());
    return [done, ok, row_ids] { done(ok, row_ids); };
  });
}

void BrowserView::RowIdVectorOfIndexes(const IndexSet& indexes,
                                       std::function<void(bool, const std::vector<std::int64_t>&)> done) {
  RemoteSoundDatabaseView* view = view_.get();
  OnViewThread([view, indexes, done]() -> std::function<void()> {
    std::vector<std::int64_t> row_ids;
    const bool ok = indexes.Count() == 0 || (view->GetRowIDVectorOfIndexes(indexes, &row_ids) &&
                                             static_cast<std::int64_t>(row_ids.size()) <= indexes.Count());
    return [done, ok, row_ids] { done(ok, row_ids); };
  });
}

void BrowserView::AfterPendingChanges(std::function<void(int)> done) {
  SoundDatabaseViewBase::Cache* cache = cache_;
  const juce::WeakReference<BrowserView> self(this);
  OnViewThread([cache, done, self]() -> std::function<void()> {
    bool ok = false;
    const int count = cache->GetNumRecords(&ok);
    return [done, ok, count, self] {
      // The count stands until a newer one is known, also when the rows
      // are reset again before the table asks.
      const int rows = juce::jlimit(0, kMaxRows, count);
      if (ok && self.get() != nullptr) self.get()->last_count_ = rows;
      done(ok ? rows : -1);
    };
  });
}

}  // namespace Vornalith
}  // namespace Oskavel
