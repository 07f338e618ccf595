// Control positions and values of a descriptor, with and without a taper,
// and snapping.
#include <limits>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/ControlPositionMapping.h"

namespace {

using namespace Oskavel;

ControlTaperCurve StandardTaper() {
  ControlTaperCurve curve;
  curve.AddBreakPoint(0.0f, IntValue(0));
  curve.AddBreakPoint(0.5f, IntValue(100));
  curve.AddBreakPoint(1.0f, IntValue(127));
  return curve;
}

TEST(ControlPositionMapping, LinearOverTheRange) {
  const ControlMapping range{0, 127, nullptr};
  EXPECT_EQ(ControlPositionToValue(range, 0.5f, false, 1.0f).int_value(), 64);  // 63.5 away from zero
  // Positions outside 0..1 are held at the nearer end, and a position that is not a number gives
  // the lower bound.
  EXPECT_EQ(ControlPositionToValue(range, -0.5f, false, 1.0f).int_value(), 0);
  EXPECT_EQ(ControlPositionToValue(range, 2.0f, false, 1.0f).int_value(), 127);
  EXPECT_EQ(ControlPositionToValue(range, std::numeric_limits<float>::quiet_NaN(), false, 1.0f).int_value(), 0);
  EXPECT_FLOAT_EQ(ValueToControlPosition(range, IntValue(127)), 1.0f);
  EXPECT_FLOAT_EQ(ValueToControlPosition(range, IntValue(200)), 1.0f);
  EXPECT_FLOAT_EQ(ValueToControlPosition(range, IntValue(-3)), 0.0f);
  EXPECT_FLOAT_EQ(ValueToControlPosition(range, FloatValue(64.0f)), 0.0f);  // not an integer: reads as 0

  // The position is measured from the lower bound, not from zero: value 63 lies 127 steps above
  // -64, which is the whole span and so position 1.
  const ControlMapping negative{-64, 63, nullptr};
  EXPECT_EQ(ControlPositionToValue(negative, 0.0f, false, 1.0f).int_value(), -64);
  EXPECT_FLOAT_EQ(ValueToControlPosition(negative, IntValue(63)), 1.0f);

  // The span is 2^32 - 1, which a 32-bit subtraction can't hold. Both directions must do the
  // arithmetic in a wider type to reach the upper bound exactly.
  const ControlMapping wide{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), nullptr};
  EXPECT_EQ(ControlPositionToValue(wide, 1.0f, false, 1.0f).int_value(), std::numeric_limits<std::int32_t>::max());
  EXPECT_FLOAT_EQ(ValueToControlPosition(wide, IntValue(std::numeric_limits<std::int32_t>::max())), 1.0f);
}

// A span of zero would be a divisor when turning a value into a position. Position 0 is the fixed
// answer, and with or without snapping the value stays 5, although 5 / 10 style rounding could
// otherwise move it.
TEST(ControlPositionMapping, EqualBoundsGiveTheLowerBound) {
  const ControlMapping flat{5, 5, nullptr};
  EXPECT_EQ(ValueToControlPosition(flat, IntValue(5)), 0.0f);
  EXPECT_EQ(ControlPositionToValue(flat, 0.7f, false, 1.0f).int_value(), 5);
  EXPECT_EQ(ControlPositionToValue(flat, 0.7f, true, 1.0f).int_value(), 5);
}

TEST(ControlPositionMapping, TaperShapesTheTravel) {
  const ControlTaperCurve taper = StandardTaper();
  const ControlMapping mapping{0, 127, &taper};
  // 0.25 * 200 = 50 in the first half; 0.75 lies 0.25 into the second half, so 100 + 0.25 * 54 =
  // 113.5, rounded to 114.
  EXPECT_EQ(ControlPositionToValue(mapping, 0.25f, false, 1.0f).int_value(), 50);
  EXPECT_EQ(ControlPositionToValue(mapping, 0.75f, false, 1.0f).int_value(), 114);
  EXPECT_FLOAT_EQ(ValueToControlPosition(mapping, IntValue(100)), 0.5f);
  EXPECT_FLOAT_EQ(ValueToControlPosition(mapping, IntValue(500)), 1.0f);  // clamped into the range first
}

TEST(ControlPositionMapping, AnEmptyTaperIsNoTaper) {
  const ControlTaperCurve empty;
  // The mapping holds a pointer to the curve, so a non-null pointer alone doesn't mean that a
  // taper applies. A curve without points falls back to the linear rule, and 63.5 rounds to 64 as
  // it does with a null pointer.
  const ControlMapping mapping{0, 127, &empty};
  EXPECT_EQ(ControlPositionToValue(mapping, 0.5f, false, 1.0f).int_value(), 64);
  EXPECT_FLOAT_EQ(ValueToControlPosition(mapping, IntValue(127)), 1.0f);
}

// Units run 1, 5, 10, 50, 100 and so on, and the first one not below the step is taken: 10 stays
// 10, but 12.5 already needs 50. Steps that are not finite give 1, while a huge finite step such
// as 3.0e12 stops at 10000000000.
TEST(ControlPositionMapping, SnapUnitFollowsTheStep) {
  struct Case {
    float step;
    std::int64_t unit;
  } cases[] = {
      {0.0f, 1},  {0.5f, 1},   {1.0f, 1},    {3.0f, 5},       {7.0f, 10},
      {10.0f, 10}, {12.5f, 50}, {99.9f, 100}, {600.0f, 1000},
      {std::numeric_limits<float>::quiet_NaN(), 1},
      {std::numeric_limits<float>::infinity(), 1},
      {-std::numeric_limits<float>::infinity(), 1},
      {3.0e12f, 10000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(SnapUnitForStep(c.step), c.unit);
  }
  // 1234 / 50 = 24.68 rounds to 25 units, and the negative value mirrors it. 1224 / 50 = 24.48
  // rounds down to 24 units.
  EXPECT_EQ(SnapToUnit(IntValue(1234), 50).int_value(), 1250);
  EXPECT_EQ(SnapToUnit(IntValue(-1234), 50).int_value(), -1250);
  EXPECT_EQ(SnapToUnit(IntValue(1224), 50).int_value(), 1200);
  // A unit beyond the 32-bit range rounds to its nearest multiple, 0, without overflow.
  EXPECT_EQ(SnapToUnit(IntValue(std::numeric_limits<std::int32_t>::max()), 10000000000).int_value(), 0);
}

TEST(ControlPositionMapping, SnappingRoundsAndClipsButSparesTheBounds) {
  // Range 0..100000: step = 100000 / 1001 = 99.9 per thousandth, unit 100.
  const ControlMapping range{0, 100000, nullptr};
  // Counts the calls, since the results alone can't show whether the clip function was skipped at
  // the bounds.
  int clipped = 0;
  auto clip = [&clipped](ProtocolValue& v) {
    ++clipped;
    if (v.int_value() > 12000) v.set_int_value(12000);
  };
  // The raw value 11345 is 113.45 units of 100, hence 11300. The next position gives 12345, which
  // snaps to 12300 and is then above the clip function's limit of 12000.
  EXPECT_EQ(ControlPositionToValue(range, 0.11345f, true, 1.0f).int_value(), 11300);
  EXPECT_EQ(ControlPositionToValue(range, 0.12345f, true, 1.0f, clip).int_value(), 12000);
  EXPECT_EQ(clipped, 1);
  // The end positions return the range's bounds untouched. Had the clip function run here, 100000
  // would have become 12000 and the count would have risen above 1.
  EXPECT_EQ(ControlPositionToValue(range, 1.0f, true, 1.0f, clip).int_value(), 100000);
  EXPECT_EQ(ControlPositionToValue(range, 0.0f, true, 1.0f, clip).int_value(), 0);
  EXPECT_EQ(clipped, 1);
  // A smaller scale makes a finer unit: 10 here.
  EXPECT_EQ(ControlPositionToValue(range, 0.12345f, true, 0.1f).int_value(), 12350);

  // Range 0..1000: the step stays below 1, nothing snaps.
  const ControlMapping fine{0, 1000, nullptr};
  // 1000 / 1001 is just under 1, so the unit is 1 and 123.4 is merely rounded to an integer.
  EXPECT_EQ(ControlPositionToValue(fine, 0.1234f, true, 1.0f).int_value(), 123);

  // With a taper the unit follows the taper's local slope (200 at 0.25 for a
  // range 0..127 scaled by 100: step 19.98, unit 50).
  const ControlTaperCurve taper = StandardTaper();
  const ControlMapping tapered{0, 127, &taper};
  EXPECT_EQ(ControlPositionToValue(tapered, 0.25f, true, 100.0f).int_value(), 50);
  // The taper gives 0.3 * 200 = 60 here, and the nearest multiple of 50 is 50.
  EXPECT_EQ(ControlPositionToValue(tapered, 0.3f, true, 100.0f).int_value(), 50);
}

}  // namespace
