// The program-wide constants.
#include <climits>

#include <gtest/gtest.h>

#include "common/src/ApplicationConstants.h"

namespace {

using namespace Oskavel::Vornalith;

// Names exist for 0 to 17, and the last one is empty: 17 must give "" while 18, just past the end,
// gives "Unknown". Negative numbers must take the same fallback instead of indexing before the
// table.
TEST(ApplicationConstants, DataTypeNamesAreBoundedByTheTable) {
  const std::vector<std::pair<int, std::string>> cases{
      {0, "Unknown"},         {1, "Sample"},           {2, "Multisample"},    {3, "Multisample Set"},
      {4, "Program"},         {5, "Performance"},      {6, "Arpeggio Pattern"}, {7, "Piano Type"},
      {8, "Scale"},           {9, "Wave Sequence"},    {10, "Step Sequence"}, {11, "Vector EG"},
      {12, "Effect"},         {13, "WSeq Master Lane"}, {14, "WSeq Timing Lane"}, {15, "Value Lane"},
      {16, "Set List"},       {17, ""},
      // Numbers the instrument may send that the table does not hold.
      {18, "Unknown"},        {-1, "Unknown"},         {1000, "Unknown"},     {INT_MAX, "Unknown"},
      {INT_MIN, "Unknown"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(DataTypeDisplayName(type).toStdString(), name) << type;
}

TEST(ApplicationConstants, NameCharacterSet) {
  const std::string set = NameCharacterSet;
  EXPECT_EQ(set.size(), 90u);
  EXPECT_EQ(set.front(), ' ');
  for (const char c : std::string("\"'| ")) EXPECT_NE(set.find(c), std::string::npos) << c;
  // The cast makes the upper bound work whether char is signed or not: a byte of 0x80 or more
  // fails here, and control characters fail the lower bound.
  for (const char c : set) {
    EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80 && c >= ' ') << static_cast<int>(c);
  }
  // This pins the order as well as the content: 63 characters come first, then these 27, which
  // together make the 90 checked above.
  EXPECT_EQ(std::string(NameCharacterSet).substr(63), ":;\"!?,-.~/&'+<=>@#$%*()_[]|");
}

TEST(ApplicationConstants, InitialPerformanceAndColours) {
  EXPECT_EQ(InitPerformanceUuid.toString(), "326e443a-36fb-11e9-b01c-0023dfdf0b87");
  EXPECT_EQ(TextColour.getARGB(), 0xffb3b3b3u);
  EXPECT_EQ(BackgroundColour.getARGB(), 0xff242424u);
}

}  // namespace
