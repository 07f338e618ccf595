#pragma once
// How much text the instrument keeps and searches for. A sound's name is
// what its display shows, a note a paragraph or two, the other texts short
// labels; a search keyword is what a search field holds. Everything a peer
// sends is held to these bounds: a request beyond them is refused whole.
#include <cstddef>
#include <string>

#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "Storage/ObjectInfo.pb.h"

namespace emulator {

inline constexpr std::size_t kMaxNameBytes = 256;
// Author, collection, product, and each entry of the lists (genres,
// categories, tags, song titles and artists, additional types).
inline constexpr std::size_t kMaxLabelBytes = 256;
inline constexpr std::size_t kMaxNoteBytes = 16384;
inline constexpr std::size_t kMaxFilePathBytes = 1024;
inline constexpr int kMaxListEntries = 64;
inline constexpr int kMaxReferences = 256;
// The whole metadata record as stored, unknown fields included.
inline constexpr std::size_t kMaxInfoBytes = 65536;

inline constexpr std::size_t kMaxKeywordBytes = 256;
// Entries of each list of a search condition (types, colours, collections,
// additional types, tag groups and the tags of one group), sort keys and
// read columns.
inline constexpr int kMaxConditionEntries = 64;

// True when every text and list of the record is within the bounds above.
bool InfoWithinLimits(const UldaProtocolMessage::ObjectInfo& info);
bool SearchWithinLimits(const UldaProtocolMessage::SoundDatabase::SearchCondition& search);
bool SortWithinLimits(const UldaProtocolMessage::SoundDatabase::SortCondition& sort);

// `name` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string TruncateUtf8(const std::string& name, std::size_t limit);

}  // namespace emulator
