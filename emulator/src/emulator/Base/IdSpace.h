#pragma once
// The ids the instrument hands out for its objects and its parameter
// descriptors: one counter for both, so an id published in a notification
// names exactly one thing, whichever kind it is. Ids start above the
// library-wide notification id 1 and are never reused.
#include <atomic>
#include <cstdint>

namespace emulator {

class IdSpace {
 public:
  static constexpr std::int64_t kFirstId = 0x1000;

  std::int64_t Next() { return next_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> next_{kFirstId};
};

}  // namespace emulator
