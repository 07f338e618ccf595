// Parameter descriptors as the instrument serves them: digests, value and
// text conversions, validity, value groups and control tapers.
#include <optional>
#include <tuple>
#include <vector>

#include "Oskavel/Parameter/ControlTaperCurve.h"
#include "Oskavel/Parameter/ValueReading.h"
#include "support/instrument_fixture.h"

namespace emulator_test {
namespace {

// Asks the descriptor engine about parameters of the instrument's tree and checks its digests,
// conversions, validity answers and tapers. Tests name a parameter by path, DescriptorOf turns the
// path into a descriptor id, and the helpers wrap that id in a request and return the whole
// response, so that result codes can be checked as well as values. The engines start with a row
// naming function that knows row 42 alone, which lets database selectors be tested with and
// without a name. Most expected numbers come from the ranges of a few settings, such as a
// transpose that ends at 12.
class DescriptorTest : public EnginesTest {
 protected:
  static emulator::InstrumentOptions WithNames() {
    emulator::InstrumentOptions options;
    // A row without a name yields nullopt, and the selector's text falls back to the number: 42
    // reads "Glass Keys" and 43 reads "43".
    options.row_name = [](std::int64_t row) -> std::optional<std::string> {
      if (row == 42) return std::string("Glass Keys");
      return std::nullopt;
    };
    return options;
  }
  DescriptorTest() : EnginesTest(WithNames()) {}

  std::int64_t DescriptorOf(const std::string& path) { return DigestOf(path).value_descriptor_id(); }

  pb::GetParameterDescriptorDigestResponse Digest(std::int64_t id) {
    pb::GetParameterDescriptorDigestRequest request;
    request.set_value_descriptor_id(id);
    pb::GetParameterDescriptorDigestResponse response;
    e().descriptors.GetDigest(request, &response);
    return response;
  }

  pb::ConvertValueToTextResponse ToText(std::int64_t id, const Value& value) {
    pb::ConvertValueToTextRequest request;
    request.set_value_descriptor_id(id);
    *request.mutable_value() = value;
    pb::ConvertValueToTextResponse response;
    e().descriptors.ConvertValueToText(request, &response);
    return response;
  }

  pb::ConvertTextToValueResponse ToValue(std::int64_t id, const std::string& text) {
    pb::ConvertTextToValueRequest request;
    request.set_value_descriptor_id(id);
    request.set_text(text);
    pb::ConvertTextToValueResponse response;
    e().descriptors.ConvertTextToValue(request, &response);
    return response;
  }
};

TEST_F(DescriptorTest, ValuesAndTextsConvertBothWays) {
  struct Case {
    std::string path;
    Value value;
    std::string text;
  };
  // The slot texts fit a letter for each sixteen slots and a number from 1: 63 is 3 * 16 + 15, the
  // fourth letter and the sixteenth place, so D16. The value below the first slot, -1, reads
  // "None".
  const Case cases[] = {
      {"|System Preferences|Audio|Master Tune", Float(440.0f), "440.0"},
      {"|System Preferences|Audio|Master Tune", Float(415.5f), "415.5"},
      {"|System Preferences|Audio|Transpose", Int(-3), "-3"},
      {"|System Preferences|MIDI|Clock Source", Int(2), "USB"},
      {"|System Preferences|MIDI|Local Control", Int(1), "On"},
      {"|System Preferences|Controllers|Velocity Curve", Int(1), "Curve 1"},
      {"|System Preferences|Display|Instrument Name", Text("Stage Left"), "Stage Left"},
      {"|vornalith|Set List Slot", Int(-1), "None"},
      {"|vornalith|Set List Slot", Int(0), "A1"},
      {"|vornalith|Set List Slot", Int(63), "D16"},
      {"|Current Performance|Select", Int64(0), "None"},
      {"|Current Performance|Select", Int64(42), "Glass Keys"},
      {"|Current Performance|Select", Int64(43), "43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.text);
    const std::int64_t id = DescriptorOf(c.path);
    const auto text = ToText(id, c.value);
    ASSERT_EQ(text.result(), pb::RESULT_OK);
    EXPECT_EQ(text.text(), c.text);
    if (c.text == "Glass Keys") continue;  // names are not parsed back
    // Feeds the text back and expects the first value in the same kind as well as the same number,
    // so "None" must give 0 for the performance selector but -1 for the slot.
    const auto value = ToValue(id, c.text);
    ASSERT_EQ(value.result(), pb::RESULT_OK);
    EXPECT_TRUE(Oskavel::ValuesEqual(value.value(), c.value)) << value.value().DebugString();
  }
  // The text published with a value is the same text.
  const auto n = Set("|System Preferences|MIDI|Clock Source", Int(3));
  // Using at() makes a missing notification fail with an exception instead of reading past the end
  // of the list.
  EXPECT_EQ(n.at(0).object_value_changed().value_as_text(), "Auto");
}

TEST_F(DescriptorTest, ConversionsRefuseWhatIsNotTheParametersAndClampNumbers) {
  const std::int64_t transpose = DescriptorOf("|System Preferences|Audio|Transpose");
  const std::int64_t clock = DescriptorOf("|System Preferences|MIDI|Clock Source");
  // An integer parameter takes the whole text or nothing: a trailing letter, a fraction, a doubled
  // sign and an empty text are each refused, not read as far as they go.
  for (const char* text : {"", "abc", "3x", "1.5", "--2"}) {
    EXPECT_EQ(ToValue(transpose, text).result(), pb::RESULT_WRONG_PARAMETER) << text;
  }
  // Blanks around the number and a plus sign are accepted, and 40 is clamped to the maximum of 12.
  EXPECT_EQ(ToValue(transpose, " +40 ").value().int_value(), 12);
  // List texts match without regard to case, but a text outside the list is refused, as there is
  // no nearest entry to clamp to.
  EXPECT_EQ(ToValue(clock, "usb").value().int_value(), 2);
  EXPECT_EQ(ToValue(clock, "Tape").result(), pb::RESULT_WRONG_PARAMETER);
  // Numbers beyond what a float holds clamp like any other.
  const std::int64_t tune = DescriptorOf("|System Preferences|Audio|Master Tune");
  // A float ends near 3.4e38, so 1e300 must be limited to the parameter's range and not turn into
  // infinity or an error.
  EXPECT_EQ(ToValue(tune, "1e300").value().float_value(), 466.0f);
  EXPECT_EQ(ToValue(tune, "-1e300").value().float_value(), 415.0f);
  // Values are not clamped on the way to text as numbers are on the way back: 13 is just one above
  // the maximum and is refused. The next line has a number within range but of the wrong integer
  // kind.
  EXPECT_EQ(ToText(transpose, Int(13)).result(), pb::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(ToText(transpose, Int64(1)).result(), pb::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(ToText(987654, Int(1)).result(), pb::RESULT_NO_OBJECT);
  EXPECT_EQ(Digest(987654).result(), pb::RESULT_NO_OBJECT);

  pb::ClipValueRequest clip;
  clip.set_value_descriptor_id(DescriptorOf("|System Preferences|Display|Instrument Name"));
  // The last character takes two bytes in UTF-8, so the text has 31 characters but 32 bytes.
  // Clipping keeps the first 24.
  clip.mutable_value()->set_string_value(std::string(30, 'x') + "\xC3\xA9");  // 31 characters
  pb::ClipValueResponse clipped;
  e().descriptors.ClipValue(clip, &clipped);
  ASSERT_EQ(clipped.result(), pb::RESULT_OK);
  EXPECT_EQ(clipped.value().string_value(), std::string(24, 'x'));
}

TEST_F(DescriptorTest, DigestsCarryListsGroupsAndValidValues) {
  const auto clock = Digest(DescriptorOf("|System Preferences|MIDI|Clock Source"));
  ASSERT_EQ(clock.result(), pb::RESULT_OK);
  EXPECT_EQ(clock.value_descriptor().type(), pb::ParameterDescriptor::STRING_LIST);
  EXPECT_EQ(clock.string_list_value_size(), 4);
  EXPECT_EQ(clock.value_descriptor().min_value().int_value(), 0);
  // The value is an index into the list, so four texts give a range of 0 to 3.
  EXPECT_EQ(clock.value_descriptor().max_value().int_value(), 3);
  EXPECT_TRUE(clock.value_descriptor().allow_undo());
  ASSERT_EQ(clock.value_group_size(), 4);
  // Goes through two lookups: value_group(2) gives the group number of the third value, and that
  // number picks the name.
  EXPECT_EQ(clock.value_descriptor().value_group_name(clock.value_group(2)), "External");

  pb::GetValueGroupRequest group;
  group.set_value_descriptor_id(DescriptorOf("|System Preferences|MIDI|Clock Source"));
  *group.mutable_value() = Int(1);
  pb::GetValueGroupResponse grouped;
  e().descriptors.GetValueGroup(group, &grouped);
  EXPECT_EQ(grouped.value_group(), 1);
  *group.mutable_value() = Int(9);
  // The value 9 lies outside the list and falls into group 0. The response is reused, so this also
  // shows that the 1 from the call before is replaced.
  e().descriptors.GetValueGroup(group, &grouped);
  EXPECT_EQ(grouped.value_group(), 0);

  const std::int64_t toggle = DescriptorOf("|System Preferences|MIDI|Local Control");
  EXPECT_EQ(Digest(toggle).valid_value_size(), 2);
  EXPECT_EQ(Digest(toggle).string_list_value_size(), 0);  // texts travel only for string lists
  // A value must have the right kind as well as the right number: Int64(1) and Float(1.0f) equal
  // the valid 1 but are refused.
  for (const auto& [value, valid] : std::vector<std::pair<Value, bool>>{
           {Int(1), true}, {Int(2), false}, {Int64(1), false}, {Float(1.0f), false}}) {
    pb::IsValidValueRequest request;
    request.set_value_descriptor_id(toggle);
    *request.mutable_value() = value;
    pb::IsValidValueResponse response;
    e().descriptors.IsValidValue(request, &response);
    EXPECT_EQ(response.is_valid(), valid) << value.DebugString();
  }

  const auto select = Digest(DescriptorOf("|vornalith|Set List Select"));
  EXPECT_EQ(select.value_descriptor().type(), pb::ParameterDescriptor::DATABASE_SELECTOR);
  ASSERT_EQ(select.associated_database_type_size(), 1);
  EXPECT_EQ(select.associated_database_type(0), 16);

  // An unknown id does not fail the whole request. Its digest keeps its place in the order asked
  // for and carries its own error result.
  pb::GetParameterDescriptorMultipleDigestsRequest many;
  many.add_value_descriptor_id(toggle);
  many.add_value_descriptor_id(5);
  pb::GetParameterDescriptorMultipleDigestsResponse digests;
  e().descriptors.GetMultipleDigests(many, &digests);
  ASSERT_EQ(digests.digest_size(), 2);
  EXPECT_EQ(digests.digest(0).result(), pb::RESULT_OK);
  EXPECT_EQ(digests.digest(1).result(), pb::RESULT_NO_OBJECT);
}

TEST_F(DescriptorTest, StorageFormsLeavesAndModulationSourcesHaveTheirPlainAnswers) {
  const std::int64_t transpose = DescriptorOf("|System Preferences|Audio|Transpose");
  // An id that belongs to no descriptor.
  const std::int64_t unknown = 5;
  // The stored form of a value is the value; a foreign value is refused.
  for (const auto& [id, value, result] : std::vector<std::tuple<std::int64_t, Value, pb::QueryResult>>{
           {transpose, Int(-3), pb::RESULT_OK},
           {transpose, Int(40), pb::RESULT_WRONG_PARAMETER},
           {transpose, Float(1.0f), pb::RESULT_WRONG_PARAMETER},
           {unknown, Int(0), pb::RESULT_NO_OBJECT}}) {
    SCOPED_TRACE(value.DebugString());
    // Both directions get the same value and must give the same result, since storing does not
    // change a value. Here 40 is refused, whereas the text "+40" is clamped to 12.
    pb::ConvertValueToStorageRequest to;
    to.set_value_descriptor_id(id);
    *to.mutable_value() = value;
    pb::ConvertValueToStorageResponse stored;
    e().descriptors.ConvertValueToStorage(to, &stored);
    EXPECT_EQ(stored.result(), result);
    pb::ConvertValueFromStorageRequest from;
    from.set_value_descriptor_id(id);
    *from.mutable_value() = value;
    pb::ConvertValueFromStorageResponse loaded;
    e().descriptors.ConvertValueFromStorage(from, &loaded);
    EXPECT_EQ(loaded.result(), result);
    // The one accepted case holds -3, so the number can be written out here.
    if (result == pb::RESULT_OK) {
      EXPECT_EQ(stored.value().int_value(), -3);
      EXPECT_EQ(loaded.value().int_value(), -3);
    }
  }
  // No root with leaves, no modulation sources.
  pb::IsAssociatedLeafObjectRequest leaf;
  leaf.set_value_descriptor_id(DescriptorOf("|vornalith|Set List Select"));
  leaf.set_object_id(Id("|vornalith"));
  pb::IsAssociatedLeafObjectResponse is_leaf;
  e().descriptors.IsAssociatedLeafObject(leaf, &is_leaf);
  EXPECT_EQ(is_leaf.result(), pb::RESULT_OK);
  EXPECT_FALSE(is_leaf.is_leaf());
  pb::GetModulationSourceObjectRequest source;
  source.set_value_descriptor_id(DescriptorOf("|Current Performance|Tracks|0|Volume"));
  source.set_source_id(1);
  pb::GetModulationSourceObjectResponse found;
  e().descriptors.GetModulationSourceObject(source, &found);
  EXPECT_EQ(found.result(), pb::RESULT_OK);
  // Object id 0 together with an OK result means that there is no source. An unknown descriptor is
  // told apart by its error result below.
  EXPECT_EQ(found.object_id(), 0);
  source.set_value_descriptor_id(unknown);
  e().descriptors.GetModulationSourceObject(source, &found);
  EXPECT_EQ(found.result(), pb::RESULT_NO_OBJECT);
}

TEST_F(DescriptorTest, EveryTaperSpansItsRangeAndRisesAsTheControlMoves) {
  // Walk every parameter of the tree; each taper must start at the
  // minimum, end at the maximum and never fall.
  std::vector<ObjectId> pending = {Id("|")};
  // Counts the tapers met, so that a walk which finds none cannot pass.
  int tapers = 0;
  // Walks the tree with a list of ids still to visit instead of recursion. The digest is fetched
  // before its id is popped, and its children are then added at the end.
  while (!pending.empty()) {
    const auto digest = DigestOf(pending.back());
    pending.pop_back();
    pending.insert(pending.end(), digest.child_id().begin(), digest.child_id().end());
    // Objects without a value are skipped only after their children were added; skipping earlier
    // would cut off the parameters below them.
    if (!digest.has_value()) continue;
    const auto d = Digest(digest.value_descriptor_id());
    ASSERT_EQ(d.result(), pb::RESULT_OK) << digest.full_path();
    // Parameters without a taper give no curve and are passed over.
    const auto curve = Oskavel::ControlTaperCurve::FromMessage(d.value_descriptor().control_taper());
    if (!curve) continue;
    ++tapers;
    SCOPED_TRACE(digest.full_path());
    EXPECT_EQ(Oskavel::ValueAsInt(curve->PositionToValue(0.0f)), d.value_descriptor().min_value().int_value());
    EXPECT_EQ(Oskavel::ValueAsInt(curve->PositionToValue(1.0f)), d.value_descriptor().max_value().int_value());
    // Starting from the lowest integer lets the first position pass whatever the parameter's
    // minimum is.
    std::int32_t last = INT32_MIN;
    // Checks 101 positions from 0.0 to 1.0. Equal neighbours are allowed, because a small range
    // gives the same integer at several positions.
    for (int step = 0; step <= 100; ++step) {
      const std::int32_t v = Oskavel::ValueAsInt(curve->PositionToValue(step / 100.0f));
      EXPECT_GE(v, last);
      last = v;
    }
  }
  EXPECT_GE(tapers, 4);  // output level, brightness, auto power off, four track volumes

  const auto level = Digest(DescriptorOf("|System Preferences|Audio|Output Level"));
  const auto curve = Oskavel::ControlTaperCurve::FromMessage(level.value_descriptor().control_taper());
  ASSERT_TRUE(curve);
  // This taper is not a straight line: moving from 0.25 to 0.5 goes from 50 to 100, while the next
  // quarter adds just 14. The last check runs the curve backwards, from 100 to the middle
  // position.
  EXPECT_EQ(Oskavel::ValueAsInt(curve->PositionToValue(0.25f)), 50);
  EXPECT_EQ(Oskavel::ValueAsInt(curve->PositionToValue(0.75f)), 114);
  EXPECT_FLOAT_EQ(curve->ValueToPosition(100), 0.5f);
}

}  // namespace
}  // namespace emulator_test
