#pragma once
// The firmware check of a connecting instrument: its version text against
// the product's minimum, as three dot-separated numbers.
#include <string>

namespace Oskavel {
namespace Vornalith {

// One part of a version text read as C's atoi reads it (leading blanks, a
// sign, the leading digits; no digits give 0), but clamped to the range of
// an int instead of overflowing: the text comes from the instrument.
int VersionPartNumber(const std::string& part);

// True when `version` splits at "." into exactly three parts (empty parts
// count: "1..3" has three, "" has none) and its (major, minor, patch) is at
// least the first three parts of `minimum`, major first.
bool IsDeviceVersionAtLeast(const std::string& version, const std::string& minimum);

}  // namespace Vornalith
}  // namespace Oskavel
