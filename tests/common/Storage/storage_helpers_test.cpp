// File names from user text, UUID folders and built-in content folders.
#include <gtest/gtest.h>

#include "Oskavel/Storage/StorageHelpers.h"

using namespace Oskavel;

// Each row is cleaned and the result compared in bytes. The limit is 128 bytes and never splits a
// UTF-8 character: 127 letters and the two-byte e_acute make 129 bytes, so the whole character
// goes and 127 remain, while 126 letters and e_acute fill 128 exactly and stay. White space is
// trimmed after the cut, so 127 letters, a blank and "b" end as 127.
TEST(StorageHelpers, MakeLegalFileName) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  const struct {
    const char* what;
    std::string name;
    // False still trims the end and drops tabs as control characters; true also removes the blanks
    // inside the name.
    bool also_blanks;
    std::string legal;
  } cases[] = {
      {"plain", "My Pad 1", false, "My Pad 1"},
      {"separators and punctuation", "a\"b#c@d,e;f:g<h>i*j^k|l?m\\n/o.p", false, "abcdefghijklmnop"},
      {"blanks kept", "Lead  Saw ", false, "Lead  Saw"},
      {"blanks removed", "Lead \tSaw", true, "LeadSaw"},
      {"control characters", std::string("a\x01" "b\x1f" "c\x7f" "d\r\ne\tf"), false, "abcdef"},
      {"nothing left", "../..", false, kDefaultFileName},
      {"only blanks", " \t ", false, kDefaultFileName},
      {"empty", "", false, kDefaultFileName},
      {"trailing white space after cut", std::string(127, 'a') + " b", false, std::string(127, 'a')},
      {"128 bytes kept whole", std::string(126, 'a') + e_acute + "zz", false, std::string(126, 'a') + e_acute},
      {"a character across the limit is dropped whole", std::string(127, 'a') + e_acute, false,
       std::string(127, 'a')},
      {"three-byte character across the limit", std::string(126, 'a') + "\xE2\x82\xAC", false,
       std::string(126, 'a')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MakeLegalFileName(c.name, c.also_blanks), c.legal) << c.what;
    EXPECT_LE(MakeLegalFileName(c.name, c.also_blanks).size(), kMaxFileNameBytes) << c.what;
  }
}

TEST(StorageHelpers, UuidFolders) {
  // The bytes add up to 271, and 271 modulo 256 is 15, which names the bucket "0F" in two
  // upper-case hex digits.
  const Poco::UUID uuid("0102030a-0000-0000-0000-0000000000ff");
  EXPECT_EQ(UuidByteSum(uuid), (1 + 2 + 3 + 10 + 255) % 256);
  EXPECT_EQ(UuidBucketName(uuid), "0F");
  EXPECT_EQ(UuidStoragePath("/data/items", uuid), "/data/items/0F/0102030a-0000-0000-0000-0000000000ff");
  EXPECT_EQ(UuidStoragePath("/data/items/", uuid), "/data/items/0F/0102030a-0000-0000-0000-0000000000ff");

  EXPECT_EQ(ParseUuidOrNull("/data/items/0F/0102030a-0000-0000-0000-0000000000ff"), uuid);
  // The last path component alone is parsed, so a path ending in a slash gives the null UUID.
  EXPECT_TRUE(ParseUuidOrNull("/data/items/0F/not-a-uuid").isNull());
  EXPECT_TRUE(ParseUuidOrNull("/data/items/0F/").isNull());
}

TEST(StorageHelpers, BuiltInContentFolders) {
  BuiltInContentId id;
  // A filler that is neither zero nor an expected value shows which bytes the parser writes.
  id.bytes.fill(0xEE);
  ASSERT_TRUE(ParseBuiltInSampleLibraryName("/lib/Sample/01-00A2", &id));
  EXPECT_EQ(id.Vendor(), 1);
  // The digits after the dash are hexadecimal: "00A2" is bank 162.
  EXPECT_EQ(id.Bank(), 0xA2);
  EXPECT_EQ(id.ContentType(), kContentTypeSample);
  EXPECT_EQ(id.Index(), -1);
  EXPECT_EQ(id.bytes[0], 0xEE);  // the other bytes stay

  BuiltInContentId untouched;
  // The last name has the right length, but a sign is no hex digit.
  for (const char* name : {"0", "01", "01-", "0G-0001", "01-00x1", "01-+001"}) {
    EXPECT_FALSE(ParseBuiltInSampleLibraryName(name, &untouched)) << name;
  }

  BuiltInContentId builtin;
  builtin.SetVendor(0);
  builtin.SetBank(1);
  builtin.SetContentType(kContentTypeMultiSample);
  // Multisamples share the "Sample" folder with samples.
  EXPECT_EQ(BuiltInContentPath("/content", builtin), "/content/Sample/00-0001");
  builtin.SetIndex(7);
  EXPECT_EQ(BuiltInContentItemPath("/content", builtin),
            "/content/Sample/00-0001/" + builtin.ToUuid().toString());

  BuiltInContentId parsed;
  ASSERT_TRUE(ParseBuiltInSampleLibraryName(BuiltInContentPath("/content", builtin), &parsed));
  EXPECT_EQ(parsed.Bank(), 1);
}
