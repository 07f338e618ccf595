#pragma once
// The sound database file of the earlier format, read once to import it:
// the "Ulda" header with three payload lists (one state record with the next
// row id, the collections, the rows as row id + single-item object buffer).
#include <cstdint>
#include <functional>
#include <string>

#include "emulator/SoundDatabase/ItemFormat.h"

namespace emulator {

struct Collection;

struct LegacyDatabaseReader {
  std::function<bool(std::int64_t next_row_id)> on_state;
  std::function<bool(const Collection& collection)> on_collection;
  // Rows in file order; returning false stops the reading.
  std::function<bool(SoundRow& row)> on_row;
};

// Reads the file through the callbacks, checking every record as it goes
// (row ids positive and below the next row id, parsable items with usable
// UUIDs, nothing after the last row). False with *error when the file is
// damaged or a callback refused.
bool ReadLegacyDatabaseFile(const std::string& path, const LegacyDatabaseReader& reader, std::string* error);

}  // namespace emulator
