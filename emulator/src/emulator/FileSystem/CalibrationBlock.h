#pragma once
// The instrument's calibration data: one block made at the factory (the
// emulator's first start), handed out whole and taken back whole. Peers treat
// it as opaque; the instrument checks a block before it takes it:
//   "VCAL", version (u32 LE) = 1, payload length n (u32 LE), n payload bytes,
//   CRC-32 of everything before it (u32 LE).
#include <cstddef>
#include <string>
#include <string_view>

namespace emulator {

inline constexpr std::size_t kMaxCalibrationBytes = 64 * 1024;

// A new block: a unit serial and per-voice trims, different for each unit.
std::string MakeCalibrationBlock();

// True for a complete, undamaged block of the current version.
bool IsValidCalibrationBlock(std::string_view block);

}  // namespace emulator
