#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"

#include <algorithm>
#include <chrono>

namespace Oskavel {

SoundDatabaseViewBase::Cache::Cache(SoundLibraryBase* library, SoundDatabaseViewBase* view, int page_size,
                                    int num_pages)
    : Thread("DB cache"), view_(view) {
  Reset(page_size, num_pages);
  if (library) {
    library_listeners_ = library->SharedListenerList();
    library_listeners_->Add(this);
  }
}

SoundDatabaseViewBase::Cache::~Cache() {
  // First out of the library's list: a notification running on another
  // thread ends before this returns, and none comes later. Then the thread.
  if (library_listeners_) library_listeners_->Remove(this);
  std::lock_guard<std::mutex> state(state_mutex_);
  StopThread();
}

int SoundDatabaseViewBase::Cache::page_size() const {
  std::lock_guard<std::mutex> lock(page_mutex_);
  return page_size_;
}

int SoundDatabaseViewBase::Cache::num_pages() const {
  std::lock_guard<std::mutex> lock(page_mutex_);
  return static_cast<int>(buffers_.size());
}

bool SoundDatabaseViewBase::Cache::detached() const {
  std::lock_guard<std::mutex> lock(page_mutex_);
  return detached_;
}

int SoundDatabaseViewBase::Cache::GetNumRecords(bool* ok) {
  std::lock_guard<std::mutex> lock(page_mutex_);
  const bool known = EnsureRowCountLocked();
  if (ok) *ok = known;
  return known ? row_count_ : 0;
}

std::shared_ptr<const SoundDatabaseViewBase::Record> SoundDatabaseViewBase::Cache::GetRecord(int index, bool* ok) {
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (!EnsureRowCountLocked()) {
    if (ok) *ok = false;
    return nullptr;
  }
  if (ok) *ok = true;
  if (index < 0 || index >= row_count_) return nullptr;
  const int page = index / page_size_;
  const auto slot = static_cast<std::size_t>(index % page_size_);
  if (page != current_page_) {
    direction_ = current_page_ < page ? 1 : -1;
    current_page_ = page;
    Signal();
  }
  int buffer = BufferOfPageLocked(page);
  if (buffer < 0) buffer = LoadPageLocked(page);
  if (buffer < 0) {
    if (ok) *ok = false;
    return nullptr;
  }
  const Page& records = buffers_[static_cast<std::size_t>(buffer)];
  return slot < records.size() ? records[slot] : nullptr;
}

bool SoundDatabaseViewBase::Cache::GetRecord(int index, Record* record, bool* ok) {
  const auto found = GetRecord(index, ok);
  if (!found) return false;
  record->CopyFrom(*found);
  return true;
}

void SoundDatabaseViewBase::Cache::Reset(int page_size, int num_pages) {
  std::lock_guard<std::mutex> state(state_mutex_);
  StopThread();
  bool detached;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    row_count_ = -1;
    page_size_ = std::max(1, page_size);
    const auto count = static_cast<std::size_t>(std::max(1, num_pages));
    buffers_.resize(count);
    page_of_buffer_.assign(count, -1);
    buffer_of_page_.clear();
    next_victim_ = 0;
    current_page_ = -1;
    direction_ = 1;
    detached = detached_;
  }
  if (!detached) Start(kDefaultPriority, 0, -1);
}

void SoundDatabaseViewBase::Cache::StopThread() {
  stopping_.store(true);
  Signal();
  Stop(5000);
  stopping_.store(false);
}

void SoundDatabaseViewBase::Cache::ResetWithSameSizes() { Reset(page_size(), num_pages()); }

void SoundDatabaseViewBase::Cache::SoundsAdded(SoundLibraryBase*, const RowIdSet&) { ResetWithSameSizes(); }

void SoundDatabaseViewBase::Cache::SoundsRemoved(SoundLibraryBase*, const RowIdSet&) { ResetWithSameSizes(); }

void SoundDatabaseViewBase::Cache::SoundsChanged(SoundLibraryBase*, const RowIdSet&) { ResetWithSameSizes(); }

void SoundDatabaseViewBase::Cache::SoundLibraryDeleted(SoundLibraryBase*) {
  std::lock_guard<std::mutex> state(state_mutex_);
  StopThread();
  std::lock_guard<std::mutex> lock(page_mutex_);
  detached_ = true;
  row_count_ = -1;
  page_of_buffer_.assign(page_of_buffer_.size(), -1);
  buffer_of_page_.clear();
  for (auto& buffer : buffers_) buffer.clear();
}

bool SoundDatabaseViewBase::Cache::EnsureRowCountLocked() {
  if (detached_) return false;
  if (row_count_ >= 0) return true;
  bool ok = false;
  const int count = view_->CountResults(&ok);
  if (!ok) return false;
  row_count_ = std::max(0, count);
  return true;
}

int SoundDatabaseViewBase::Cache::BufferOfPageLocked(int page) const {
  auto it = buffer_of_page_.find(page);
  return it == buffer_of_page_.end() ? -1 : it->second;
}

int SoundDatabaseViewBase::Cache::LoadPageLocked(int page) {
  if (!EnsureRowCountLocked()) return -1;
  if (page < 0 || static_cast<std::int64_t>(page) * page_size_ >= row_count_) return -1;
  const int count = static_cast<int>(buffers_.size());
  int victim = next_victim_;
  // The current page's buffer is spared (unless it is the only one).
  if (current_page_ >= 0 && page_of_buffer_[static_cast<std::size_t>(victim)] == current_page_) {
    victim = (victim + 1) % count;
  }
  const auto slot = static_cast<std::size_t>(victim);
  if (page_of_buffer_[slot] >= 0) buffer_of_page_.erase(page_of_buffer_[slot]);
  page_of_buffer_[slot] = -1;
  buffers_[slot].clear();
  RecordList read;
  const bool answered = view_->ReadRecords(&read, page_size_, page * page_size_);
  next_victim_ = (victim + 1) % count;
  // Unknown, not empty: the next request for it reads again.
  if (!answered) return -1;
  // The records change hands, not contents.
  std::vector<Record*> taken(static_cast<std::size_t>(read.size()));
  if (!taken.empty()) read.ExtractSubrange(0, read.size(), taken.data());
  buffers_[slot].reserve(taken.size());
  for (Record* record : taken) buffers_[slot].emplace_back(record);
  page_of_buffer_[slot] = page;
  buffer_of_page_[page] = victim;
  return victim;
}

void SoundDatabaseViewBase::Cache::Signal() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    signalled_ = true;
  }
  wake_.notify_all();
}

void SoundDatabaseViewBase::Cache::Run() {
  auto stopping = [this] { return stopping_.load() || ShouldStop(); };
  int p;
  int d;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    p = current_page_;
    d = direction_;
  }
  int i = 0;
  bool ahead = true;
  bool idle = p < 0;
  while (!stopping()) {
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      if (idle) {
        while (!signalled_ && !stopping()) wake_.wait_for(lock, std::chrono::milliseconds(kIdleWaitMs));
        signalled_ = false;
      } else {
        wake_.wait_for(lock, std::chrono::milliseconds(kReadAheadPauseMs), stopping);
      }
    }
    if (stopping()) break;

    std::lock_guard<std::mutex> lock(page_mutex_);
    if (current_page_ != p || direction_ != d) {
      p = current_page_;
      d = direction_;
      i = 0;
      ahead = true;
      idle = p < 0;
    }
    if (idle) continue;
    // Walk until one page has been read or the walk is over.
    const int half = static_cast<int>(buffers_.size()) / 2;
    const int behind_steps = static_cast<int>(buffers_.size()) - half - 1;
    for (;;) {
      const int target = ahead ? p + i * d : p - i * d;
      bool beyond = target < 0 || (ahead ? i >= half : i >= behind_steps);
      if (!beyond) {
        if (!EnsureRowCountLocked()) {
          beyond = true;
          ahead = false;  // nothing can be read now: the walk ends
        } else {
          beyond = static_cast<std::int64_t>(target) * page_size_ >= row_count_;
        }
      }
      if (beyond) {
        if (ahead) {
          ahead = false;
          i = 0;
          continue;
        }
        idle = true;
        ahead = true;
        i = 0;
        break;
      }
      ++i;
      if (BufferOfPageLocked(target) >= 0) continue;
      if (LoadPageLocked(target) < 0) {
        // Failed: the next request tries again on its own thread.
        idle = true;
        ahead = true;
        i = 0;
      }
      break;
    }
  }
}

}  // namespace Oskavel
