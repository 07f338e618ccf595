// The shared records survive a full round trip with every field set.
#include <gtest/gtest.h>
#include <google/protobuf/util/message_differencer.h>

#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace {

namespace U = UldaProtocolMessage;
namespace SD = UldaProtocolMessage::SoundDatabase;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

// Fills storage and database records, sends each through serialise and parse, and compares the
// result with the original field by field. This filler is shared: it populates an ObjectInfo on
// its own, one nested in a database record, and one allocated on an arena. Further tests fix how
// merging treats single and repeated fields and who owns the parts of an arena message.
void FillInfo(U::ObjectInfo& i) {
  // Sixteen raw bytes that are not valid UTF-8, so the value parses back only while the field is
  // not checked as text.
  i.set_uuid(std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16));
  // The leading space is part of the value and has to survive, so nothing on the way may trim
  // names.
  i.set_name(" Init Performance");
  i.set_original_file_path("/a/b");
  i.add_genre("Ambient");
  i.add_instrument_main_category("Pad");
  i.add_instrument_sub_category("Warm");
  i.set_author("Ulda");
  i.add_song_title("t");
  i.add_song_artist("a");
  // Just above 32 bits: a field narrowed to 32 bits would return 1.
  i.set_created_unix_time(0x1'0000'0001ULL);
  i.set_last_modified_unix_time(1600000000);
  // All 64 bits set, the largest unsigned value.
  i.set_last_accessed_unix_time(~0ULL);
  i.set_total_play_second(7);
  i.add_tag("x");
  i.set_rating(4);
  i.set_collection_name("Factory");
  i.set_index_in_collection(12);
  // 2147483648, one more than a signed 32-bit integer can hold.
  i.set_pcm_memory_size(1u << 31);
  i.set_system_memory_size(3);
  i.set_color_ahsv(0xFF00FF00u);
  i.set_note("Überschrift");
  // Built by count because a zero byte would end a C string. As a list element it is written in
  // full.
  i.add_reference_uuid(std::string(16, '\0'));
  i.set_is_in_program_bank(true);
  i.set_bank_and_program(300);
  i.set_product("q47200");
  i.add_additional_type("Volume Lane");
  i.set_write_protected(true);
}

// The assertions return from this helper only, so after a failed parse the caller still goes on to
// its next record.
template <typename M>
void ExpectRoundTrip(const M& original) {
  std::string bytes;
  ASSERT_TRUE(original.SerializeToString(&bytes));
  M parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  std::string diff;
  MessageDifferencer d;
  // Has to be set before Compare(), which fills the string as it finds differences.
  d.ReportDifferencesToString(&diff);
  EXPECT_TRUE(d.Compare(original, parsed)) << diff;
}

TEST(Records, RoundTripWithEveryField) {
  U::ObjectInfo info;
  FillInfo(info);
  ExpectRoundTrip(info);

  SD::Record record;
  record.set_id(-42);
  record.set_data_type(SD::DATA_TYPE_SOUND_LIST);
  FillInfo(*record.mutable_info());
  record.add_reference_id(1);
  record.add_reference_id(-1);
  ExpectRoundTrip(record);

  SD::SearchCondition search;
  search.add_data_type(SD::DATA_TYPE_PERFORMANCE);
  search.set_genre("g");
  search.mutable_instrument()->set_main_category("m");
  search.mutable_instrument()->set_sub_category("s");
  search.add_tag_group()->add_tag("t");
  search.set_column_to_search(SD::COLUMN_NAME);
  search.set_keyword_search_option(SD::SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH);
  search.set_keyword("New Set List");
  search.add_color(3);
  search.add_collection_name("c");
  search.mutable_rating()->set_rating(2);
  search.mutable_rating()->set_comparison_operator(SD::SearchCondition::INT_OPERATOR_LESS_THAN);
  search.set_product("p");
  search.add_additional_type("a");
  search.add_exclude_additional_type("Volume Lane");
  search.mutable_write_protected()->set_write_protected(true);
  search.mutable_write_protected()->set_comparison_operator(SD::SearchCondition::INT_OPERATOR_NOT_EQUAL_TO);
  ExpectRoundTrip(search);

  SD::SortCondition sort;
  // Sort keys form an ordered list, and the comparison matches elements by position, so a changed
  // key order would fail.
  for (auto key : {SD::SortCondition::KEY_DATA_TYPE, SD::SortCondition::KEY_ADDITIONAL_TYPE,
                   SD::SortCondition::KEY_NAME}) {
    auto* k = sort.add_sort_key_order();
    k->set_key(key);
    k->set_order(SD::SortCondition::ORDER_DESCENDING);
  }
  ExpectRoundTrip(sort);

  U::FileInfo file;
  file.set_ulda_file_version(1);
  auto* p = file.add_payload_info();
  p->set_type("Performances");
  // Zero is the default and may leave no bytes at all, yet it must read back equal.
  p->set_version(0);
  p->set_num_items(-3);
  ExpectRoundTrip(file);

  U::ExtendedFileInfo ext;
  ext.set_file_type("Backup");
  ext.set_product_name("vornalith");
  ext.set_product_version("1.0.3");
  ext.set_creation_unix_time(1765000000);
  ext.set_user_notes("before the gig");
  ExpectRoundTrip(ext);

  SD::Instrument instrument;
  instrument.set_main_category("Keys");
  ExpectRoundTrip(instrument);
  SD::Song song;
  song.set_title("t");
  song.set_artist("a");
  ExpectRoundTrip(song);
}

TEST(Records, MergeFollowsProtobufRules) {
  U::ObjectInfo target;
  target.set_name("old");
  target.set_author("kept");
  target.add_tag("a");
  U::ObjectInfo source;
  source.set_name("new");
  source.add_tag("b");
  // Single fields set in the source overwrite the target, unset ones leave it alone (author stays
  // "kept"), and lists are appended, giving tags "a", "b".
  target.MergeFrom(source);
  EXPECT_EQ(target.name(), "new");
  EXPECT_EQ(target.author(), "kept");
  ASSERT_EQ(target.tag_size(), 2);
  EXPECT_EQ(target.tag(1), "b");
}

TEST(Records, ArenaAllocatedMessagesOwnTheirParts) {
  google::protobuf::Arena arena;
  // The arena owns the record and its submessages and frees them together, so the pointer must not
  // be deleted or used after the arena is gone.
  auto* record = google::protobuf::Arena::CreateMessage<SD::Record>(&arena);
  FillInfo(*record->mutable_info());
  EXPECT_EQ(record->GetArena(), &arena);
  EXPECT_EQ(record->info().GetArena(), &arena);
  // Copy construction makes a deep copy off the arena, which can therefore outlive it.
  SD::Record heap(*record);
  EXPECT_EQ(heap.GetArena(), nullptr);
  EXPECT_TRUE(MessageDifferencer::Equals(heap, *record));
}

}  // namespace
