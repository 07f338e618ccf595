/*
 * Compares two version texts by splitting them at the dots and turning the parts into clamped
 * integers. The instrument's version must have exactly three parts, while the minimum may have
 * fewer or more.
 */
#include "common/src/DeviceVersion.h"

#include <array>
#include <climits>
#include <cstdint>
#include <tuple>
#include <vector>

namespace Oskavel {
namespace Vornalith {
namespace {

std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::string::size_type begin = 0;
  // A final dot leaves an empty last part: "1.2." gives "1", "2" and "".
  for (;;) {
    const std::string::size_type dot = text.find('.', begin);
    parts.push_back(text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
    if (dot == std::string::npos) return parts;
    begin = dot + 1;
  }
}

}  // namespace

int VersionPartNumber(const std::string& part) {
  std::string::size_type i = 0;
  while (i < part.size() && (part[i] == ' ' || (part[i] >= '\t' && part[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  std::int64_t value = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    value = value * 10 + (part[i] - '0');
    // Holding the value at 2147483648 keeps the next multiplication far inside 64 bits, and is
    // just enough to tell INT_MIN from -INT_MAX below.
    if (value > static_cast<std::int64_t>(INT_MAX) + 1) value = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negative) return value > INT_MAX ? INT_MIN : -static_cast<int>(value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool IsDeviceVersionAtLeast(const std::string& version, const std::string& minimum) {
  const std::vector<std::string> parts = SplitAtDots(version);
  if (parts.size() != 3) return false;
  const std::vector<std::string> minimum_parts = SplitAtDots(minimum);
  // Parts the minimum lacks stay 0, so "2.1" asks for 2, 1, 0.
  std::array<int, 3> wanted{0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < minimum_parts.size(); ++i) wanted[i] = VersionPartNumber(minimum_parts[i]);
  const std::array<int, 3> given{VersionPartNumber(parts[0]), VersionPartNumber(parts[1]),
                                 VersionPartNumber(parts[2])};
  // Compares numbers, not text: 2.10.0 passes a minimum of 2.9.5 because 10 exceeds 9.
  return std::tie(given[0], given[1], given[2]) >= std::tie(wanted[0], wanted[1], wanted[2]);
}

}  // namespace Vornalith
}  // namespace Oskavel
