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

std::uint64_t SoundDatabaseViewBase::Cache::generation() const {
  std::lock_guard<std::mutex> lock(page_mutex_);
  return generation_;
}

int SoundDatabaseViewBase::Cache::GetNumRecords(bool* ok) {
  std::lock_guard<std::mutex> read(read_mutex_);
  const bool known = EnsureRowCount();
  if (ok) *ok = known;
  std::lock_guard<std::mutex> lock(page_mutex_);
  return known && row_count_ >= 0 ? row_count_ : 0;
}

std::shared_ptr<const SoundDatabaseViewBase::Record> SoundDatabaseViewBase::Cache::GetRecord(int index, bool* ok) {
  std::lock_guard<std::mutex> read(read_mutex_);
  if (!EnsureRowCount()) {
    if (ok) *ok = false;
    return nullptr;
  }
  int page = 0;
  std::size_t slot = 0;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    if (ok) *ok = true;
    if (row_count_ < 0) {
      // Reset between the count and here: unknown again.
      if (ok) *ok = false;
      return nullptr;
    }
    if (index < 0 || index >= row_count_) return nullptr;
    page = index / page_size_;
    slot = static_cast<std::size_t>(index % page_size_);
    MovedToPageLocked(page);
    const int buffer = BufferOfPageLocked(page);
    if (buffer >= 0) {
      const Page& records = buffers_[static_cast<std::size_t>(buffer)];
      return slot < records.size() ? records[slot] : nullptr;
    }
  }
  const int buffer = LoadPage(page);
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (buffer < 0 || page_of_buffer_[static_cast<std::size_t>(buffer)] != page) {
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

int SoundDatabaseViewBase::Cache::PeekNumRecords() {
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (detached_) return -1;
  if (row_count_ < 0 && !count_wanted_) {
    count_wanted_ = true;
    SignalLocked();
  }
  return row_count_;
}

std::shared_ptr<const SoundDatabaseViewBase::Record> SoundDatabaseViewBase::Cache::PeekRecord(int index) {
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (detached_ || index < 0) return nullptr;
  if (row_count_ < 0) {
    if (!count_wanted_) {
      count_wanted_ = true;
      SignalLocked();
    }
    return nullptr;
  }
  if (index >= row_count_) return nullptr;
  const int page = index / page_size_;
  MovedToPageLocked(page);
  const int buffer = BufferOfPageLocked(page);
  if (buffer >= 0) {
    const Page& records = buffers_[static_cast<std::size_t>(buffer)];
    const auto slot = static_cast<std::size_t>(index % page_size_);
    return slot < records.size() ? records[slot] : nullptr;
  }
  if (std::find(wanted_pages_.begin(), wanted_pages_.end(), page) == wanted_pages_.end()) {
    wanted_pages_.push_back(page);
    // No more wanted than the cache can hold: the oldest wish goes.
    while (wanted_pages_.size() > buffers_.size()) wanted_pages_.pop_front();
    SignalLocked();
  }
  return nullptr;
}

std::shared_ptr<const SoundDatabaseViewBase::Record> SoundDatabaseViewBase::Cache::CachedRecord(int index) const {
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (detached_ || index < 0 || row_count_ < 0 || index >= row_count_) return nullptr;
  const int buffer = BufferOfPageLocked(index / page_size_);
  if (buffer < 0) return nullptr;
  const Page& records = buffers_[static_cast<std::size_t>(buffer)];
  const auto slot = static_cast<std::size_t>(index % page_size_);
  return slot < records.size() ? records[slot] : nullptr;
}

std::vector<std::pair<int, std::shared_ptr<const SoundDatabaseViewBase::Record>>>
SoundDatabaseViewBase::Cache::CachedRecords() const {
  std::vector<std::pair<int, std::shared_ptr<const Record>>> records;
  std::lock_guard<std::mutex> lock(page_mutex_);
  for (const auto& [page, buffer] : buffer_of_page_) {
    const Page& rows = buffers_[static_cast<std::size_t>(buffer)];
    for (std::size_t slot = 0; slot < rows.size(); ++slot) {
      records.emplace_back(page * page_size_ + static_cast<int>(slot), rows[slot]);
    }
  }
  return records;
}

void SoundDatabaseViewBase::Cache::SetFilledCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(page_mutex_);
  filled_ = std::move(callback);
}

void SoundDatabaseViewBase::Cache::Post(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(page_mutex_);
  if (detached_) return;
  posted_.push_back(std::move(work));
  SignalLocked();
}

void SoundDatabaseViewBase::Cache::Reset(int page_size, int num_pages) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    ++generation_;
    row_count_ = -1;
    page_size_ = std::max(1, page_size);
    const auto count = static_cast<std::size_t>(std::max(1, num_pages));
    buffers_.assign(count, Page());
    page_of_buffer_.assign(count, -1);
    buffer_of_page_.clear();
    next_victim_ = 0;
    current_page_ = -1;
    direction_ = 1;
    // Pages wanted from the old rows mean nothing now; whoever wants rows
    // asks again when told the view changed. A wanted count stays wanted.
    wanted_pages_.clear();
    // The view changed: a count that failed before is asked again at once.
    count_retry_at_ = {};
    SignalLocked();
    start = !detached_ && !IsRunning();
  }
  // The thread goes on: it sees the new generation and walks from nothing.
  // Only a stopped thread is started, under the state lock; the thread
  // itself (posted work resets the cache) never takes that lock, which a
  // caller stopping the thread holds while it waits for it.
  if (!start) return;
  std::lock_guard<std::mutex> state(state_mutex_);
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    if (detached_ || IsRunning()) return;
  }
  Start(kDefaultPriority, 0, -1);
}

void SoundDatabaseViewBase::Cache::StopThread() {
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    SignalLocked();
  }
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
  ++generation_;
  row_count_ = -1;
  page_of_buffer_.assign(page_of_buffer_.size(), -1);
  buffer_of_page_.clear();
  for (auto& buffer : buffers_) buffer.clear();
  wanted_pages_.clear();
  count_wanted_ = false;
  posted_.clear();
}

bool SoundDatabaseViewBase::Cache::EnsureRowCount() {
  // A reset while the rows are counted (the instrument tells of a change)
  // makes the count one of the rows as they were: it is asked again, a few
  // times at most.
  for (int attempt = 0; attempt < kCountAttempts; ++attempt) {
    std::uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> lock(page_mutex_);
      if (detached_) return false;
      if (row_count_ >= 0) return true;
      generation = generation_;
    }
    bool ok = false;
    const int count = view_->CountResults(&ok);
    std::lock_guard<std::mutex> lock(page_mutex_);
    if (detached_) return false;
    if (!ok) {
      // The thread waits before it asks again, longer after each failure.
      count_failures_ = std::min(count_failures_ + 1, 16);
      const int pause = std::min(kCountRetryLongestMs, kCountRetryFirstMs << (count_failures_ - 1));
      count_retry_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
      return false;
    }
    count_failures_ = 0;
    count_retry_at_ = {};
    if (generation != generation_) continue;
    row_count_ = std::max(0, count);
    return true;
  }
  return false;
}

int SoundDatabaseViewBase::Cache::BufferOfPageLocked(int page) const {
  auto it = buffer_of_page_.find(page);
  return it == buffer_of_page_.end() ? -1 : it->second;
}

void SoundDatabaseViewBase::Cache::MovedToPageLocked(int page) {
  if (page == current_page_) return;
  direction_ = current_page_ < page ? 1 : -1;
  current_page_ = page;
  SignalLocked();
}

int SoundDatabaseViewBase::Cache::LoadPage(int page) {
  if (!EnsureRowCount()) return -1;
  std::uint64_t generation = 0;
  int offset = 0;
  int limit = 0;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    if (page < 0 || static_cast<std::int64_t>(page) * page_size_ >= row_count_) return -1;
    const int loaded = BufferOfPageLocked(page);
    if (loaded >= 0) return loaded;
    generation = generation_;
    offset = page * page_size_;
    limit = page_size_;
  }
  RecordList read;
  const bool answered = view_->ReadRecords(&read, limit, offset);
  std::lock_guard<std::mutex> lock(page_mutex_);
  // Unknown, not empty: the next request for it reads again. Rows read
  // before a reset belong to the view as it was.
  if (!answered || generation != generation_) return -1;
  const int count = static_cast<int>(buffers_.size());
  int victim = next_victim_;
  // The current page's buffer is spared (unless it is the only one).
  if (current_page_ >= 0 && page_of_buffer_[static_cast<std::size_t>(victim)] == current_page_) {
    victim = (victim + 1) % count;
  }
  const auto slot = static_cast<std::size_t>(victim);
  if (page_of_buffer_[slot] >= 0) buffer_of_page_.erase(page_of_buffer_[slot]);
  // The records change hands, not contents.
  std::vector<Record*> taken(static_cast<std::size_t>(read.size()));
  if (!taken.empty()) read.ExtractSubrange(0, read.size(), taken.data());
  Page records;
  records.reserve(taken.size());
  for (Record* record : taken) records.emplace_back(record);
  buffers_[slot] = std::move(records);
  page_of_buffer_[slot] = page;
  buffer_of_page_[page] = victim;
  next_victim_ = (victim + 1) % count;
  const auto wanted = std::remove(wanted_pages_.begin(), wanted_pages_.end(), page);
  if (wanted != wanted_pages_.end()) {
    // Read ahead before its turn came: whoever wanted it hears of it.
    wanted_pages_.erase(wanted, wanted_pages_.end());
    read_wanted_page_ = true;
  }
  return victim;
}

void SoundDatabaseViewBase::Cache::SignalLocked() {
  signalled_ = true;
  wake_.notify_all();
}

bool SoundDatabaseViewBase::Cache::CountPausedLocked() const {
  return count_failures_ > 0 && std::chrono::steady_clock::now() < count_retry_at_;
}

void SoundDatabaseViewBase::Cache::NotifyFilled() {
  std::function<void()> filled;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    filled = filled_;
  }
  if (filled) filled();
}

bool SoundDatabaseViewBase::Cache::ServeUrgentWork() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    work.swap(posted_);
  }
  bool did = !work.empty();
  for (auto& item : work) {
    if (stopping_.load() || ShouldStop()) return did;
    try {
      item();
    } catch (...) {
      // Posted work must not end the thread that reads the rows.
    }
  }
  bool count_wanted = false;
  std::vector<int> pages;
  {
    std::lock_guard<std::mutex> lock(page_mutex_);
    // A count that just failed waits for its pause.
    count_wanted = count_wanted_ && !CountPausedLocked();
    pages.assign(wanted_pages_.begin(), wanted_pages_.end());
  }
  if (count_wanted || !pages.empty()) {
    std::lock_guard<std::mutex> read(read_mutex_);
    const bool counted = EnsureRowCount();
    {
      // A failed count stays wanted: the thread asks again after the
      // pause, and tells once it is known. Nothing is told meanwhile.
      std::lock_guard<std::mutex> lock(page_mutex_);
      count_wanted_ = !counted && !detached_;
    }
    for (int page : pages) {
      if (!counted || stopping_.load() || ShouldStop()) break;
      LoadPage(page);
    }
    std::lock_guard<std::mutex> lock(page_mutex_);
    for (int page : pages) {
      wanted_pages_.erase(std::remove(wanted_pages_.begin(), wanted_pages_.end(), page), wanted_pages_.end());
    }
    read_wanted_page_ = false;
    did = did || counted;
  }
  if (did) NotifyFilled();
  return did;
}

void SoundDatabaseViewBase::Cache::Run() {
  auto stopping = [this] { return stopping_.load() || ShouldStop(); };
  int p = -1;
  int d = 1;
  std::uint64_t g = 0;
  int i = 0;
  bool ahead = true;
  bool idle = true;
  while (!stopping()) {
    {
      std::unique_lock<std::mutex> lock(page_mutex_);
      auto urgent = [&] {
        return (count_wanted_ && !CountPausedLocked()) || !wanted_pages_.empty() || !posted_.empty() || stopping();
      };
      // Idle, or until the pause after a failed count is over.
      auto idle_wait = [&] {
        auto wait = std::chrono::milliseconds(kIdleWaitMs);
        if (count_wanted_ && CountPausedLocked()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(count_retry_at_ -
                                                                                   std::chrono::steady_clock::now());
          wait = std::min(wait, left + std::chrono::milliseconds(1));
        }
        return wait;
      };
      if (idle) {
        while (!signalled_ && !urgent()) wake_.wait_for(lock, idle_wait());
      } else {
        wake_.wait_for(lock, std::chrono::milliseconds(kReadAheadPauseMs), urgent);
      }
      signalled_ = false;
    }
    if (stopping()) break;
    if (ServeUrgentWork()) continue;

    std::lock_guard<std::mutex> read(read_mutex_);
    int target = -1;
    {
      std::lock_guard<std::mutex> lock(page_mutex_);
      if (current_page_ != p || direction_ != d || generation_ != g) {
        p = current_page_;
        d = direction_;
        g = generation_;
        i = 0;
        ahead = true;
        idle = p < 0;
      }
      // No count to walk by while a failed one waits for its pause.
      if (row_count_ < 0 && CountPausedLocked()) idle = true;
      if (idle) continue;
    }
    // Walk until a page to read is found or the walk is over.
    if (!EnsureRowCount()) {
      idle = true;  // nothing can be read now: the next request tries again on its own
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(page_mutex_);
      const int half = static_cast<int>(buffers_.size()) / 2;
      const int behind_steps = static_cast<int>(buffers_.size()) - half - 1;
      for (;;) {
        const int candidate = ahead ? p + i * d : p - i * d;
        bool beyond = candidate < 0 || (ahead ? i >= half : i >= behind_steps) ||
                      row_count_ < 0 || static_cast<std::int64_t>(candidate) * page_size_ >= row_count_;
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
        if (BufferOfPageLocked(candidate) >= 0) continue;
        target = candidate;
        break;
      }
    }
    if (target >= 0 && LoadPage(target) < 0) {
      // Failed: the next request tries again on its own thread.
      idle = true;
      ahead = true;
      i = 0;
    }
    bool tell = false;
    {
      std::lock_guard<std::mutex> lock(page_mutex_);
      tell = read_wanted_page_;
      read_wanted_page_ = false;
    }
    if (tell) NotifyFilled();
  }
}

}  // namespace Oskavel
