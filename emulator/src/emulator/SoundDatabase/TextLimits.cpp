/*
 * Checks item metadata and search and sort conditions against fixed limits, and cuts names to a
 * length. The checks change nothing and only answer yes or no; a value exactly at its limit
 * passes. Text is measured in bytes, not characters.
 */
#include "emulator/SoundDatabase/TextLimits.h"

namespace emulator {

namespace {

// The entry count is tested first, so an overlong list is refused without walking it. An empty
// list passes.
template <typename List>
bool LabelsWithin(const List& list) {
  if (list.size() > kMaxListEntries) return false;
  for (const auto& entry : list) {
    if (entry.size() > kMaxLabelBytes) return false;
  }
  return true;
}

}  // namespace

bool InfoWithinLimits(const UldaProtocolMessage::ObjectInfo& info) {
  // The total size also bounds what has no check of its own, such as the length of each reference
  // uuid.
  return info.ByteSizeLong() <= kMaxInfoBytes && info.name().size() <= kMaxNameBytes &&
         info.author().size() <= kMaxLabelBytes && info.collection_name().size() <= kMaxLabelBytes &&
         info.product().size() <= kMaxLabelBytes && info.note().size() <= kMaxNoteBytes &&
         info.original_file_path().size() <= kMaxFilePathBytes && info.reference_uuid_size() <= kMaxReferences &&
         LabelsWithin(info.genre()) && LabelsWithin(info.instrument_main_category()) &&
         LabelsWithin(info.instrument_sub_category()) && LabelsWithin(info.song_title()) &&
         LabelsWithin(info.song_artist()) && LabelsWithin(info.tag()) && LabelsWithin(info.additional_type());
}

bool SearchWithinLimits(const UldaProtocolMessage::SoundDatabase::SearchCondition& search) {
  if (search.keyword().size() > kMaxKeywordBytes || search.data_type_size() > kMaxConditionEntries ||
      search.color_size() > kMaxConditionEntries || search.tag_group_size() > kMaxConditionEntries ||
      search.genre().size() > kMaxLabelBytes || search.product().size() > kMaxLabelBytes ||
      search.instrument().main_category().size() > kMaxLabelBytes ||
      search.instrument().sub_category().size() > kMaxLabelBytes) {
    return false;
  }
  // Like LabelsWithin, but with the entry limit for conditions.
  auto within = [](const auto& list) {
    if (list.size() > kMaxConditionEntries) return false;
    for (const auto& entry : list) {
      if (entry.size() > kMaxLabelBytes) return false;
    }
    return true;
  };
  // The number of groups was bounded above, so this loop is bounded too.
  for (const auto& group : search.tag_group()) {
    if (!within(group.tag())) return false;
  }
  return within(search.collection_name()) && within(search.additional_type()) &&
         within(search.exclude_additional_type());
}

bool SortWithinLimits(const UldaProtocolMessage::SoundDatabase::SortCondition& sort) {
  return sort.sort_key_order_size() <= kMaxConditionEntries;
}

std::string TruncateUtf8(const std::string& name, std::size_t limit) {
  if (name.size() <= limit) return name;
  // name[end] exists because the name is longer than the limit. For "aé", the bytes 61 C3 A9, and
  // a limit of 2, name[2] is a continuation byte, so end drops to 1 and "a" remains.
  std::size_t end = limit;
  // Step back over continuation bytes (10xxxxxx) to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace emulator
