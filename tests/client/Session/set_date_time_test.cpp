// The clock request filled from UTC seconds; the month counts from 0.
#include <cstdint>

#include <gtest/gtest.h>

#include "API/Message/ClientMessages.pb.h"
#include "Oskavel/Session/SetDateTime.h"
#include "support/hex.h"

namespace {

TEST(SetDateTime, RequestBytesForKnownTimes) {
  const struct {
    const char* what;
    std::int64_t unix_seconds;
    const char* hex;
  } cases[] = {
      // January is month 0 and midnight is hour 0: neither is written.
      {"2020-01-01 00:00:00", 1577836800, "08 E4 0F 18 01"},
      {"2023-12-31 23:59:58", 1704067198, "08 E7 0F 10 0B 18 1F 20 17 28 3B 30 3A"},
      {"2020-02-29 12:34:56", 1582979696, "08 E4 0F 10 01 18 1D 20 0C 28 22 30 38"},
      {"2100-03-01 00:00:00", 4107542400, "08 B4 10 10 02 18 01"},
      {"1969-12-31 23:59:59", -1, "08 B1 0F 10 0B 18 1F 20 17 28 3B 30 3B"},
  };
  for (const auto& c : cases) {
    UldaProtocolMessage::SetDateTimeRequest request;
    Oskavel::FillSetDateTimeRequest(c.unix_seconds, &request);
    EXPECT_EQ(testsupport::ToHex(request.SerializeAsString()), c.hex) << c.what;
  }
}

}  // namespace
