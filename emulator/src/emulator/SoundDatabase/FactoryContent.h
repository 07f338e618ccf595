#pragma once
// The content a new emulated instrument ships with, and generated libraries
// of any size for work on large databases. Both are deterministic: the same
// call gives the same rows, UUIDs and bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/SoundDatabase/ItemFormat.h"

namespace emulator {

struct Collection;

// "326e443a-36fb-11e9-b01c-0023dfdf0b87": the initial performance, which
// every empty set-list slot names.
extern const char kInitPerformanceUuidText[];
// " Init Performance", with its leading space.
extern const char kInitPerformanceName[];
// The product name code of the instrument's own set lists.
extern const char kProductNameCode[];
// Collection names of the factory content and of generated rows.
extern const char kFactoryCollectionName[];
extern const char kExpansionCollectionName[];
extern const char kGeneratedCollectionName[];

// 16 bytes of a UUID given in text form.
std::string UuidBytesOf(const std::string& text);

std::vector<Collection> FactoryCollections();
// The factory rows in the order they receive row ids; row ids are left 0.
std::vector<std::shared_ptr<SoundRow>> FactoryRows();
// Generated rows of every kind (performances, programs, wave sequences,
// lanes, effects, scales and a few set lists) in the collection
// kGeneratedCollectionName: those of indexes [begin, end) of the endless
// generated sequence, so a large library can be made a slice at a time.
std::vector<std::shared_ptr<SoundRow>> GeneratedRows(std::int64_t begin, std::int64_t end);

}  // namespace emulator
