#pragma once
// A client speaking the emulator's development API, for benchmarks that
// measure through the client.
#include <cstdint>
#include <string>

#include "Oskavel/Client/Client.h"

namespace benchsupport {

class BenchClient : public Oskavel::Client {
 public:
  std::string GetAPIName() override { return "Oskavel Development"; }
  std::int32_t GetAPIVersion() override { return 1; }
};

}  // namespace benchsupport
