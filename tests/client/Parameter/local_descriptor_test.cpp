// Converters and the descriptors the client defines itself.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Parameter/FixedStringListParameterDescriptor.h"
#include "Oskavel/Parameter/ModulationIntensityParameterDescriptor.h"
#include "Oskavel/Parameter/SharedParameterInstances.h"
#include "support/variant_value_printer.h"

namespace {

using namespace Oskavel;

// The tests here work on VariantValue, not on the ProtocolValue used by the mapping and taper
// tests.
VariantValue IntValue(std::int32_t v) { return VariantValue::MakeInt(v); }

TEST(IntegerNumberParameterTextConverter, WritesAndReadsDecimalTexts) {
  const IntegerNumberParameterTextConverter<0> plain;
  // The template argument decides whether positive numbers get a plus sign. Zero gets none in
  // either form.
  const IntegerNumberParameterTextConverter<1> signed_text;
  // The smallest 32-bit integer is included because it has no positive counterpart: turning it
  // into digits by negating it in 32 bits would overflow.
  struct Write {
    std::int32_t value;
    const char* plain;
    const char* with_sign;
  } writes[] = {{5, "5", "+5"}, {1, "1", "+1"}, {0, "0", "0"}, {-3, "-3", "-3"},
                {std::numeric_limits<std::int32_t>::min(), "-2147483648", "-2147483648"}};
  for (const auto& w : writes) {
    EXPECT_EQ(plain.ValueToText(w.value), w.plain);
    EXPECT_EQ(signed_text.ValueToText(w.value), w.with_sign);
  }
  // Both converters read alike: the plain one accepts "+5" though it never writes a sign there.
  // "-2147483649" is one below the range and stops at the limit. That limit is written as
  // -2147483647 - 1 because 2147483648 doesn't fit an int literal.
  struct Read {
    const char* text;
    std::int32_t value;
  } reads[] = {
      {"  42abc", 42}, {"abc", 0}, {"", 0}, {"+5", 5}, {"-17", -17}, {"\t-0", 0}, {"- 4", 0},
      {"99999999999", 2147483647}, {"-2147483649", -2147483647 - 1}, {"2147483647", 2147483647},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(plain.TextToValue(r.text), r.value);
    EXPECT_EQ(signed_text.TextToValue(r.text), r.value);
  }
  // Zero here means that the converter states no length, for it does write texts of up to 11
  // characters.
  EXPECT_EQ(plain.GetMaxTextLength(), 0);
  EXPECT_EQ(plain.GetUnitText(), "");
}

TEST(ParameterTypeStorageConverter, MapsKindsThroughTheTable) {
  const ParameterTypeStorageConverter& types = GetParameterTypeConverter();
  // The converters take a descriptor argument. This one allows nothing but 0, yet 6 still becomes
  // 8 below, so its range is not applied to the result.
  const ParameterDescriptor& any = GetDefaultParameterDescriptor();
  // Numbers 6 to 8 are permuted: 6 to 8, 7 to 6 and 8 to 7. Values outside the table, on either
  // side, become 0 and are not passed through.
  struct Case {
    std::int32_t value, stored;
  } to_storage[] = {{0, 0}, {6, 8}, {7, 6}, {8, 7}, {9, 0}, {-1, 0}};
  for (const auto& c : to_storage) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(types.ToStorage(any, IntValue(c.value)), IntValue(c.stored));
  }
  // The way back undoes the permutation, so 8 is 6 again. A text is not parsed, even if it spells
  // a number that the table knows.
  EXPECT_EQ(types.FromStorage(any, IntValue(8)), IntValue(6));
  EXPECT_EQ(types.FromStorage(any, IntValue(9)), IntValue(0));
  EXPECT_EQ(types.FromStorage(any, VariantValue::MakeText("8")), IntValue(0));
}

TEST(LocalDescriptors, TheDefaultDescriptorHoldsEverythingAtZero) {
  IntParameterDescriptor& dummy = GetDefaultParameterDescriptor();
  // The getter returns one shared object, so callers may compare addresses to recognize it.
  EXPECT_EQ(&dummy, &GetDefaultParameterDescriptor());
  EXPECT_EQ(dummy.GetName(), "Dummy");
  EXPECT_EQ(dummy.GetType(), ParameterDescriptor::kNumericInt);
  // Texts and empty values are included because clipping must also turn other kinds into the
  // integer 0, not just limit numbers.
  for (const VariantValue& v : {IntValue(42), IntValue(-1), VariantValue::MakeText("7"), VariantValue()}) {
    VariantValue clipped = v;
    dummy.ClipValue(clipped);
    EXPECT_EQ(clipped, IntValue(0));
    EXPECT_EQ(dummy.ConvertValueToText(v), "0");
  }
  // The text parses to 55 and is then clipped into 0..0. Storage conversion below clips in the
  // same way, so 9 is stored as 0.
  EXPECT_EQ(dummy.ConvertTextToValue("55"), IntValue(0));
  EXPECT_TRUE(dummy.IsValidValue(IntValue(0)));
  EXPECT_FALSE(dummy.IsValidValue(IntValue(1)));
  EXPECT_EQ(dummy.ConvertValueToStorage(IntValue(9)), IntValue(0));
}

TEST(LocalDescriptors, KindsClipConvertAndStore) {
  // Static, so the texts stay in place for as long as a descriptor might refer to them.
  static const char* const kOffOn[] = {"Off", "On"};
  const FixedStringListParameterDescriptor toggle("Switch", kOffOn, 2, nullptr, false, 0);
  const BasicParameterDescriptor level("Level", -10, 10, ParameterDescriptor::kNumericInt,
                                       &GetSignedIntegerTextConverter(), nullptr);
  // No text converter is given, so this descriptor falls back to plain decimal texts, while its
  // storage converter permutes the numbers.
  const BasicParameterDescriptor kind("Kind", 0, 8, ParameterDescriptor::kToggle, nullptr,
                                      &GetParameterTypeConverter());
  // Each row gives one value and one text together with the expected results. The kinds differ for
  // a value out of range: the string list writes an empty text for 2, whereas the numeric -30 is
  // clipped first and writes "-10". Both clip before storing. Unknown list texts, "on" included,
  // read as 0.
  struct Case {
    const char* what;
    // A reference, so the table points at the descriptors declared above and makes no copies; they
    // must outlive it.
    const ParameterDescriptor& descriptor;
    ParameterDescriptor::ParameterType type;
    std::int32_t min, max;
    VariantValue value;
    VariantValue clipped;
    std::string text;
    std::string text_in;
    VariantValue from_text;
    VariantValue stored;
  } cases[] = {
      {"string list, On", toggle, ParameterDescriptor::kStringList, 0, 1, IntValue(1), IntValue(1), "On", "On", IntValue(1), IntValue(1)},
      {"string list, lower case", toggle, ParameterDescriptor::kStringList, 0, 1, IntValue(2), IntValue(1), "", "on", IntValue(0),
       IntValue(1)},
      {"string list, negative", toggle, ParameterDescriptor::kStringList, 0, 1, IntValue(-1), IntValue(0), "", "Off", IntValue(0),
       IntValue(0)},
      {"signed text", level, ParameterDescriptor::kNumericInt, -10, 10, IntValue(5), IntValue(5), "+5", "+50", IntValue(10),
       IntValue(5)},
      {"clipped text", level, ParameterDescriptor::kNumericInt, -10, 10, IntValue(-30), IntValue(-10), "-10", "x", IntValue(0),
       IntValue(-10)},
      {"kinds stored by table", kind, ParameterDescriptor::kToggle, 0, 8, IntValue(6), IntValue(6), "6", "7", IntValue(7), IntValue(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.descriptor.GetType(), c.type);
    EXPECT_EQ(c.descriptor.GetMinInt(), c.min);
    EXPECT_EQ(c.descriptor.GetMaxInt(), c.max);
    VariantValue clipped = c.value;
    c.descriptor.ClipValue(clipped);
    EXPECT_EQ(clipped, c.clipped);
    // Validity is defined through clipping: a value is valid exactly when clipping leaves it as it
    // was.
    EXPECT_EQ(c.descriptor.IsValidValue(c.value), c.value == c.clipped);
    EXPECT_EQ(c.descriptor.ConvertValueToText(c.value), c.text);
    EXPECT_EQ(c.descriptor.ConvertTextToValue(c.text_in), c.from_text);
    EXPECT_EQ(c.descriptor.ConvertValueToStorage(c.value), c.stored);
  }
  // The longest entry, "Off", has three characters.
  EXPECT_EQ(toggle.GetMaxTextLength(), 3);
  EXPECT_FALSE(toggle.CanModulate());
  EXPECT_EQ(kind.ConvertValueFromStorage(IntValue(8)), IntValue(6));
}

TEST(LocalDescriptors, ModulationIntensityIsSymmetricAroundZero) {
  const BasicParameterDescriptor pan("Pan", -64, 63, ParameterDescriptor::kNumericInt);
  // The range is the source's full width in both directions: 63 - (-64) = 127, so -127..127. The
  // scale is instead the larger distance of a source bound from zero, here 64, and the display
  // bounds are divided by it: -64 / 64 = -1 and 63 / 64 = 0.984375.
  const ModulationIntensityParameterDescriptor intensity(pan, nullptr, nullptr, 77);
  EXPECT_EQ(intensity.GetName(), "Pan Modulation Intensity");
  EXPECT_EQ(intensity.GetMinInt(), -127);
  EXPECT_EQ(intensity.GetMaxInt(), 127);
  EXPECT_EQ(intensity.GetScale(), 64);
  EXPECT_DOUBLE_EQ(intensity.GetReciprocalScale(), 1.0 / 64.0);
  EXPECT_FLOAT_EQ(intensity.GetNormalizedDisplayMin(), -1.0f);
  EXPECT_FLOAT_EQ(intensity.GetNormalizedDisplayMax(), 0.984375f);
  EXPECT_EQ(intensity.GetUserData(), 77u);
  // Null was passed for the text converter, so the source's own is used. Comparing addresses
  // proves that it is shared, not an equal copy.
  EXPECT_EQ(&intensity.GetTextConverter(), &pan.GetTextConverter());

  // The widest source saturates instead of overflowing.
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const BasicParameterDescriptor wide("Wide", kMin, kMax, ParameterDescriptor::kNumericInt);
  // The width of 2^32 - 1 doesn't fit, so both bounds stop at the 32-bit limits. The distance of
  // the lower bound from zero, 2^31, is one too large as well, and the scale stops at the largest
  // integer.
  const ModulationIntensityParameterDescriptor wide_intensity(wide, nullptr, nullptr, 0);
  EXPECT_EQ(wide_intensity.GetMinInt(), kMin);
  EXPECT_EQ(wide_intensity.GetMaxInt(), kMax);
  EXPECT_EQ(wide_intensity.GetScale(), kMax);

  // An empty display range: scale 0, reciprocal 0, nothing divided by zero.
  const BasicParameterDescriptor none("None", 0, 0, ParameterDescriptor::kNumericInt);
  const ModulationIntensityParameterDescriptor none_intensity(none, nullptr, nullptr, 0);
  EXPECT_EQ(none_intensity.GetReciprocalScale(), 0.0);
  EXPECT_EQ(none_intensity.GetNormalizedDisplayMax(), 0.0f);

  // A list with intensity owns one, with the shared converters.
  static const char* const kModes[] = {"A", "B", "C"};
  // The fifth argument asks for modulation, which the Off/On list above declined. Three entries
  // give values 0..2, so the width and the intensity's upper bound are 2, not 3.
  const FixedStringListParameterDescriptor modes("Mode", kModes, 3, nullptr, true, 0);
  ASSERT_NE(modes.GetModulationIntensityDescriptor(), nullptr);
  EXPECT_TRUE(modes.CanModulate());
  EXPECT_EQ(modes.GetModulationIntensityDescriptor()->GetMaxInt(), 2);
  EXPECT_EQ(modes.GetModulationIntensityDescriptor()->GetName(), "Mode Modulation Intensity");
}

}  // namespace
