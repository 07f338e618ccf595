#pragma once
// Where each lane of a patch's wave sequence stands: six value lanes, the
// master lane and the timing lane.
#include <array>
#include <cstdint>

namespace Oskavel {

struct PatchWaveSequenceLaneStatus {
  struct Lane {
    std::int32_t num_steps = 0;
    std::int32_t current_step = 0;
    std::int32_t start_step = 0;
    std::int32_t end_step = 0;
    std::int32_t loop_start_step = 0;
    std::int32_t loop_end_step = 0;
    // Filled for the master lane only: how far its duration has run.
    float percent_complete = 0.0f;
  };

  static constexpr int kNumValueLanes = 6;

  std::array<Lane, kNumValueLanes> value_lanes;
  Lane master_lane;
  Lane timing_lane;
};

}  // namespace Oskavel
