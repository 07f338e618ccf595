#pragma once
// Source of the event ids that pair replies with requests.

#include <cstdint>

namespace rpcline {
namespace internal {

// Each id is the previous one doubled modulo a large odd number, so ids
// follow one another in a long, non-sequential cycle below 2^63.
class event_id_generator {
 public:
  static constexpr uint64_t kModulus = 9223372036854775643ULL;  // 2^63 - 165

  explicit event_id_generator(uint64_t seed) : state_(seed) {
    // A seed whose double is a multiple of the modulus (2^64 wrapping
    // included) would give 0 for ever; the modulus is odd, so any other
    // state never reaches 0.
    state_ = usable_seed(state_);
  }

  uint64_t next() {
    state_ = advance(state_);
    return state_;
  }

  static uint64_t advance(uint64_t state) { return static_cast<uint64_t>(state * 2) % kModulus; }
  // A seed that never gives 0 (see the constructor).
  static uint64_t usable_seed(uint64_t seed) { return advance(seed) == 0 ? 1 : seed; }

 private:
  uint64_t state_;
};

}  // namespace internal
}  // namespace rpcline
