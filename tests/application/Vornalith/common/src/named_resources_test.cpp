// The embedded images, found by name.
#include <climits>

#include <gtest/gtest.h>

#include "common/src/NamedResources.h"

namespace {

using Oskavel::Vornalith::GetNamedResource;
using Oskavel::Vornalith::ResourceNameHash;

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The bytes 00 00 03 0c give 780. The caller must have four bytes to
// read.
unsigned BigEndian32(const unsigned char* p) {
  return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | unsigned(p[3]);
}

TEST(NamedResources, EveryImageIsAnRgbaPngOfItsSize) {
  const struct {
    const char* name;
    unsigned width, height;
  } images[] = {{"VornalithLogomedium_png", 780, 188}, {"VornalithLogosmall_png", 400, 96},
                {"InspectorButton_png", 30, 24},      {"SearchMagnifier_png", 25, 25},
                {"XButton_png", 28, 28},              {"Lock32Dark_png", 32, 32},
                {"Lock44_png", 44, 44},               {"Lock26_png", 26, 26},
                {"VornalithLogolarge_png", 1614, 388}, {"UldaLogolarge_png", 1078, 444},
                {"UldaLogosmall_png", 160, 66},       {"VornalithLibrarianIcon_png", 1024, 1024}};
  for (const auto& image : images) {
    int size = -1;
    const auto* data = reinterpret_cast<const unsigned char*>(GetNamedResource(image.name, size));
    ASSERT_NE(data, nullptr) << image.name;
    // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together, so
    // everything read below, up to data[25], lies inside the image.
    ASSERT_GT(size, 33) << image.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 8), "\x89PNG\r\n\x1a\n") << image.name;
    // The chunk's type follows the signature and a 4-byte length, so it starts at 12; its data
    // starts at 16 with the width, then the height at 20.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 12, 4), "IHDR") << image.name;
    EXPECT_EQ(BigEndian32(data + 16), image.width) << image.name;
    EXPECT_EQ(BigEndian32(data + 20), image.height) << image.name;
    EXPECT_EQ(data[24], 8) << image.name;  // bits per sample
    EXPECT_EQ(data[25], 6) << image.name;  // RGBA
  }
}

TEST(NamedResources, OnlyTheExactNameFindsAnImage) {
  // "Y#utton_png" has the hash of "XButton_png": 'Y' * 31 + '#' == 'X' * 31 + 'B'.
  ASSERT_EQ(ResourceNameHash("Y#utton_png"), ResourceNameHash("XButton_png"));
  for (const char* name : {"Y#utton_png", "xbutton_png", "XBUTTON_PNG", "XButton.png", "XButton_png ", "XButton",
                           "Unknown_png", ""}) {
    // Starts at -1 so that a lookup which fails without writing the size is noticed: a miss must
    // set it to 0.
    int size = -1;
    EXPECT_EQ(GetNamedResource(name, size), nullptr) << name;
    EXPECT_EQ(size, 0) << name;
  }
  int size = -1;
  EXPECT_EQ(GetNamedResource(nullptr, size), nullptr);
  EXPECT_EQ(size, 0);
}

TEST(NamedResources, HashIsThirtyOneFoldOverSignedBytesInThirtyTwoBits) {
  // The fold starts at 0 and takes hash * 31 + byte for each character, so "ab" gives 97 * 31 + 98
  // = 3105.
  EXPECT_EQ(ResourceNameHash(""), 0);
  EXPECT_EQ(ResourceNameHash("a"), 97);
  EXPECT_EQ(ResourceNameHash("ab"), 97 * 31 + 98);
  EXPECT_EQ(ResourceNameHash("hello"), 99162322);
  // Wraps around in 32 bits like Java's String.hashCode.
  EXPECT_EQ(ResourceNameHash("polygenelubricants"), INT_MIN);
  // Bytes count as signed.
  EXPECT_EQ(ResourceNameHash("\xff"), -1);
}

}  // namespace
