// The firmware check of a connecting instrument, as a table.
#include <climits>

#include <gtest/gtest.h>

#include "common/src/DeviceVersion.h"

namespace {

using Oskavel::Vornalith::IsDeviceVersionAtLeast;
using Oskavel::Vornalith::VersionPartNumber;

// The version under test must split into exactly three parts, and empty parts count: "1..3" reads
// as 1, 0, 3 and passes, while "1.0.3." has a fourth, empty part and is refused. Parts compare as
// numbers, so "1.0.10" beats "1.0.3" although it sorts lower as text.
TEST(DeviceVersion, ThreeNumbersComparedMajorFirst) {
  const struct {
    const char* version;
    bool accepted;
  } cases[] = {
      {"1.0.3", true},   {"1.0.10", true},   {"1.1.0", true},   {"2.0.0", true},
      {"1.0.2", false},  {"0.9.9", false},   {"1.0", false},    {"1.0.3.1", false},
      {"", false},       {"1..3", true},     {"..", false},     {"1.0.3rc", true},
      {" 1.0.3", true},  {"1.0.-3", false},  {"a.b.c", false},  {"1.0.99999999999999999999", true},
      {"-99999999999999999999.0.3", false},  {"1.0.3.", false},  {".1.0.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDeviceVersionAtLeast(c.version, "1.0.3"), c.accepted) << '"' << c.version << '"';
  // The minimum is read the same way; its parts beyond three do not count.
  EXPECT_TRUE(IsDeviceVersionAtLeast("0.0.0", ""));
  // Unlike the version under test, a minimum may be short: its missing third part counts as 0, so
  // the two are equal here.
  EXPECT_TRUE(IsDeviceVersionAtLeast("1.2.0", "1.2"));
  EXPECT_FALSE(IsDeviceVersionAtLeast("1.2.3", "1.2.4.0"));
}

// Leading spaces and one sign are accepted, and reading stops at the first non-digit, so "3rc1"
// gives 3 and "- 1" gives 0. Values outside int stop at its limits: 2147483648 gives INT_MAX.
TEST(DeviceVersion, PartsAreReadAsAtoiReadsThemWithoutOverflow) {
  const struct {
    const char* text;
    int number;
  } cases[] = {
      {"0", 0},        {"42", 42},          {"007", 7},        {"  12", 12},    {"+5", 5},
      {"-5", -5},      {"3rc1", 3},         {"", 0},           {"x1", 0},       {"- 1", 0},
      {"2147483647", INT_MAX},              {"2147483648", INT_MAX},            {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN},             {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionPartNumber(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace
