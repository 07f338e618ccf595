// Tapers and remappings as the descriptors use them: made from their
// records, answering in variant values, and written back.
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/BasicParameterDescriptor.h"
#include "Oskavel/Parameter/ParameterDescriptorRemappingSet.h"
#include "Oskavel/Parameter/PiecewiseLinearParameterControlTaper.h"
#include "Oskavel/Parameter/SharedParameterInstances.h"
#include "support/variant_value_printer.h"

namespace {

using namespace Oskavel;
using RemappingRecord = UldaProtocolMessage::ParameterDescriptorRemapping;

VariantValue TaperInt(std::int32_t v) { return VariantValue::MakeInt(v); }

// Adds the points in the order given and does not sort them, so a test can pass a record that is
// out of order.
UldaProtocolMessage::ControlTaper TaperRecord(std::initializer_list<std::pair<float, int>> points) {
  UldaProtocolMessage::ControlTaper record;
  // Selects the linear kind even when no points follow. That makes a record with an empty list
  // different from one with no kind at all.
  auto* linear = record.mutable_piecewise_linear();
  for (const auto& [position, value] : points) {
    auto* point = linear->add_break_point();
    point->set_control_position(position);
    point->mutable_value()->set_int_value(value);
  }
  return record;
}

TEST(PiecewiseLinearParameterControlTaper, MadeOnlyFromRecordsWithPoints) {
  // Neither a record without a kind nor a linear one without points makes a taper; the caller gets
  // null and has to check for it.
  EXPECT_EQ(PiecewiseLinearParameterControlTaper::Create(UldaProtocolMessage::ControlTaper()), nullptr);
  EXPECT_EQ(PiecewiseLinearParameterControlTaper::Create(TaperRecord({})), nullptr);

  // The middle point comes first on purpose: the taper sorts its points by position, which
  // interpolation between neighbours needs.
  const auto taper = PiecewiseLinearParameterControlTaper::Create(TaperRecord({{0.5f, 100}, {0.0f, 0}, {1.0f, 127}}));
  ASSERT_NE(taper, nullptr);
  ASSERT_EQ(taper->GetNumBreakPoints(), 3u);
  float slope = 0.0f;
  EXPECT_EQ(taper->ControlPositionToValue(0.25f, &slope), TaperInt(50));
  // The slope is value per full travel: 100 over half the travel is 200.
  EXPECT_FLOAT_EQ(slope, 200.0f);
  EXPECT_EQ(taper->ControlPositionToValue(1.5f, &slope), TaperInt(127));
  // Past the end the position is clipped to 1, and the slope is that of the last segment, 27 / 0.5
  // = 54.
  EXPECT_FLOAT_EQ(slope, 54.0f);
  EXPECT_FLOAT_EQ(taper->ValueToControlPosition(TaperInt(200)), 1.0f);
  EXPECT_FLOAT_EQ(taper->ValueToControlPosition(VariantValue::MakeText("100")), 0.0f);  // reads as 0

  UldaProtocolMessage::ControlTaper written;
  taper->WriteToMessage(&written);
  // Written in sorted order, so a record that came unsorted does not come back byte for byte.
  EXPECT_EQ(written.SerializeAsString(), TaperRecord({{0.0f, 0}, {0.5f, 100}, {1.0f, 127}}).SerializeAsString());
}

TEST(PiecewiseLinearParameterControlTaper, PointValuesReadAsVariantValues) {
  auto record = TaperRecord({{0.0f, 0}});
  // A UUID has 16 bytes. One byte short, it reads as null and the point is kept.
  record.mutable_piecewise_linear()->mutable_break_point(0)->mutable_value()->set_uuid_value(std::string(15, 'u'));
  const auto taper = PiecewiseLinearParameterControlTaper::Create(record);
  ASSERT_NE(taper, nullptr);
  // With a single point there is no segment to interpolate on, so position 0.3 gives that point's
  // value.
  EXPECT_TRUE(taper->ControlPositionToValue(0.3f).IsNull());
  UldaProtocolMessage::ControlTaper written;
  taper->WriteToMessage(&written);
  // The short bytes were dropped on reading, so a null is written in their place.
  EXPECT_EQ(written.piecewise_linear().break_point(0).value().value_type_case(),
            UldaProtocolMessage::Value::kNullValue);
}

RemappingRecord LinearRecord(const std::string& name, VariantValue min, VariantValue max) {
  RemappingRecord record;
  record.set_remap_from_descriptor_name(name);
  record.set_transform_type(RemappingRecord::TRANSFORM_LINEAR);
  // Only the bounds of the target are set. Its type stays at the default, numeric int, which is
  // why the remapping gets the integer text converter.
  min.ToMessage(record.mutable_remap_to_descriptor()->mutable_min_value());
  max.ToMessage(record.mutable_remap_to_descriptor()->mutable_max_value());
  return record;
}

// Repeated keys go into the record as given, so the reader is the one that settles which pair
// counts.
RemappingRecord TableRecord(const std::string& name, std::initializer_list<std::pair<int, int>> pairs) {
  RemappingRecord record;
  record.set_remap_from_descriptor_name(name);
  record.set_transform_type(RemappingRecord::TRANSFORM_TABLE);
  for (const auto& [from, to] : pairs) {
    auto* entry = record.add_transform_table();
    entry->mutable_from()->set_int_value(from);
    entry->mutable_to()->set_int_value(to);
  }
  return record;
}

TEST(ParameterDescriptorRemapping, LinearBetweenTheRanges) {
  const BasicParameterDescriptor source("Level", 0, 127, ParameterDescriptor::kNumericInt);
  const auto remapping = ParameterDescriptorRemapping::Create(LinearRecord("Level", TaperInt(0), TaperInt(1000)));
  ASSERT_NE(remapping, nullptr);
  EXPECT_EQ(remapping->GetTransformType(), 0);
  EXPECT_EQ(remapping->GetRemapFromName(), "Level");
  EXPECT_EQ(remapping->GetTarget().GetMaxInt(), 1000);
  // Compares addresses: integer targets use one shared converter.
  EXPECT_EQ(remapping->GetTextConverter(), &GetPlainIntegerTextConverter());
  // 64 / 127 * 1000 is 503.9, rounded to 504. Back again, 504 / 1000 * 127 is 64.01, so the
  // rounded value returns to 64.
  EXPECT_EQ(remapping->RemapToTarget(source, TaperInt(64)), TaperInt(504));
  EXPECT_EQ(remapping->RemapFromTarget(source, TaperInt(504)), TaperInt(64));

  // An empty source range gives the minimum of the range mapped into.
  const BasicParameterDescriptor flat("Flat", 3, 3, ParameterDescriptor::kNumericInt);
  // The source range has no width to divide by, so the target's minimum is the answer. In the
  // other direction any share of a zero width adds nothing to 3.
  EXPECT_EQ(remapping->RemapToTarget(flat, TaperInt(3)), TaperInt(0));
  EXPECT_EQ(remapping->RemapFromTarget(flat, TaperInt(700)), TaperInt(3));

  // Floats map without rounding between float ranges.
  class FloatRange : public BasicParameterDescriptor {
   public:
    // The bounds passed to the base are placeholders; the two overrides below supply the float
    // range that the remapping reads.
    FloatRange() : BasicParameterDescriptor("Mix", 0, 0, kNumericFloat) {}
    VariantValue GetMinValue() const override { return VariantValue::MakeFloat(0.0f); }
    VariantValue GetMaxValue() const override { return VariantValue::MakeFloat(1.0f); }
  } unit;
  const auto percent =
      ParameterDescriptorRemapping::Create(LinearRecord("Mix", VariantValue::MakeFloat(0.0f), VariantValue::MakeFloat(100.0f)));
  // 0.255 of 0 to 100 is 25.5. Rounding as for integers would have given 26.
  EXPECT_EQ(percent->RemapToTarget(unit, VariantValue::MakeFloat(0.255f)), VariantValue::MakeFloat(25.5f));
}

TEST(ParameterDescriptorRemapping, TableThroughItsPairs) {
  const ParameterDescriptor& source = GetDefaultParameterDescriptor();
  // Two pairs share the key 2 so that the cases can show which one is kept.
  const auto table = ParameterDescriptorRemapping::Create(TableRecord("Shape", {{1, 10}, {2, 20}, {2, 25}}));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetTransformType(), 1);
  struct Case {
    std::int32_t value;
    // Mapping from the target looks a value up among the keys and gives the other side, so 2
    // becomes 25. Mapping to the target searches the other side and gives the key, so 25 becomes
    // 2. The directions also differ on a miss: the first keeps the value, the second gives the
    // first key.
    std::int32_t from_target, to_target;
  } cases[] = {
      {2, 25, 1},   // the later pair for key 2 won
      {3, 3, 1},    // no key 3: unchanged; no pair maps to 3: the first from
      {25, 25, 2},
      {10, 10, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(table->RemapFromTarget(source, TaperInt(c.value)), TaperInt(c.from_target));
    EXPECT_EQ(table->RemapToTarget(source, TaperInt(c.value)), TaperInt(c.to_target));
  }

  // An empty table leaves every value as it is.
  const auto empty = ParameterDescriptorRemapping::Create(TableRecord("Empty", {}));
  // Without pairs there is no first key to fall back on, so this direction leaves the value alone
  // too.
  EXPECT_EQ(empty->RemapToTarget(source, TaperInt(7)), TaperInt(7));
  EXPECT_EQ(empty->RemapFromTarget(source, TaperInt(7)), TaperInt(7));
  // No target in the record: empty data, integer texts.
  EXPECT_EQ(empty->GetTarget().GetType(), ParameterDescriptor::kNumericInt);
  EXPECT_EQ(empty->GetTarget().GetName(), "");
  EXPECT_EQ(empty->GetTextConverter(), &GetPlainIntegerTextConverter());

  RemappingRecord text_target = TableRecord("Names", {});
  text_target.mutable_remap_to_descriptor()->set_type(UldaProtocolMessage::ParameterDescriptor::STRING_LIST);
  // A target of another type than integer, here a string list, has no converter, so callers must
  // be ready for null.
  EXPECT_EQ(ParameterDescriptorRemapping::Create(text_target)->GetTextConverter(), nullptr);

  RemappingRecord written;
  table->SaveToMessage(&written);
  // The repeated key was merged on reading, so three pairs went in and two come out, the second
  // with the later value.
  EXPECT_EQ(written.transform_table_size(), 2);
  EXPECT_EQ(written.transform_table(1).to().int_value(), 25);
  RemappingRecord table_only;
  // Writes the table but no target descriptor, so the result does not describe the whole
  // remapping.
  table->WriteToMessage(&table_only);
  EXPECT_EQ(table_only.transform_table_size(), 2);
  EXPECT_FALSE(table_only.has_remap_to_descriptor());
}

TEST(ParameterDescriptorRemappingSet, ReadsSkipsFindsAndWritesBack) {
  google::protobuf::RepeatedPtrField<RemappingRecord> records;
  *records.Add() = LinearRecord("Level", TaperInt(0), TaperInt(100));
  RemappingRecord unknown = TableRecord("Bad", {});
  // The number 2 is neither linear nor table. No remapping can be made for it, and the set has to
  // pass over it without giving up the rest.
  unknown.set_transform_type(static_cast<RemappingRecord::TransformType>(2));
  *records.Add() = unknown;
  *records.Add() = TableRecord("Shape", {{1, 10}});
  *records.Add() = TableRecord("Level", {{5, 6}});

  ParameterDescriptorRemappingSet set;
  set.ReadFromMessage(records);
  // Four records went in; the one of unknown kind left no gap or null entry.
  EXPECT_EQ(set.Size(), 3u);
  EXPECT_EQ(ParameterDescriptorRemapping::Create(unknown), nullptr);
  ASSERT_NE(set.FindByName("Level"), nullptr);
  EXPECT_EQ(set.FindByName("Level")->GetTransformType(), 0);  // the first match
  // Names are compared with case.
  EXPECT_EQ(set.FindByName("level"), nullptr);

  google::protobuf::RepeatedPtrField<RemappingRecord> written;
  set.WriteToMessage(&written);
  ASSERT_EQ(written.size(), 3);
  // The order of the records is kept and the skipped one closes up, so the third record is now at
  // index 1.
  EXPECT_EQ(written.Get(1).remap_from_descriptor_name(), "Shape");

  set.Remove(set.FindByName("Level"));
  // Removal takes out the one object passed in and not everything of that name, so the second
  // remapping of the same name now comes to light.
  EXPECT_EQ(set.FindByName("Level")->GetTransformType(), 1);
  // Null is ignored, so the result of a failed search can be passed straight on.
  set.Remove(nullptr);
  EXPECT_EQ(set.Size(), 2u);

  // Loading keeps the kind and takes the record's name, target and table.
  auto shape = set.FindByName("Shape");
  // The record is of the same kind as the remapping. Loading works on the object in place, so the
  // pointer found above stays usable under the new name.
  shape->LoadFromMessage(TableRecord("Curve", {{4, 40}}));
  EXPECT_EQ(shape->GetRemapFromName(), "Curve");
  EXPECT_EQ(shape->RemapFromTarget(GetDefaultParameterDescriptor(), TaperInt(4)), TaperInt(40));
}

}  // namespace
