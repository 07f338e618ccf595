#pragma once
// Progress and cancellation of long file operations (digests, uploads).
#include <cstdint>

namespace Oskavel {

class TransferProgressListener {
 public:
  virtual ~TransferProgressListener() = default;
  // The whole work, in bytes, announced before the first step.
  virtual void SetTotalBytes(std::int64_t total) = 0;
  // The bytes of one finished step.
  virtual void Progress(std::int64_t bytes) = 0;
  // Asked before each step: true stops the operation.
  virtual bool IsCancelled() = 0;
};

// How a long file operation ended. A cancelled run is neither a success nor
// a failure: what it produced is incomplete, and nothing went wrong.
enum class TransferResult { kComplete, kCancelled, kFailed };

}  // namespace Oskavel
