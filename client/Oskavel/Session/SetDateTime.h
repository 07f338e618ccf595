#pragma once
// The instrument's clock request, filled from a UTC point in time.
#include <cstdint>

namespace UldaProtocolMessage {
class SetDateTimeRequest;
}

namespace Oskavel {

// Fills *request with the UTC calendar date and time of unix_seconds (seconds
// since 1970-01-01 00:00:00 UTC). The month counts from 0: January is 0,
// December is 11.
void FillSetDateTimeRequest(std::int64_t unix_seconds, UldaProtocolMessage::SetDateTimeRequest* request);

}  // namespace Oskavel
