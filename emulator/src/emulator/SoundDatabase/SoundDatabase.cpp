#include "emulator/SoundDatabase/SoundDatabase.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include <Poco/File.h>
#include <Poco/Path.h>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "emulator/SoundDatabase/FactoryContent.h"

namespace emulator {

const char SoundDatabase::kFileName[] = "sound-database.ulda";

namespace {

// Payload names of the database file.
constexpr char kStatePayload[] = "EmulatorSoundDatabase";
constexpr int kStateVersion = 1;
constexpr char kCollectionPayload[] = "Collection";
constexpr char kRowPayload[] = "Row";

std::string Int64Bytes(std::int64_t value) {
  std::string out(8, '\0');
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::int64_t Int64FromBytes(const char* bytes) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return static_cast<std::int64_t>(v);
}

// Byte 4 of a collection UUID names the vendor; collections made by users
// belong to none.
std::string NewCollectionUuid() {
  std::string bytes = RandomUuidBytes();
  bytes[4] = static_cast<char>(Oskavel::kVendorUnknown);
  return bytes;
}

}  // namespace

// The database as a change would leave it, without touching the current one.
struct SoundDatabase::Prospect {
  const SoundDatabase& base;
  std::map<std::int64_t, RowPtr> overrides;  // replacements and inserts
  std::unordered_set<std::int64_t> removed;
  std::vector<Collection> collections;
  std::int64_t nextRowId = 1;

  explicit Prospect(const SoundDatabase& db) : base(db), collections(db.collections_), nextRowId(db.nextRowId_) {}

  std::size_t RowCount() const {
    std::size_t count = base.rows_.size() - removed.size();
    for (const auto& [id, row] : overrides) {
      if (!base.rows_.count(id)) ++count;
    }
    return count;
  }

  // Every row in ascending row id.
  template <typename F>
  bool ForEachRow(F f) const {
    auto a = base.rows_.begin();
    auto b = overrides.begin();
    while (a != base.rows_.end() || b != overrides.end()) {
      if (b == overrides.end() || (a != base.rows_.end() && a->first < b->first)) {
        if (!removed.count(a->first) && !f(*a->second)) return false;
        ++a;
      } else {
        if (a != base.rows_.end() && a->first == b->first) ++a;
        if (!f(*b->second)) return false;
        ++b;
      }
    }
    return true;
  }
};

std::unique_ptr<SoundDatabase> SoundDatabase::Open(const Options& options, std::string* error) {
  std::unique_ptr<SoundDatabase> db(new SoundDatabase());
  if (!options.dataFolder.empty()) {
    try {
      Poco::File(options.dataFolder).createDirectories();
    } catch (const std::exception& e) {
      *error = std::string("Cannot create the data folder: ") + e.what();
      return nullptr;
    }
    db->filePath_ = Poco::Path(Poco::Path(options.dataFolder).makeDirectory(), kFileName).toString();
    if (Poco::File(db->filePath_).exists()) {
      if (!db->Load(db->filePath_, error)) return nullptr;
      return db;
    }
  }

  if (options.factoryContent) {
    db->collections_ = FactoryCollections();
    db->AddRowsUnsaved(FactoryRows());
  }
  if (options.generatedRows > 0) db->AddRowsUnsaved(GeneratedRows(options.generatedRows));
  // Collections that the rows name but nothing has declared yet.
  for (const auto& [name, usage] : db->usage_) {
    if (name.empty() || usage.rows == 0) continue;
    const bool known = std::any_of(db->collections_.begin(), db->collections_.end(),
                                   [&](const Collection& c) { return c.name == name; });
    if (!known) db->collections_.push_back(Collection{NewCollectionUuid(), name, false, false});
  }
  if (!db->filePath_.empty()) {
    Prospect prospect(*db);
    if (!db->Save(prospect, error)) return nullptr;
  }
  return db;
}

RowPtr SoundDatabase::FindRow(std::int64_t rowId) const {
  auto it = rows_.find(rowId);
  return it == rows_.end() ? nullptr : it->second;
}

RowPtr SoundDatabase::FindUuid(const std::string& uuid) const {
  auto it = byUuid_.find(uuid);
  return it == byUuid_.end() ? nullptr : FindRow(it->second);
}

CollectionUsage SoundDatabase::UsageOf(const std::string& collectionName) const {
  auto it = usage_.find(collectionName);
  return it == usage_.end() ? CollectionUsage{} : it->second;
}

void SoundDatabase::Index(const RowPtr& row, int sign) {
  auto& usage = usage_[row->info.collection_name()];
  usage.rows += sign;
  if (sign > 0) {
    usage.storedBytes += row->StoredSize();
    byUuid_[row->Uuid()] = row->rowId;
  } else {
    usage.storedBytes -= row->StoredSize();
    byUuid_.erase(row->Uuid());
  }
  if (usage.rows == 0) usage_.erase(row->info.collection_name());
}

void SoundDatabase::AddRowsUnsaved(std::vector<std::shared_ptr<SoundRow>> rows) {
  for (auto& row : rows) {
    row->rowId = nextRowId_++;
    RowPtr stored = row;
    rows_.emplace(stored->rowId, stored);
    Index(stored, +1);
  }
}

bool SoundDatabase::Commit(Change& change, Effect* effect, std::string* error) {
  *effect = Effect{};
  Prospect prospect(*this);

  // Row changes, and how each collection's row count moves.
  std::map<std::string, std::int64_t> countDelta;
  for (std::int64_t id : change.removals) {
    auto row = FindRow(id);
    if (!row || !prospect.removed.insert(id).second) {
      *error = "Row to remove is not in the database";
      return false;
    }
    --countDelta[row->info.collection_name()];
  }
  for (auto& row : change.replacements) {
    auto old = FindRow(row->rowId);
    if (!old || prospect.removed.count(row->rowId) || prospect.overrides.count(row->rowId)) {
      *error = "Row to replace is not in the database";
      return false;
    }
    if (row->Uuid() != old->Uuid()) {
      *error = "A replacement keeps the UUID of its row";
      return false;
    }
    --countDelta[old->info.collection_name()];
    ++countDelta[row->info.collection_name()];
    prospect.overrides[row->rowId] = row;
  }
  std::unordered_set<std::string> insertedUuids;
  for (auto& row : change.inserts) {
    auto holder = FindUuid(row->Uuid());
    if (!IsUsableUuid(row->Uuid()) || (holder && !prospect.removed.count(holder->rowId)) ||
        !insertedUuids.insert(row->Uuid()).second) {
      *error = "An inserted row needs a UUID of its own";
      return false;
    }
  }
  for (auto& row : change.inserts) {
    row->rowId = prospect.nextRowId++;
    ++countDelta[row->info.collection_name()];
    prospect.overrides[row->rowId] = row;
  }

  // Collections that appear and disappear with the rows.
  for (const auto& [name, delta] : countDelta) {
    if (name.empty() || delta == 0) continue;
    const std::int64_t after = UsageOf(name).rows + delta;
    auto it = std::find_if(prospect.collections.begin(), prospect.collections.end(),
                           [&](const Collection& c) { return c.name == name; });
    if (after > 0 && it == prospect.collections.end()) {
      prospect.collections.push_back(Collection{NewCollectionUuid(), name, false, false});
      effect->collectionsAdded.push_back(prospect.collections.back());
    } else if (after == 0 && it != prospect.collections.end() && !it->builtIn) {
      effect->collectionsRemoved.push_back(*it);
      prospect.collections.erase(it);
    }
  }
  for (const auto& [uuid, preload] : change.preloads) {
    auto it = std::find_if(prospect.collections.begin(), prospect.collections.end(),
                           [&](const Collection& c) { return c.uuid == uuid; });
    if (it == prospect.collections.end()) {
      *error = "Collection is not in the database";
      return false;
    }
    if (it->preload != preload) {
      it->preload = preload;
      effect->preloadsChanged.push_back(*it);
    }
  }

  if (!filePath_.empty() && !Save(prospect, error)) return false;

  // The file holds the new state: the memory follows.
  for (std::int64_t id : change.removals) {
    auto it = rows_.find(id);
    Index(it->second, -1);
    rows_.erase(it);
    effect->removed.push_back(id);
  }
  for (auto& row : change.replacements) {
    auto& slot = rows_[row->rowId];
    Index(slot, -1);
    slot = row;
    Index(slot, +1);
    effect->changed.push_back(row->rowId);
  }
  for (auto& row : change.inserts) {
    RowPtr stored = row;
    rows_.emplace(stored->rowId, stored);
    Index(stored, +1);
    effect->added.push_back(stored->rowId);
  }
  collections_ = std::move(prospect.collections);
  nextRowId_ = prospect.nextRowId;
  std::sort(effect->removed.begin(), effect->removed.end());
  std::sort(effect->changed.begin(), effect->changed.end());
  return true;
}

bool SoundDatabase::Save(const Prospect& prospect, std::string* error) const {
  const std::size_t rowCount = prospect.RowCount();
  if (rowCount > static_cast<std::size_t>(INT32_MAX)) {
    *error = "Too many rows to store";
    return false;
  }
  const bool written = Oskavel::ReplaceFile(
      filePath_,
      [&](Oskavel::CodedStreamOutput& out) {
        auto info = Oskavel::InitFileInfo();
        Oskavel::AddPayloadInfo(info, kStatePayload, kStateVersion, 1);
        Oskavel::AddPayloadInfo(info, kCollectionPayload, 0, static_cast<int>(prospect.collections.size()));
        Oskavel::AddPayloadInfo(info, kRowPayload, 0, static_cast<int>(rowCount));
        Oskavel::WriteFileHeader(info, out);
        out.WriteBytes(Int64Bytes(prospect.nextRowId));
        for (const auto& c : prospect.collections) {
          std::string record = c.uuid;
          record.push_back(c.preload ? 1 : 0);
          record.push_back(c.builtIn ? 1 : 0);
          record += c.name;
          out.WriteBytes(record);
        }
        return prospect.ForEachRow([&](const SoundRow& row) {
          std::string buffer;
          if (!WriteObjectBuffer(row, &buffer)) return false;
          out.WriteBytes(Int64Bytes(row.rowId) + buffer);
          return true;
        });
      },
      true);
  if (!written) *error = "Cannot write " + filePath_;
  return written;
}

bool SoundDatabase::Load(const std::string& path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  Oskavel::CodedStreamInput in;
  if (!in.OpenFile(path, 0)) return fail("cannot be opened");
  UldaProtocolMessage::FileInfo info;
  if (!Oskavel::ReadFileHeader(&info, in)) return fail("not a sound database file");
  if (info.payload_info_size() != 3 || info.payload_info(0).type() != kStatePayload ||
      info.payload_info(0).version() != kStateVersion || info.payload_info(0).num_items() != 1 ||
      info.payload_info(1).type() != kCollectionPayload || info.payload_info(1).num_items() < 0 ||
      info.payload_info(2).type() != kRowPayload || info.payload_info(2).num_items() < 0) {
    return fail("unknown layout");
  }

  std::string record;
  if (!in.ReadBytes(&record) || record.size() != 8) return fail("state record damaged");
  const std::int64_t nextRowId = Int64FromBytes(record.data());
  if (nextRowId < 1) return fail("state record damaged");

  std::vector<Collection> collections;
  std::set<std::string> collectionUuids;
  for (int i = 0; i < info.payload_info(1).num_items(); ++i) {
    if (!in.ReadBytes(&record) || record.size() < 18) return fail("collection record damaged");
    Collection c{record.substr(0, 16), record.substr(18), record[16] != 0, record[17] != 0};
    if (!IsUsableUuid(c.uuid) || !collectionUuids.insert(c.uuid).second) return fail("collection record damaged");
    collections.push_back(std::move(c));
  }

  std::map<std::int64_t, RowPtr> rows;
  std::unordered_set<std::string> uuids;
  for (int i = 0; i < info.payload_info(2).num_items(); ++i) {
    if (!in.ReadBytes(&record) || record.size() < 8) return fail("row record damaged");
    auto row = std::make_shared<SoundRow>();
    row->rowId = Int64FromBytes(record.data());
    ParsedItem item;
    if (row->rowId < 1 || row->rowId >= nextRowId ||
        ParseObjectBuffer(record.substr(8), &item) != UldaProtocolMessage::RESULT_OK || !item.hasInfo ||
        !IsUsableUuid(item.info.uuid()) || !uuids.insert(item.info.uuid()).second) {
      return fail("row record damaged");
    }
    row->dataType = item.kind->dataType;
    row->payloadVersion = item.payloadVersion;
    row->payload = std::move(item.payload);
    row->info = std::move(item.info);
    if (!rows.emplace(row->rowId, row).second) return fail("row record damaged");
  }
  if (in.Remaining() != 0) return fail("unexpected data after the last row");

  rows_ = std::move(rows);
  collections_ = std::move(collections);
  nextRowId_ = nextRowId;
  byUuid_.clear();
  usage_.clear();
  for (const auto& [id, row] : rows_) Index(row, +1);
  return true;
}

}  // namespace emulator
