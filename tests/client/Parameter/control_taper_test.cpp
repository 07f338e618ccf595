// Piecewise-linear control tapers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/ControlTaperCurve.h"

namespace {

using namespace Oskavel;

// Points are added one by one in list order, so a test can hand them over unsorted and watch where
// each one lands.
ControlTaperCurve Curve(std::initializer_list<std::pair<float, int>> points) {
  ControlTaperCurve curve;
  for (const auto& [position, value] : points) curve.AddBreakPoint(position, IntValue(value));
  return curve;
}

TEST(ControlTaperCurve, KeepsBreakPointsInPositionOrder) {
  ControlTaperCurve curve = Curve({{0.5f, 64}, {0.0f, 0}, {1.0f, 127}});
  // Equal positions are allowed and both points are kept. The newcomer goes in front, so 50 ends
  // up at index 1 and the older 64 moves to index 2.
  curve.AddBreakPoint(0.5f, IntValue(50));  // before the point already at 0.5
  ASSERT_EQ(curve.points().size(), 4u);
  EXPECT_EQ(curve.points()[0].position, 0.0f);
  EXPECT_EQ(curve.points()[1].value.int_value(), 50);
  EXPECT_EQ(curve.points()[2].value.int_value(), 64);
  EXPECT_EQ(curve.points()[3].position, 1.0f);
}

TEST(ControlTaperCurve, PositionToValueInterpolatesAndHoldsTheEnds) {
  const ControlTaperCurve curve = Curve({{0.0f, 0}, {0.5f, 100}, {1.0f, 127}});
  // The slope is that of the segment used, in value per unit of position. Exactly at 0.5 the left
  // segment answers with 200. Beyond the ends the value is held, yet the slope is still that of
  // the nearest segment and not 0.
  struct Case {
    float position;
    int value;
    float slope;
  } cases[] = {
      {0.25f, 50, 200.0f}, {0.5f, 100, 200.0f}, {0.75f, 114, 54.0f},  // 113.5 rounds away from zero
      {1.5f, 127, 54.0f},  {-1.0f, 0, 200.0f},  {0.0f, 0, 200.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    // Starts at a value that no case expects, so a call that leaves the slope unwritten is caught.
    float slope = 0.0f;
    const ProtocolValue v = curve.PositionToValue(c.position, &slope);
    ASSERT_TRUE(ValueIsInt(v));
    EXPECT_EQ(v.int_value(), c.value);
    EXPECT_FLOAT_EQ(slope, c.slope);
  }
}

TEST(ControlTaperCurve, ValueToPositionInterpolatesAndHoldsTheEnds) {
  const ControlTaperCurve curve = Curve({{0.0f, 0}, {0.5f, 100}, {1.0f, 127}});
  EXPECT_FLOAT_EQ(curve.ValueToPosition(100), 0.5f);
  // 101 is 1 of the 27 value steps between 100 and 127, so it lies 1/27 of the way through a
  // segment 0.5 wide, at about 0.5185.
  EXPECT_FLOAT_EQ(curve.ValueToPosition(101), 0.5f + 1.0f / 27.0f * 0.5f);
  EXPECT_FLOAT_EQ(curve.ValueToPosition(127), 1.0f);
  EXPECT_FLOAT_EQ(curve.ValueToPosition(200), 1.0f);
  EXPECT_FLOAT_EQ(curve.ValueToPosition(-5), 0.0f);

  // The first point needn't sit at position 0. Everything to its left holds its value 10, and a
  // value below 10 answers with the point's own position 0.2, not with 0.
  const ControlTaperCurve late = Curve({{0.2f, 10}, {1.0f, 20}});
  EXPECT_EQ(late.PositionToValue(0.1f).int_value(), 10);
  EXPECT_EQ(late.PositionToValue(0.2f).int_value(), 10);
  EXPECT_FLOAT_EQ(late.ValueToPosition(3), 0.2f);
}

TEST(ControlTaperCurve, OnePointAnswersEverything) {
  // A single point has no segment to take a slope from, so 1 is reported as a neutral slope, at
  // the point itself as well as on either side of it.
  const ControlTaperCurve curve = Curve({{0.3f, 42}});
  for (float x : {-1.0f, 0.3f, 0.9f}) {
    float slope = 0.0f;
    EXPECT_EQ(curve.PositionToValue(x, &slope).int_value(), 42);
    EXPECT_EQ(slope, 1.0f);
  }
  EXPECT_FLOAT_EQ(curve.ValueToPosition(-100), 0.3f);
  EXPECT_FLOAT_EQ(curve.ValueToPosition(100), 0.3f);
}

TEST(ControlTaperCurve, EndValuesComeBackWholeButCountAsZeroInBetween) {
  ControlTaperCurve curve;
  curve.AddBreakPoint(0.0f, FloatValue(2.5f));
  curve.AddBreakPoint(1.0f, IntValue(100));
  // At an end the stored value is handed back as it is, with its own kind. Between points the
  // integer payloads are used, and a float has none, so it counts as 0: halfway gives 50, where
  // 2.5 would have led to 51.25.
  const ProtocolValue first = curve.PositionToValue(0.0f);
  ASSERT_TRUE(ValueIsFloat(first));
  EXPECT_EQ(first.float_value(), 2.5f);
  EXPECT_EQ(curve.PositionToValue(0.5f).int_value(), 50);  // interpolated from 0, not 2.5
}

TEST(ControlTaperCurve, DegeneratePointsGiveFiniteAnswers) {
  // Two points at one position, and positions that are not numbers: no
  // division by zero reaches the caller.
  const ControlTaperCurve stacked = Curve({{0.5f, 0}, {0.5f, 100}});
  float slope = 0.0f;
  stacked.PositionToValue(0.2f, &slope);
  EXPECT_EQ(slope, 1.0f);
  stacked.PositionToValue(0.7f, &slope);
  EXPECT_EQ(slope, 1.0f);
  EXPECT_FLOAT_EQ(stacked.ValueToPosition(50), 0.5f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with a position that is not a number are false, so its place in the order has
  // little meaning. The test therefore pins a finite slope and an integer result, not a particular
  // value.
  const ControlTaperCurve odd = Curve({{nan, 0}, {1.0f, 10}});
  const ProtocolValue v = odd.PositionToValue(0.5f, &slope);
  EXPECT_TRUE(std::isfinite(slope));
  EXPECT_TRUE(ValueIsInt(v));

  // Without points there is no value to hold, so the answer is null, with slope 1 and position 0.
  const ControlTaperCurve empty;
  EXPECT_TRUE(ValuesEqual(empty.PositionToValue(0.5f, &slope), NullValue()));
  EXPECT_EQ(slope, 1.0f);
  EXPECT_EQ(empty.ValueToPosition(7), 0.0f);
}

TEST(ControlTaperCurve, ReadsAndWritesTaperRecords) {
  UldaProtocolMessage::ControlTaper record;
  EXPECT_FALSE(ControlTaperCurve::FromMessage(record).has_value());  // no taper kind
  record.mutable_piecewise_linear();
  EXPECT_FALSE(ControlTaperCurve::FromMessage(record).has_value());  // a taper without points is no taper

  // Added out of order on purpose: reading must sort them. The fourth point, at 0.25 and without a
  // value, has to land at index 1.
  for (auto [position, value] : {std::pair{1.0f, 127}, {0.0f, 0}, {0.5f, 100}}) {
    auto* point = record.mutable_piecewise_linear()->add_break_point();
    point->set_control_position(position);
    point->mutable_value()->set_int_value(value);
  }
  record.mutable_piecewise_linear()->add_break_point()->set_control_position(0.25f);  // value absent

  const auto curve = ControlTaperCurve::FromMessage(record);
  ASSERT_TRUE(curve.has_value());
  ASSERT_EQ(curve->points().size(), 4u);
  EXPECT_EQ(curve->points()[1].position, 0.25f);
  EXPECT_TRUE(ValuesEqual(curve->points()[1].value, NullValue()));
  // The null point lies outside the segment from 0.5 to 1.0, so this answer is the same as without
  // it.
  EXPECT_EQ(curve->PositionToValue(0.75f).int_value(), 114);

  UldaProtocolMessage::ControlTaper written;
  curve->WriteToMessage(&written);
  // Writing follows the sorted order, not that of the record read. The absent value becomes an
  // explicit null_value, so the field is set in the written record though it was unset before.
  ASSERT_EQ(written.piecewise_linear().break_point_size(), 4);
  EXPECT_EQ(written.piecewise_linear().break_point(0).control_position(), 0.0f);
  EXPECT_EQ(written.piecewise_linear().break_point(1).value().value_type_case(), UldaProtocolMessage::Value::kNullValue);
  EXPECT_EQ(written.piecewise_linear().break_point(3).value().int_value(), 127);
}

}  // namespace
