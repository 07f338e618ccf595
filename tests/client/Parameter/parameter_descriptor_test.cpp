// Parameter descriptors: the type table, control positions and steps,
// writing to and reading from the protocol record, and listeners.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/BasicParameterDescriptor.h"
#include "Oskavel/Parameter/ParameterDescriptorStorage.h"
#include "Oskavel/Parameter/PiecewiseLinearParameterControlTaper.h"
#include "support/variant_value_printer.h"

namespace {

using Oskavel::BasicParameterDescriptor;
using Oskavel::ParameterDescriptor;
using Oskavel::ParameterDescriptorStorage;
using Oskavel::PiecewiseLinearParameterControlTaper;
using Oskavel::VariantValue;

VariantValue Int(std::int32_t v) { return VariantValue::MakeInt(v); }

// A range with an optional taper, a coarse step and a unit.
class RangeDescriptor : public BasicParameterDescriptor {
 public:
  // The coarse step defaults to 1. With that default a coarse offset depends on the width of the
  // range, as the offset cases below show.
  RangeDescriptor(std::int32_t min, std::int32_t max, std::int32_t coarse_step = 1)
      : BasicParameterDescriptor("Range", min, max, kNumericInt), coarse_step_(coarse_step) {}
  std::int32_t GetCoarseStep() const override { return coarse_step_; }
  std::shared_ptr<Oskavel::ParameterControlTaper> GetControlTaper() const override { return taper; }
  // Null until a test sets it, and then the mapping is linear between the bounds. It is public so
  // that a test can attach or replace a taper on a finished descriptor.
  std::shared_ptr<PiecewiseLinearParameterControlTaper> taper;

 private:
  std::int32_t coarse_step_;
};

// Two segments meet at position 0.5. The first half of the travel covers 0 to 100, a slope of 200;
// the second covers 100 to 127, a slope of 54.
std::shared_ptr<PiecewiseLinearParameterControlTaper> StandardTaper() {
  auto taper = std::make_shared<PiecewiseLinearParameterControlTaper>();
  taper->AddBreakPoint(0.0f, Int(0));
  taper->AddBreakPoint(0.5f, Int(100));
  taper->AddBreakPoint(1.0f, Int(127));
  return taper;
}

TEST(ParameterDescriptor, TypeTableMapsBothWays) {
  // Rows 6, 7 and 8 are the ones where the two numberings differ; 9 and -1 lie outside the table
  // and fall back to 0.
  struct Case {
    std::int32_t local, protocol;
  } to_protocol[] = {{0, 0}, {1, 1}, {5, 5}, {6, 8}, {7, 6}, {8, 7}, {9, 0}, {-1, 0}};
  for (const auto& c : to_protocol) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(ParameterDescriptor::ToProtocolType(c.local), c.protocol);
  }
  // The reverse direction has its own expectations because the rotated entries are not their own
  // inverse: protocol 6 is local 7, while local 6 is protocol 8.
  struct Back {
    std::int32_t protocol, local;
  } to_local[] = {{8, 6}, {6, 7}, {7, 8}, {3, 3}, {9, 0}, {-4, 0}};
  for (const auto& c : to_local) {
    SCOPED_TRACE(c.protocol);
    EXPECT_EQ(ParameterDescriptor::FromProtocolType(c.protocol), c.local);
  }
}

TEST(ParameterDescriptor, ControlPositionsAndValuesWithoutTaper) {
  const RangeDescriptor range(0, 127);
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(127)), 1.0f);
  // Values outside the range are clipped, so a position stays within 0 to 1: 200 gives 1 and -9
  // gives 0.
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(200)), 1.0f);
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(-9)), 0.0f);
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(VariantValue::MakeFloat(60.0f)), 0.0f);  // not an int32: 0
  // With snapping off the scale of 7 plays no part in the result.
  EXPECT_EQ(range.ControlPositionToValue(0.5f, false, 7.0f), Int(64));  // 63.5 away from zero
  // The position is clipped as well; unclipped, 1.5 * 127 would give 190.5.
  EXPECT_EQ(range.ControlPositionToValue(1.5f, false, 1.0f), Int(127));
  // NaN must be caught before the conversion to an integer, which C++ leaves undefined for it. The
  // answer here is the minimum.
  EXPECT_EQ(range.ControlPositionToValue(NAN, false, 1.0f), Int(0));

  // Equal bounds: position 0 and the minimum, no division by zero.
  const RangeDescriptor flat(5, 5);
  EXPECT_EQ(flat.ValueToControlPosition(Int(5)), 0.0f);
  // With equal bounds the answer is the one possible value, whatever the position and even with
  // snapping on.
  EXPECT_EQ(flat.ControlPositionToValue(0.7f, true, 1.0f), Int(5));
}

TEST(ParameterDescriptor, SnappingRoundsToAUnitAndClips) {
  // 0..100000: slope 100000, step 99.9 per thousandth, unit 100.
  const RangeDescriptor range(0, 100000);
  // The position gives 11345, and the nearest multiple of 100 is 11300.
  EXPECT_EQ(range.ControlPositionToValue(0.11345f, true, 1.0f), Int(11300));
  EXPECT_EQ(range.ControlPositionToValue(1.0f, true, 1.0f), Int(100000));  // the ends are never snapped
  // Scale 12.5 * 1001 / 100000 makes the step 12.5: unit 50.
  const float scale = 12.5f * 1001.0f / 100000.0f;
  // The raw value is 1234. Divided by the unit of 50 that is 24.68, which rounds to 25 units, so
  // 1250.
  EXPECT_EQ(range.ControlPositionToValue(0.01234f, true, scale), Int(1250));
  // A non-finite slope or scale snaps with unit 1: the value stays as it is.
  EXPECT_EQ(range.ControlPositionToValue(0.01234f, true, INFINITY), Int(1234));
  EXPECT_EQ(range.ControlPositionToValue(0.01234f, true, NAN), Int(1234));

  // A snapped value beyond the maximum is clipped by the descriptor.
  const RangeDescriptor odd(-1234, 1240);
  // The step is slope * scale / 1001. The slope here is 1240 + 1234 = 2474, so this scale cancels
  // it and leaves exactly the wanted 50.
  const float coarse = 50.0f * 1001.0f / 2474.0f;  // step 50
  EXPECT_EQ(odd.ControlPositionToValue(0.996f, true, coarse), Int(1240));  // 1230 snaps to 1250
  // Multiples are counted from zero and not from the minimum: -1209 / 50 is -24.18, so -24 units
  // give -1200. Counted from -1234 the nearest stop would be -1234 itself.
  EXPECT_EQ(odd.ControlPositionToValue(0.01f, true, coarse), Int(-1200));  // -1209, halves away from zero
}

// With a taper, the slope of the segment under the position decides the snapping unit, not the
// width of the whole range. At 0.3 the raw value is 60, and with a unit of 50 it snaps to 50.
TEST(ParameterDescriptor, ATaperShapesPositionsAndSnapping) {
  RangeDescriptor range(0, 127);
  range.taper = StandardTaper();
  EXPECT_EQ(range.ControlPositionToValue(0.25f, false, 1.0f), Int(50));
  // Halfway through the second segment: 100 + 0.25 * 54 = 113.5, rounded away from zero to 114.
  EXPECT_EQ(range.ControlPositionToValue(0.75f, false, 1.0f), Int(114));
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(100)), 0.5f);
  // One value above the joint is 1/27 of the second segment, which itself takes up half of the
  // travel.
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(101)), 0.5f + 0.5f / 27.0f);
  // Slope 200 at 0.25, scaled by 100: step 19.98, unit 50.
  EXPECT_EQ(range.ControlPositionToValue(0.3f, true, 100.0f), Int(50));

  // A taper without break points is no taper: linear over the range.
  range.taper = std::make_shared<PiecewiseLinearParameterControlTaper>();
  // The empty taper is set but has nothing to interpolate between, so the result matches the one
  // without a taper: 63.5 rounds to 64.
  EXPECT_EQ(range.ControlPositionToValue(0.5f, false, 1.0f), Int(64));
  EXPECT_FLOAT_EQ(range.ValueToControlPosition(Int(127)), 1.0f);
}

// A fine offset adds the steps. A coarse one multiplies them by the coarse step; when that is 1
// and the range is wide, it moves the control position instead. The sums saturate at the int32
// limits but are not clipped to the descriptor's range.
TEST(ParameterDescriptor, OffsetBySteps) {
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const RangeDescriptor narrow(0, 127);
  const RangeDescriptor wide(0, 1000);
  const RangeDescriptor stepped(0, 1000, 10);
  // The width of this range does not fit an int32. In the last two cases below, kMax - 1 + 5 and
  // kMin + 1 - 3000 both leave the int32 range and must stop at its end, not wrap round.
  const RangeDescriptor full(kMin, kMax, 1000);
  struct Case {
    const char* what;
    // A reference, so each case uses one of the descriptors declared above, and these must outlive
    // the table.
    const RangeDescriptor& descriptor;
    VariantValue value;
    std::int32_t steps;
    bool coarse;
    VariantValue expected;
  } cases[] = {
      {"fine", narrow, Int(10), 3, false, Int(13)},
      {"coarse below 250 adds the steps", narrow, Int(10), -3, true, Int(7)},
      {"not clipped", narrow, Int(126), 5, false, Int(131)},
      // 0.004 of the travel per step, snapped with unit 1 (step 1000/1001).
      {"coarse over 1000 moves the position", wide, Int(500), 2, true, Int(508)},
      {"coarse step 10", stepped, Int(500), 2, true, Int(520)},
      {"not an int32 counts as 0", narrow, VariantValue::MakeText("9"), 2, false, Int(2)},
      {"saturates up", full, Int(kMax - 1), 5, false, Int(kMax)},
      {"saturates down with a coarse step", full, Int(kMin + 1), -3, true, Int(kMin)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.descriptor.OffsetValueBySteps(c.value, c.steps, c.coarse), c.expected);
  }
}

// Fills the fields the storage keeps and leaves out the control taper, because the storage reports
// none and a taper would break the byte comparison after writing back.
UldaProtocolMessage::ParameterDescriptor FullRecord() {
  UldaProtocolMessage::ParameterDescriptor record;
  record.set_name("Cutoff");
  record.set_type(UldaProtocolMessage::ParameterDescriptor::MULTISAMPLE_SELECTOR);
  record.set_can_modulate(true);
  record.set_allow_undo(true);
  record.mutable_min_value()->set_int_value(-10);
  record.mutable_max_value()->set_int_value(200);
  record.set_unit_text("Hz");
  record.set_max_text_length(12);
  record.add_value_group_name("Low");
  record.add_value_group_name("High");
  return record;
}

TEST(ParameterDescriptorStorage, ReadsARecordAndWritesItBack) {
  ParameterDescriptorStorage storage;
  // Fresh storage has null bounds, not 0, so unset and zero can be told apart before a record is
  // read.
  EXPECT_TRUE(storage.GetMinValue().IsNull());
  EXPECT_EQ(storage.GetType(), ParameterDescriptor::kNumericInt);
  EXPECT_FALSE(storage.AllowsUndo());

  const auto record = FullRecord();
  storage.SetFromMessage(record);
  EXPECT_EQ(storage.GetName(), "Cutoff");
  // The record holds the protocol's 8, which the storage has turned into the client's 6; writing
  // turns it back.
  EXPECT_EQ(storage.GetType(), ParameterDescriptor::kMultisampleSelector);
  EXPECT_EQ(storage.GetMinInt(), -10);
  EXPECT_EQ(storage.GetMaxValue(), Int(200));
  EXPECT_TRUE(storage.CanModulate());
  EXPECT_EQ(storage.GetUnitText(), "Hz");
  EXPECT_EQ(storage.GetMaxTextLength(), 12);
  EXPECT_EQ(storage.GetNumValueGroupNames(), 2);
  EXPECT_EQ(storage.GetValueGroupName(1), "High");
  EXPECT_EQ(storage.GetValueGroupName(2), "");
  EXPECT_EQ(storage.GetValueGroupName(-1), "");
  // The storage has data but no way to convert texts, so it gives fixed answers: 0 for a text and
  // an empty text for a value.
  EXPECT_EQ(storage.ConvertTextToValue("77"), Int(0));
  EXPECT_EQ(storage.ConvertValueToText(Int(77)), "");
  EXPECT_EQ(storage.GetControlTaper(), nullptr);

  UldaProtocolMessage::ParameterDescriptor written;
  storage.WriteToMessage(&written);
  EXPECT_EQ(written.SerializeAsString(), record.SerializeAsString());

  // An empty record: absent bounds read as null and are written as null_value.
  storage.SetFromMessage(UldaProtocolMessage::ParameterDescriptor());
  EXPECT_TRUE(storage.GetMaxValue().IsNull());
  // Reading replaces what was there. The two names of the previous record are gone and not added
  // to.
  EXPECT_EQ(storage.GetNumValueGroupNames(), 0);
  UldaProtocolMessage::ParameterDescriptor minimal;
  storage.WriteToMessage(&minimal);
  EXPECT_FALSE(minimal.has_control_taper());
  EXPECT_EQ(minimal.name(), "");
  EXPECT_EQ(minimal.min_value().value_type_case(), UldaProtocolMessage::Value::kNullValue);

  UldaProtocolMessage::ParameterDescriptor unknown_type;
  // The cast stores a number the enum has no name for. As 9 is outside the type table, it reads as
  // type 0, numeric int.
  unknown_type.set_type(static_cast<UldaProtocolMessage::ParameterDescriptor::Type>(9));
  storage.SetFromMessage(unknown_type);
  EXPECT_EQ(storage.GetType(), ParameterDescriptor::kNumericInt);
}

TEST(ParameterDescriptor, WritesItsTaperAndMapsATypeOutsideTheTable) {
  class Odd : public RangeDescriptor {
   public:
    Odd() : RangeDescriptor(0, 127) {}
    // The number 42 has no entry in the table, so writing must fall back to protocol type 0 and
    // not send 42.
    ParameterType GetType() const override { return static_cast<ParameterType>(42); }
  } odd;
  odd.taper = StandardTaper();
  UldaProtocolMessage::ParameterDescriptor written;
  odd.WriteToMessage(&written);
  EXPECT_EQ(written.type(), UldaProtocolMessage::ParameterDescriptor::NUMERIC_INT);
  // An assertion that stops the test, because the next check indexes the second break point.
  ASSERT_EQ(written.control_taper().piecewise_linear().break_point_size(), 3);
  EXPECT_EQ(written.control_taper().piecewise_linear().break_point(1).value().int_value(), 100);
  EXPECT_EQ(written.unit_text(), "");
}

// Logs callbacks in the order they arrive, so a test can check order and number together.
struct RecordingListener : ParameterDescriptor::Listener {
  void ParameterDescriptorChanged(ParameterDescriptor* d) override {
    events.push_back("changed");
    // Leaves the list while the descriptor is still walking through it. A plain loop over the list
    // could skip the next listener or use an invalid iterator.
    if (remove_on_change) d->RemoveListener(this);
  }
  // The name must still be readable when this callback runs, so deletion has to be announced
  // before the name is destroyed.
  void ParameterDescriptorDeleted(ParameterDescriptor* d) override { events.push_back("deleted " + d->GetName()); }
  std::vector<std::string> events;
  bool remove_on_change = false;
};

TEST(ParameterDescriptor, ListenersHearChangesAndDeletion) {
  // Declared outside the block below because the descriptor calls its listeners as it is
  // destroyed, and they must still exist then.
  RecordingListener first, leaving, last;
  leaving.remove_on_change = true;
  {
    RangeDescriptor descriptor(0, 1);
    descriptor.AddListener(&first);
    descriptor.AddListener(&leaving);
    // Registering the same listener twice brings no second call: its log holds a single change.
    descriptor.AddListener(&leaving);
    descriptor.AddListener(&last);
    // The callback to run is passed as a member pointer. During this round the middle listener
    // removes itself, and the one after it must still be reached.
    descriptor.NotifyListeners(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
    descriptor.NotifyListeners(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
  }
  // Two rounds and then the deletion at the end of the block. The listener that left hears neither
  // the second round nor the deletion.
  EXPECT_EQ(first.events, (std::vector<std::string>{"changed", "changed", "deleted Range"}));
  EXPECT_EQ(leaving.events, (std::vector<std::string>{"changed"}));
  EXPECT_EQ(last.events, first.events);
}

}  // namespace
