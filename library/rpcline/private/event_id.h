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
    if (static_cast<uint64_t>(state_ * 2) % kModulus == 0) state_ = 1;
  }

  uint64_t next() {
    state_ = static_cast<uint64_t>(state_ * 2) % kModulus;
    return state_;
  }

 private:
  uint64_t state_;
};

}  // namespace internal
}  // namespace rpcline
