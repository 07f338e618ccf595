/*
 * Keeps a view's query and listeners on the client and leaves the actual requests to the derived
 * class's virtual methods. A changed condition is stored, sent through its Send method, and
 * bracketed by two cache resets; a change reported by the instrument resets the cache and then
 * reaches the listeners. The cache pointer is shared between threads, so it is used here only
 * under cache_mutex_.
 */
#include "Oskavel/SoundLibrary/SoundDatabaseViewBase.h"

#include <utility>

#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"
#include "Oskavel/SoundLibrary/SoundLibraryBase.h"

namespace Oskavel {

SoundDatabaseViewBase::SoundDatabaseViewBase() : listeners_(std::make_shared<ListenerList<Listener>>()) {}

SoundDatabaseViewBase::SoundDatabaseViewBase(ReadColumns read_columns, const SortCondition& sort,
                                             const SearchCondition& search)
    : listeners_(std::make_shared<ListenerList<Listener>>()),
      read_columns_(std::move(read_columns)),
      sort_(sort),
      search_(search) {}

// The cache's thread calls the view's pure virtual reads, so a derived class must call DeleteCache
// in its own destructor; this call then finds nothing left.
SoundDatabaseViewBase::~SoundDatabaseViewBase() { DeleteCache(); }

bool SoundDatabaseViewBase::GetIndexesOfRowIDs(const RowIdSet& row_ids, IndexSet* indexes) {
  row_ids.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t id = begin; id < end; ++id) {
      const int index = GetIndexOfRowID(id);
      if (index >= 0) indexes->AddValue(index);
    }
  });
  return true;
}

bool SoundDatabaseViewBase::GetAllRowIDs(RowIdSet* row_ids) {
  bool ok = false;
  const int count = CountResults(&ok);
  if (!ok) return false;
  IndexSet all;
  // Indexes are 0-based and the end is exclusive: 3 rows give 0, 1 and 2.
  if (count > 0) all.AddRange(0, count);
  return GetRowIDsOfIndexes(all, row_ids);
}

void SoundDatabaseViewBase::AddListener(Listener* listener) { listeners_->Add(listener); }

void SoundDatabaseViewBase::RemoveListener(Listener* listener) { listeners_->Remove(listener); }

bool SoundDatabaseViewBase::SetReadColumns(const ReadColumns& columns) {
  read_columns_ = columns;
  // Raises the cache's generation, so a page read already under way is discarded when it returns.
  ResetCache();
  const bool sent = SendReadColumns();
  // Rows read while the change was on its way may be in the old order.
  ResetCache();
  return sent;
}

bool SoundDatabaseViewBase::SetSortCondition(const SortCondition& sort) {
  sort_ = sort;
  ResetCache();
  const bool sent = SendSortCondition();
  // Rows read while the change was on its way may be in the old order.
  ResetCache();
  return sent;
}

bool SoundDatabaseViewBase::SetSearchCondition(const SearchCondition& search) {
  search_ = search;
  ResetCache();
  const bool sent = SendSearchCondition();
  // Rows read while the change was on its way may be in the old order.
  ResetCache();
  return sent;
}

SoundDatabaseViewBase::Cache* SoundDatabaseViewBase::EnableCache(int page_size, int num_pages) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_) {
    // The object is kept, so pointers handed out earlier stay valid.
    cache_->Reset(page_size, num_pages);
  } else {
    const std::shared_ptr<SoundLibraryBase> library = AcquireSoundLibrary();
    cache_ = std::make_unique<Cache>(library.get(), this, page_size, num_pages);
  }
  return cache_.get();
}

SoundDatabaseViewBase::Cache* SoundDatabaseViewBase::GetCache() const {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cache_.get();
}

void SoundDatabaseViewBase::HandleViewUpdated() {
  // Must come first: a listener may read through the cache at once.
  ResetCache();
  listeners_->Call(&Listener::DatabaseViewChanged, this);
}

std::shared_ptr<SoundLibraryBase> SoundDatabaseViewBase::AcquireSoundLibrary() {
  return std::shared_ptr<SoundLibraryBase>(GetSoundLibrary(), [](SoundLibraryBase*) {});
}

void SoundDatabaseViewBase::DeleteCache() {
  std::unique_ptr<Cache> cache;
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    cache = std::move(cache_);
  }
  // Destroyed outside the lock, because the destructor waits for the cache thread, whose posted
  // work may itself need cache_mutex_.
  cache.reset();
}

void SoundDatabaseViewBase::ResetCache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  if (cache_) cache_->Reset(cache_->page_size(), cache_->num_pages());
}

}  // namespace Oskavel
