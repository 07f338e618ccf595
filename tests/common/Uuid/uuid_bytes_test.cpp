/*
 * Checks the conversion between UUID objects and raw 16-byte strings, the name tables for vendors
 * and content types, and the byte layout of built-in content ids. The conversion cases start from
 * outputs that already hold something, so that a failed call must be seen to clear them. The
 * built-in ids are compared as hex text first, then changed field by field to show how the display
 * name depends on type, index and the fixed bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "Oskavel/Uuid/UuidBytes.h"
#include "support/hex.h"

using namespace Oskavel;
using testsupport::Hex;
using testsupport::ToHex;

TEST(UuidBytes, SixteenBytesFollowTheTextOrder) {
  // The first group is 32 6E 44 3A in the text and in the bytes; a layout that stores the leading
  // groups little-endian would give 3A 44 6E 32.
  const Poco::UUID uuid("326e443a-36fb-11e9-b01c-0023dfdf0b87");
  std::string bytes;
  UuidToBytes(uuid, &bytes);
  EXPECT_EQ(ToHex(bytes), "32 6E 44 3A 36 FB 11 E9 B0 1C 00 23 DF DF 0B 87");

  Poco::UUID back;
  ASSERT_TRUE(UuidFromBytes(bytes, &back));
  EXPECT_EQ(back, uuid);
}

TEST(UuidBytes, AnyOtherLengthGivesTheNullUuid) {
  const Poco::UUID some("326e443a-36fb-11e9-b01c-0023dfdf0b87");
  for (size_t length : {0u, 1u, 15u, 17u, 32u}) {
    SCOPED_TRACE(length);
    Poco::UUID out = some;
    EXPECT_FALSE(UuidFromBytes(std::string(length, '\x11'), &out));
    EXPECT_TRUE(out.isNull());

    unsigned char raw[16];
    // Filled with a non-zero value, so sixteen zeros afterwards prove that the failing call wrote
    // them all.
    std::fill(std::begin(raw), std::end(raw), 0xAB);
    EXPECT_FALSE(UuidBytesFromString(std::string(length, '\x11'), raw));
    EXPECT_EQ(std::count(std::begin(raw), std::end(raw), 0), 16);
  }
  unsigned char raw[16];
  EXPECT_TRUE(UuidBytesFromString(Hex("00112233445566778899AABBCCDDEEFF"), raw));
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[15], 0xFF);
}

TEST(UuidBytes, NullUuidHasNoBytes) {
  std::string out = "stale";
  EXPECT_FALSE(UuidToBytesIfNotNull(Poco::UUID::null(), &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(UuidToBytesIfNotNull(Poco::UUID("326e443a-36fb-11e9-b01c-0023dfdf0b87"), &out));
  EXPECT_EQ(out.size(), 16u);
}

TEST(VendorAndContentTypeNames, Tables) {
  EXPECT_EQ(VendorName(0), "Ulda");
  EXPECT_EQ(VendorName(1), "Qen");
  EXPECT_EQ(VendorName(2), "Unknown");
  EXPECT_EQ(VendorName(255), "Unknown");
  EXPECT_EQ(ParseVendorName("Ulda"), 0);
  EXPECT_EQ(ParseVendorName("Qen"), 1);
  // Parsing is case-sensitive, and whatever matches no vendor gives 255, the text "Unknown"
  // included.
  EXPECT_EQ(ParseVendorName("ulda"), 255);
  EXPECT_EQ(ParseVendorName("Unknown"), 255);

  // Types 1 to 4 share one folder although their names differ, so a folder name does not lead back
  // to a type.
  const struct {
    int type;
    const char* name;
    const char* folder;
  } rows[] = {
      {0, "Unknown", "Unknown"},         {1, "Sample", "Sample"},
      {2, "MultiSample", "Sample"},      {3, "MultiSampleSet", "Sample"},
      {4, "Monolithic PCM", "Sample"},   {5, "Performance", "Performance"},
      {6, "Program", "Program"},         {7, "VoiceModel", "VoiceModel"},
      {8, "Effect", "Effect"},           {9, "Unknown", "Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(ContentTypeName(static_cast<std::uint8_t>(row.type)), row.name);
    EXPECT_EQ(ContentTypeFolderName(static_cast<std::uint8_t>(row.type)), row.folder);
  }
}

TEST(BuiltInContentIds, LayoutAndTests) {
  // The id opens with "Ulda" in ASCII; byte 9 holds the content type, 8 for an effect, and the
  // index 3 starts at byte 12, low byte first.
  const BuiltInContentId effect = MakeBuiltInEffectId(3);
  EXPECT_EQ(ToHex(std::string(effect.bytes.begin(), effect.bytes.end())),
            "55 6C 64 61 00 00 00 00 00 08 00 00 03 00 00 00");
  EXPECT_TRUE(IsBuiltInEffectId(effect, 3));
  EXPECT_FALSE(IsBuiltInEffectId(effect, 4));
  EXPECT_FALSE(IsBuiltInVoiceModelId(effect, 3));
  // Negative indexes must survive the round trip, as the index is signed.
  EXPECT_TRUE(IsBuiltInVoiceModelId(MakeBuiltInVoiceModelId(-2), -2));
  EXPECT_TRUE(IsBuiltInContentId(effect.ToUuid()));
  EXPECT_FALSE(IsBuiltInContentId(Poco::UUID("326e443a-36fb-11e9-b01c-0023dfdf0b87")));

  BuiltInContentId sample = MakeBuiltInEffectId(0);
  sample.SetContentType(kContentTypeSample);
  EXPECT_EQ(ContentTypeDisplayName(sample), "Sample");
  sample.SetIndex(-1);
  // The bank is little-endian too: 0x0102 puts 02 in byte 10 and 01 in byte 11.
  sample.SetBank(0x0102);
  EXPECT_EQ(sample.bytes[10], 0x02);
  EXPECT_EQ(sample.bytes[11], 0x01);
  // Index -1 stands for the library as a whole, which turns "Sample" into "Sample Library", but
  // only while the id counts as built-in.
  EXPECT_EQ(ContentTypeDisplayName(sample), "Sample Library");
  sample.bytes[6] = 1;  // no longer a built-in id
  EXPECT_EQ(ContentTypeDisplayName(sample), "Sample");

  BuiltInContentId other;
  // Display names are a separate table from ContentTypeName: type 7 is "VoiceModel" there and
  // "Synth Engine" here.
  const struct {
    int type;
    const char* display;
  } rows[] = {{2, "Multisample"}, {3, "Multisample Set"}, {4, "Monolithic PCM"}, {5, "Performance"},
              {6, "Program"},     {7, "Synth Engine"},    {8, "Effect"},         {0, "Unknown"}};
  for (const auto& row : rows) {
    other.SetContentType(static_cast<std::uint8_t>(row.type));
    EXPECT_EQ(ContentTypeDisplayName(other), row.display) << row.type;
  }
}
