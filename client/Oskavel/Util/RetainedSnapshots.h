#pragma once
// A value that readers on any thread get a pointer into while its owner may
// replace it on another thread (a name the instrument renames, metadata it
// changes). Every value that was ever current stays alive, once (an equal
// value reuses its copy), until the owner goes, so a pointer handed out
// stays valid for the owner's life and never sees a value change under it.
// The owner guards the snapshots with its own lock.
#include <functional>
#include <memory>
#include <vector>

namespace Oskavel {

template <class T, class Equal = std::equal_to<T>>
class RetainedSnapshots {
 public:
  // The current value; null before the first Set.
  const T* Get() const { return current_; }

  void Set(const T& value) {
    const Equal equal;
    if (current_ && equal(*current_, value)) return;
    for (const auto& kept : kept_) {
      if (equal(*kept, value)) {
        current_ = kept.get();
        return;
      }
    }
    kept_.push_back(std::make_unique<const T>(value));
    current_ = kept_.back().get();
  }

 private:
  std::vector<std::unique_ptr<const T>> kept_;
  const T* current_ = nullptr;
};

}  // namespace Oskavel
