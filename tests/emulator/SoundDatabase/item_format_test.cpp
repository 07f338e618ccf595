// The instrument's item buffers against bytes written out by hand: the
// client's storage code writes and reads the same layout, so a fault in the
// shared framing would otherwise pass every round trip.
#include <gtest/gtest.h>

#include "emulator/SoundDatabase/ItemFormat.h"
#include "support/hex.h"

namespace {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using testsupport::Hex;
using testsupport::ToHex;

TEST(ItemFormat, ASetListBufferIsByteForByteTheLibrarianLayout) {
  std::string slots;  // 64 items, each {uuid: 16 bytes of its number}
  for (int i = 1; i <= 64; ++i) slots += Hex("22 12 0A 10") + std::string(16, static_cast<char>(i));
  const std::string uuid(16, '\x42');
  const std::string buffer = "Ulda" + Hex("21 00 00 00 08 01") +
                             Hex("12 0D 0A 09") + "SoundList" + Hex("18 01") +
                             Hex("12 0E 0A 0A") + "ObjectInfo" + Hex("18 01") +
                             Hex("00 05 00 00") + slots +                       // 1280 bytes
                             Hex("17 00 00 00 0A 10") + uuid + Hex("12 03") + "Gig";  // 23 bytes

  emulator::ParsedItem item;
  ASSERT_EQ(emulator::ParseObjectBuffer(buffer, &item), pm::RESULT_OK);
  ASSERT_NE(item.kind, nullptr);
  EXPECT_EQ(item.kind->data_type, sdb::DATA_TYPE_SOUND_LIST);
  EXPECT_EQ(item.payload_version, 0);
  EXPECT_EQ(item.payload, slots);
  ASSERT_TRUE(item.has_info);
  EXPECT_EQ(item.info.uuid(), uuid);
  EXPECT_EQ(item.info.name(), "Gig");

  emulator::SoundRow row;
  row.data_type = sdb::DATA_TYPE_SOUND_LIST;
  row.payload = slots;
  row.info = item.info;
  std::string written;
  ASSERT_TRUE(emulator::WriteObjectBuffer(row, &written));
  EXPECT_EQ(ToHex(written), ToHex(buffer));

  // One byte short of its own length: the ObjectInfo record is cut, and the
  // buffer is refused rather than read with half its metadata.
  EXPECT_EQ(emulator::ParseObjectBuffer(buffer.substr(0, buffer.size() - 1), &item), pm::RESULT_FILE_CONTENT_ERROR);
}

}  // namespace
