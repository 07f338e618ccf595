// Remapping records: linear and table transforms, records, lookup by name.
#include <limits>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/DescriptorRemapping.h"
#include "Oskavel/Parameter/ParameterTypeTable.h"

namespace {

using namespace Oskavel;
using Record = UldaProtocolMessage::ParameterDescriptorRemapping;

// The transform type is left unset, and such a record is read as linear. The target's bounds are
// the only other data; the source's bounds are not stored but passed in with each remap call.
Record LinearRecord(const std::string& name, ProtocolValue target_min, ProtocolValue target_max) {
  Record record;
  record.set_remap_from_descriptor_name(name);
  *record.mutable_remap_to_descriptor()->mutable_min_value() = target_min;
  *record.mutable_remap_to_descriptor()->mutable_max_value() = target_max;
  return record;
}

// Pairs go in exactly as listed, repeats and odd order included, because the tests rely on how
// reading sorts and merges them.
Record TableRecord(const std::string& name, std::initializer_list<std::pair<ProtocolValue, ProtocolValue>> pairs) {
  Record record;
  record.set_remap_from_descriptor_name(name);
  record.set_transform_type(Record::TRANSFORM_TABLE);
  for (const auto& [from, to] : pairs) {
    auto* entry = record.add_transform_table();
    *entry->mutable_from() = from;
    *entry->mutable_to() = to;
  }
  return record;
}

// Holds the same number under another value case, to show that table matching compares kinds as
// well as numbers.
ProtocolValue Int64(std::int64_t v) {
  ProtocolValue value;
  value.set_int_64_value(v);
  return value;
}

TEST(DescriptorRemapping, LinearMapsBetweenRangesWithRounding) {
  const auto to100 = DescriptorRemapping::FromRecord(LinearRecord("Level", IntValue(0), IntValue(100)));
  ASSERT_TRUE(to100.has_value());
  EXPECT_EQ(to100->kind(), RemappingKind::kLinear);
  const ProtocolValue smin = IntValue(0), smax = IntValue(127);
  // Forward, 64 * 100 / 127 = 50.39 becomes 50. Backward, 50 * 127 / 100 = 63.5 rounds away from
  // zero to 64, which is what makes this pair come back to where it began.
  struct Case {
    bool forward;
    int in, out;
  } cases[] = {{true, 64, 50}, {false, 50, 64}, {true, 127, 100}, {true, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const ProtocolValue out = c.forward ? to100->RemapToTarget(smin, smax, IntValue(c.in))
                                        : to100->RemapFromTarget(smin, smax, IntValue(c.in));
    EXPECT_EQ(out.int_value(), c.out);
  }

  const auto to1000 = DescriptorRemapping::FromRecord(LinearRecord("Level", IntValue(0), IntValue(1000)));
  // 64 * 1000 / 127 = 503.94 rounds to 504, and 504 * 127 / 1000 = 64.008 returns to 64. The finer
  // target leaves more room for the rounding error.
  EXPECT_EQ(to1000->RemapToTarget(smin, smax, IntValue(64)).int_value(), 504);
  EXPECT_EQ(to1000->RemapFromTarget(smin, smax, IntValue(504)).int_value(), 64);

  // Floats map through the float payloads of the bounds, without rounding.
  const auto unit = DescriptorRemapping::FromRecord(LinearRecord("Mix", FloatValue(0.0f), FloatValue(100.0f)));
  const ProtocolValue f = unit->RemapToTarget(FloatValue(0.0f), FloatValue(1.0f), FloatValue(0.255f));
  ASSERT_TRUE(ValueIsFloat(f));
  EXPECT_FLOAT_EQ(f.float_value(), 25.5f);
}

TEST(DescriptorRemapping, EqualBoundsGiveTheLowerBoundOfTheResult) {
  const auto flat_target = DescriptorRemapping::FromRecord(LinearRecord("X", IntValue(7), IntValue(7)));
  // A target of width zero can give just one value. In the other direction that width would be the
  // divisor, so the source's lower bound 10 is returned; with a flat source, as in the third
  // check, the target's lower bound is returned.
  EXPECT_EQ(flat_target->RemapToTarget(IntValue(0), IntValue(127), IntValue(64)).int_value(), 7);
  EXPECT_EQ(flat_target->RemapFromTarget(IntValue(10), IntValue(127), IntValue(7)).int_value(), 10);
  EXPECT_EQ(flat_target->RemapToTarget(IntValue(3), IntValue(3), IntValue(3)).int_value(), 7);

  // A target without bounds reads as 0..0; a float value then needs float bounds.
  Record bare;
  const auto none = DescriptorRemapping::FromRecord(bare);
  // The kind of the result follows the value passed in: a float stays a float, even when both
  // ranges are empty and the answer is 0.
  const ProtocolValue f = none->RemapToTarget(FloatValue(0.0f), FloatValue(0.0f), FloatValue(0.5f));
  ASSERT_TRUE(ValueIsFloat(f));
  EXPECT_EQ(f.float_value(), 0.0f);
  // Seen from the integer side the target is 0..0 too, so its width is zero and the source's lower
  // bound -5 comes back.
  EXPECT_EQ(none->RemapFromTarget(IntValue(-5), IntValue(5), IntValue(1)).int_value(), -5);
}

TEST(DescriptorRemapping, LinearResultsStayInThe32BitRange) {
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  // The target's width is 2^32 - 1, beyond 32 bits, so the product has to be formed in a wider
  // type. The ends must still come out exact.
  const auto wide = DescriptorRemapping::FromRecord(LinearRecord("W", IntValue(lo), IntValue(hi)));
  EXPECT_EQ(wide->RemapToTarget(IntValue(0), IntValue(1), IntValue(1)).int_value(), hi);
  EXPECT_EQ(wide->RemapToTarget(IntValue(0), IntValue(1), IntValue(0)).int_value(), lo);
  // Input is not held to the source range first: 5 on a range 0..1 maps far beyond the target, and
  // the result is cut to the largest 32-bit integer instead of wrapping.
  EXPECT_EQ(wide->RemapToTarget(IntValue(0), IntValue(1), IntValue(5)).int_value(), hi);  // beyond the source range
}

TEST(DescriptorRemapping, TableMapsThroughItsPairs) {
  const auto table = DescriptorRemapping::FromRecord(
      TableRecord("Mode", {{IntValue(1), IntValue(10)}, {IntValue(2), IntValue(20)}, {IntValue(1), IntValue(30)}}));
  ASSERT_TRUE(table.has_value());
  // The bounds arguments play no part in a table transform, so null is passed for both.
  const ProtocolValue unused = NullValue();
  // Target to source: the key's to-value, the later pair for a key winning.
  EXPECT_EQ(table->RemapFromTarget(unused, unused, IntValue(1)).int_value(), 30);
  EXPECT_EQ(table->RemapFromTarget(unused, unused, IntValue(2)).int_value(), 20);
  // A key that is missing from the table passes through unchanged. The opposite direction behaves
  // differently: there a value without a match gives the smallest key.
  EXPECT_EQ(table->RemapFromTarget(unused, unused, IntValue(3)).int_value(), 3);
  // Source to target: the first pair whose to-value matches exactly.
  EXPECT_EQ(table->RemapToTarget(unused, unused, IntValue(20)).int_value(), 2);
  EXPECT_EQ(table->RemapToTarget(unused, unused, IntValue(30)).int_value(), 1);
  // The pair 1 to 10 was replaced by 1 to 30 on reading, so 10 is no longer among the to-values.
  EXPECT_EQ(table->RemapToTarget(unused, unused, IntValue(10)).int_value(), 1);  // no match: the smallest key
  EXPECT_EQ(table->RemapToTarget(unused, unused, Int64(20)).int_value(), 1);     // int64 20 is not int 20

  // Key 5 is both the smallest key and the owner of int64 10, so the first two checks give 5 for
  // different reasons. The third shows that the search does go on to later keys.
  const auto int64_table = DescriptorRemapping::FromRecord(TableRecord("T", {{IntValue(5), Int64(10)}, {IntValue(6), IntValue(60)}}));
  EXPECT_EQ(int64_table->RemapToTarget(unused, unused, IntValue(10)).int_value(), 5);  // fallback, not a match
  EXPECT_EQ(int64_table->RemapToTarget(unused, unused, Int64(10)).int_value(), 5);
  EXPECT_EQ(int64_table->RemapToTarget(unused, unused, IntValue(60)).int_value(), 6);
}

TEST(DescriptorRemapping, AnEmptyTableLeavesValuesUnchanged) {
  // A table with no pairs is still a valid remapping. It has no smallest key to fall back on, so
  // values pass unchanged in both directions, whatever their kind.
  const auto empty = DescriptorRemapping::FromRecord(TableRecord("Empty", {}));
  ASSERT_TRUE(empty.has_value());
  const ProtocolValue unused = NullValue();
  EXPECT_EQ(empty->RemapFromTarget(unused, unused, IntValue(9)).int_value(), 9);
  EXPECT_EQ(empty->RemapToTarget(unused, unused, IntValue(9)).int_value(), 9);
  EXPECT_EQ(empty->RemapToTarget(unused, unused, FloatValue(1.5f)).float_value(), 1.5f);
}

TEST(DescriptorRemapping, RecordsRoundTripAndUnknownKindsGiveNone) {
  // Keys arrive as 2, unset, 1, to check that saving sorts them and that a pair without a
  // from-value is kept, not dropped.
  Record record = TableRecord("Mode", {{IntValue(2), IntValue(20)}, {ProtocolValue(), IntValue(0)}, {IntValue(1), IntValue(10)}});
  auto* target = record.mutable_remap_to_descriptor();
  target->set_name("Shown");
  target->set_type(UldaProtocolMessage::ParameterDescriptor::STRING_LIST);
  target->set_can_modulate(true);
  target->add_value_group_name("G");

  const auto remapping = DescriptorRemapping::FromRecord(record);
  ASSERT_TRUE(remapping.has_value());
  EXPECT_EQ(remapping->target().type, kParameterTypeStringList);
  // Text conversion depends on the target's type: a string list brings texts of its own, so plain
  // integer texts don't apply.
  EXPECT_FALSE(remapping->ConvertsTextAsIntegers());

  Record written;
  remapping->SaveToRecord(&written);
  EXPECT_EQ(written.remap_from_descriptor_name(), "Mode");
  EXPECT_EQ(written.transform_type(), Record::TRANSFORM_TABLE);
  ASSERT_EQ(written.transform_table_size(), 3);
  // Ascending keys; the pair without a from reads as null (key 0) and is
  // written as null_value 0.
  EXPECT_EQ(written.transform_table(0).from().value_type_case(), UldaProtocolMessage::Value::kNullValue);
  // The null key counts as 0 and so sorts in front of 1 and 2. The to-values travel with their
  // keys, which is why 20 is now last.
  EXPECT_EQ(written.transform_table(1).from().int_value(), 1);
  EXPECT_EQ(written.transform_table(2).to().int_value(), 20);
  EXPECT_EQ(written.remap_to_descriptor().name(), "Shown");
  EXPECT_EQ(written.remap_to_descriptor().type(), UldaProtocolMessage::ParameterDescriptor::STRING_LIST);
  // No bound was set in the record that was read, yet saving writes one. A saved record is thus
  // fuller than its source, and the two can't be compared byte for byte.
  EXPECT_TRUE(written.remap_to_descriptor().has_min_value());

  // After one pass the record is in its settled form: sorted, with nulls and bounds spelled out.
  // Reading and saving it again must give identical bytes.
  const auto again = DescriptorRemapping::FromRecord(written);
  ASSERT_TRUE(again.has_value());
  Record rewritten;
  again->SaveToRecord(&rewritten);
  EXPECT_EQ(rewritten.SerializeAsString(), written.SerializeAsString());

  Record linear;
  // An empty source name doesn't stop a record from being read or saved. The linear kind is
  // written out, and no table entries appear.
  DescriptorRemapping::FromRecord(LinearRecord("", IntValue(0), IntValue(1)))->SaveToRecord(&linear);
  EXPECT_EQ(linear.transform_type(), Record::TRANSFORM_LINEAR);
  EXPECT_EQ(linear.transform_table_size(), 0);

  Record unknown = LinearRecord("Odd", IntValue(0), IntValue(1));
  // The name and bounds are valid, so the unknown transform type alone makes the record
  // unreadable. It must not be taken for a linear one.
  unknown.set_transform_type(static_cast<Record::TransformType>(2));
  EXPECT_FALSE(DescriptorRemapping::FromRecord(unknown).has_value());

  // A table record without a target: empty target data, integer texts.
  const auto bare = DescriptorRemapping::FromRecord(TableRecord("", {}));
  // Type 0 is what a target reads as when nothing was stored, and integer texts are used for it.
  EXPECT_EQ(bare->target().type, 0);
  EXPECT_TRUE(bare->ConvertsTextAsIntegers());
}

TEST(DescriptorRemapping, SetsAreReadInOrderAndSearchedByExactName) {
  // Two entries with one name in the first set, and a third in the second set, to tell apart order
  // within a set and order between sets.
  google::protobuf::RepeatedPtrField<Record> first_records;
  *first_records.Add() = LinearRecord("Level", IntValue(0), IntValue(10));
  *first_records.Add() = LinearRecord("Level", IntValue(0), IntValue(20));
  Record odd = LinearRecord("Pan", IntValue(0), IntValue(1));
  odd.set_transform_type(static_cast<Record::TransformType>(7));
  *first_records.Add() = odd;
  google::protobuf::RepeatedPtrField<Record> second_records;
  *second_records.Add() = LinearRecord("Level", IntValue(0), IntValue(30));
  *second_records.Add() = LinearRecord("Pan", IntValue(-1), IntValue(1));

  // The order of the outer vector is the search order: the first set goes ahead of the second.
  const std::vector<std::vector<DescriptorRemapping>> sets = {ReadRemappingRecords(first_records),
                                                              ReadRemappingRecords(second_records)};
  ASSERT_EQ(sets[0].size(), 2u);  // the unknown kind was skipped
  const DescriptorRemapping* level = FindRemapping(sets, "Level");
  ASSERT_NE(level, nullptr);
  // 10 belongs to the first entry of the first set; 20 would mean that the last entry wins, and 30
  // that the second set was asked first.
  EXPECT_EQ(level->target().MaxInt(), 10);
  const DescriptorRemapping* pan = FindRemapping(sets, "Pan");
  ASSERT_NE(pan, nullptr);
  // The first set's Pan was dropped for its unknown kind, so the search carries on to the second
  // set. A minimum of -1 identifies that entry, as the dropped one had 0.
  EXPECT_EQ(pan->target().MinInt(), -1);
  // Case and trailing spaces count; names are neither folded nor trimmed before comparing.
  EXPECT_EQ(FindRemapping(sets, "level"), nullptr);
  EXPECT_EQ(FindRemapping(sets, "Level "), nullptr);

  google::protobuf::RepeatedPtrField<Record> written;
  // Writing keeps the order of the set, so a later lookup still finds the same entry first.
  WriteRemappingRecords(sets[1], &written);
  ASSERT_EQ(written.size(), 2);
  EXPECT_EQ(written.Get(1).remap_from_descriptor_name(), "Pan");
}

TEST(DescriptorRemapping, IntegerTextsReadLikeTheClientConverter) {
  EXPECT_EQ(FormatIntegerText(-3), "-3");
  EXPECT_EQ(FormatIntegerText(5), "5");
  // Leading blanks are skipped, one sign is accepted, then decimal digits are read up to the first
  // other character. Leading zeros don't mean octal: "\t-0012" is -12. A space after the sign ends
  // the number before it starts, giving 0, and results too large for 32 bits stop at the nearest
  // limit.
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {
      {"  42abc", 42}, {"abc", 0}, {"", 0}, {"-3", -3}, {"+7", 7}, {"\t-0012", -12},
      {"99999999999", std::numeric_limits<std::int32_t>::max()},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-99999999999", std::numeric_limits<std::int32_t>::min()},
      {"- 5", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIntegerText(c.text), c.value);
  }
}

}  // namespace
