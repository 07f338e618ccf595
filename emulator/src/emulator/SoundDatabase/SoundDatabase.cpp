#include "emulator/SoundDatabase/SoundDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>

#include "Oskavel/Uuid/UuidBytes.h"
#include "emulator/SoundDatabase/FactoryContent.h"
#include "emulator/SoundDatabase/LegacyDatabaseFile.h"
#include "emulator/SoundDatabase/ViewQuery.h"

namespace emulator {

const char SoundDatabase::kFileName[] = "sound-database.sqlite";
const char SoundDatabase::kLegacyFileName[] = "sound-database.ulda";
const char SoundDatabase::kLegacyBackupSuffix[] = ".backup";

namespace fs = std::filesystem;

namespace {

// The layout of the tables below; a file of another layout is refused.
constexpr std::int64_t kFormatVersion = 1;
// A new database is built under this name beside the final one and renamed
// when complete; a name of this form left by a killed run is removed at start.
constexpr char kBuildingSuffix[] = ".building";
// Reader connections at most; more readers wait for a free one.
constexpr std::size_t kMaxReaders = 16;
// Readers ready for those that start while a commit reaches the disk.
constexpr std::size_t kReadersForTheWindow = 4;
// Readers a helper of a build may never take: short reads always find one.
constexpr std::size_t kReadersKeptFree = 8;
constexpr std::size_t kInitialReaders = 3;
// WAL frames (pages) after which an edit copies the log back into the file.
constexpr int kCheckpointFrames = 1000;
// Rows per transaction while a new database is filled.
constexpr std::int64_t kBuildBatch = 50000;

constexpr char kSchema[] = R"sql(
CREATE TABLE state(key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE collection(
  position INTEGER PRIMARY KEY,
  uuid BLOB NOT NULL UNIQUE,
  name TEXT NOT NULL,
  preload INTEGER NOT NULL,
  built_in INTEGER NOT NULL,
  row_count INTEGER NOT NULL,
  stored_bytes INTEGER NOT NULL);
CREATE TABLE sound(
  row_id INTEGER PRIMARY KEY,
  uuid BLOB NOT NULL UNIQUE,
  data_type INTEGER NOT NULL,
  payload_version INTEGER NOT NULL,
  payload BLOB NOT NULL,
  info BLOB NOT NULL,
  stored_size INTEGER NOT NULL,
  name TEXT NOT NULL,
  name_key BLOB NOT NULL,
  author TEXT NOT NULL,
  author_key BLOB NOT NULL,
  collection_name TEXT NOT NULL,
  collection_key BLOB NOT NULL,
  index_in_collection INTEGER NOT NULL,
  note TEXT NOT NULL,
  product TEXT NOT NULL,
  product_key BLOB NOT NULL,
  category_key BLOB NOT NULL,
  sub_category_key BLOB NOT NULL,
  song_title_key BLOB NOT NULL,
  song_artist_key BLOB NOT NULL,
  additional_key BLOB NOT NULL,
  additional_types BLOB NOT NULL,
  main_categories BLOB NOT NULL,
  created INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  accessed INTEGER NOT NULL,
  play_time INTEGER NOT NULL,
  rating INTEGER NOT NULL,
  color INTEGER NOT NULL,
  bank_and_program INTEGER NOT NULL,
  write_protected INTEGER NOT NULL);
)sql";

// The orders the browser asks for, and the lookups of the engine.
constexpr char kIndexes[] = R"sql(
CREATE INDEX sound_by_name ON sound(name_key);
CREATE INDEX sound_by_author ON sound(author_key, name_key);
CREATE INDEX sound_by_type ON sound(data_type, additional_key, name_key);
CREATE INDEX sound_by_collection ON sound(collection_key, index_in_collection, name_key);
CREATE INDEX sound_by_category ON sound(category_key, sub_category_key, name_key);
CREATE INDEX sound_by_protection ON sound(write_protected, name_key);
CREATE INDEX sound_by_collection_name ON sound(collection_name, data_type);
)sql";

constexpr char kRowColumns[] =
    "row_id, uuid, data_type, payload_version, payload, info, stored_size, name, name_key, author, author_key, "
    "collection_name, collection_key, index_in_collection, note, product, product_key, category_key, "
    "sub_category_key, song_title_key, song_artist_key, additional_key, additional_types, main_categories, "
    "created, modified, accessed, play_time, rating, color, bank_and_program, write_protected";
constexpr int kRowColumnCount = 32;

std::string InsertRowSql() {
  std::string sql = std::string("INSERT INTO sound(") + kRowColumns + ") VALUES (";
  for (int i = 1; i <= kRowColumnCount; ++i) sql += (i > 1 ? ",?" : "?") + std::to_string(i);
  return sql + ")";
}

// Every column but row_id and uuid, from the same parameters as the insert.
std::string UpdateRowSql() {
  std::string sql = "UPDATE sound SET ";
  std::string columns = kRowColumns;
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at != std::string::npos) {
    const std::size_t comma = columns.find(", ", at);
    names.push_back(columns.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    at = comma == std::string::npos ? comma : comma + 2;
  }
  for (std::size_t i = 2; i < names.size(); ++i) {
    sql += (i > 2 ? ", " : "") + names[i] + " = ?" + std::to_string(i + 1);
  }
  return sql + " WHERE row_id = ?1";
}

const std::string& FirstOf(const google::protobuf::RepeatedPtrField<std::string>& list) {
  static const std::string empty;
  return list.empty() ? empty : list.Get(0);
}

// The unsigned 64-bit times, shifted so that SQLite's signed order is theirs.
std::int64_t OrderedUnsigned(std::uint64_t value) { return static_cast<std::int64_t>(value ^ (1ULL << 63)); }

bool BindRow(SqliteStatement& s, const SoundRow& row) {
  std::string info;
  if (!row.info.SerializeToString(&info)) return false;
  const auto& i = row.info;
  s.BindInt(1, row.row_id);
  s.BindBlob(2, i.uuid());
  s.BindInt(3, row.data_type);
  s.BindInt(4, row.payload_version);
  s.BindBlob(5, row.payload);
  s.BindBlob(6, info);
  s.BindInt(7, static_cast<std::int64_t>(row.StoredSize()));
  s.BindText(8, i.name());
  s.BindBlob(9, FoldText(i.name()));
  s.BindText(10, i.author());
  s.BindBlob(11, FoldText(i.author()));
  s.BindText(12, i.collection_name());
  s.BindBlob(13, FoldText(i.collection_name()));
  s.BindInt(14, i.index_in_collection());
  s.BindText(15, i.note());
  s.BindText(16, i.product());
  s.BindBlob(17, FoldText(i.product()));
  s.BindBlob(18, FoldText(FirstOf(i.instrument_main_category())));
  s.BindBlob(19, FoldText(FirstOf(i.instrument_sub_category())));
  s.BindBlob(20, FoldText(FirstOf(i.song_title())));
  s.BindBlob(21, FoldText(FirstOf(i.song_artist())));
  s.BindBlob(22, FoldText(FirstOf(i.additional_type())));
  s.BindBlob(23, EncodeTextList(i.additional_type()));
  s.BindBlob(24, EncodeTextList(i.instrument_main_category()));
  s.BindInt(25, OrderedUnsigned(i.created_unix_time()));
  s.BindInt(26, OrderedUnsigned(i.last_modified_unix_time()));
  s.BindInt(27, OrderedUnsigned(i.last_accessed_unix_time()));
  s.BindInt(28, i.total_play_second());
  s.BindInt(29, i.rating());
  s.BindInt(30, i.color_ahsv());
  s.BindInt(31, i.bank_and_program());
  s.BindInt(32, i.write_protected() ? 1 : 0);
  return true;
}

// Byte 4 of a collection UUID names the vendor; collections made by users
// belong to none.
std::string NewCollectionUuid() {
  std::string bytes = RandomUuidBytes();
  bytes[4] = static_cast<char>(Oskavel::kVendorUnknown);
  return bytes;
}

bool Configure(SqliteConnection& connection, bool writer) {
  // Waits on another connection's lock are short here (one writer, readers
  // never lock out the writer in WAL mode); a generous timeout covers a
  // checkpoint.
  sqlite3_busy_timeout(connection.Handle(), 10000);
  if (!RegisterViewFunctions(connection)) return false;
  if (!writer) return connection.Execute("PRAGMA query_only = ON");
  return connection.Execute("PRAGMA journal_mode = WAL") && connection.Execute("PRAGMA synchronous = FULL") &&
         connection.Execute("PRAGMA journal_size_limit = 67108864") && connection.Execute("PRAGMA foreign_keys = OFF");
}

// A data folder for a database that lives as long as the process needs it.
std::string MakePrivateFolder() {
  std::string pattern = (fs::temp_directory_path() / "vornalith-sound-database-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::string();
  return pattern;
}

bool SyncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Fills a new database file at `path` (which must not exist) and leaves it
// complete and flushed, or removes it.
class DatabaseFileBuilder {
 public:
  explicit DatabaseFileBuilder(std::string path) : path_(std::move(path)) {}
  ~DatabaseFileBuilder() {
    if (!finished_) {
      db_.Close();
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }

  bool Begin(std::string* error) {
    // A file being built needs no journal: a run killed meanwhile leaves a
    // file of the building name, which the next start removes.
    if (!db_.Open(path_, true) || !RegisterViewFunctions(db_) || !db_.Execute("PRAGMA journal_mode = OFF") ||
        !db_.Execute("PRAGMA synchronous = OFF") || !db_.Execute("PRAGMA cache_size = -262144") ||
        !db_.Execute("PRAGMA temp_store = MEMORY") || !db_.Execute(kSchema) || !db_.Execute("BEGIN")) {
      *error = "Cannot create " + path_ + ": " + db_.Error();
      return false;
    }
    insert_ = db_.Prepare(InsertRowSql());
    return insert_.Valid();
  }

  bool AddCollection(const Collection& c) {
    for (const auto& existing : collections_) {
      if (existing.uuid == c.uuid) return false;
    }
    collections_.push_back(c);
    return true;
  }

  bool AddRow(const SoundRow& row) {
    if (!BindRow(insert_, row) || !insert_.Run()) return false;
    ++rows_;
    auto& usage = usage_[row.info.collection_name()];
    ++usage.rows;
    usage.stored_bytes += row.StoredSize();
    if (++pending_ >= kBuildBatch) {
      pending_ = 0;
      return db_.Execute("COMMIT") && db_.Execute("BEGIN");
    }
    return true;
  }

  // Declares the collections rows name but nothing declared, indexes the
  // table and flushes the file.
  bool Finish(std::int64_t next_row_id, std::string* error) {
    for (const auto& [name, usage] : usage_) {
      if (name.empty()) continue;
      const bool known = std::any_of(collections_.begin(), collections_.end(),
                                     [&](const Collection& c) { return c.name == name; });
      if (!known) collections_.push_back(Collection{NewCollectionUuid(), name, false, false});
    }
    auto add = db_.Prepare(
        "INSERT INTO collection(position, uuid, name, preload, built_in, row_count, stored_bytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    bool ok = add.Valid();
    for (std::size_t i = 0; ok && i < collections_.size(); ++i) {
      const Collection& c = collections_[i];
      const auto usage = usage_.count(c.name) ? usage_[c.name] : CollectionUsage{};
      add.BindInt(1, static_cast<std::int64_t>(i));
      add.BindBlob(2, c.uuid);
      add.BindText(3, c.name);
      add.BindInt(4, c.preload);
      add.BindInt(5, c.built_in);
      add.BindInt(6, usage.rows);
      add.BindInt(7, static_cast<std::int64_t>(usage.stored_bytes));
      ok = add.Run();
    }
    add = SqliteStatement();
    auto state = db_.Prepare(
        "INSERT INTO state(key, value) VALUES ('format', ?1), ('next_row_id', ?2), ('row_count', ?3)");
    ok = ok && state.Valid();
    if (ok) {
      state.BindInt(1, kFormatVersion);
      state.BindInt(2, next_row_id);
      state.BindInt(3, rows_);
      ok = state.Run();
    }
    state = SqliteStatement();
    insert_ = SqliteStatement();
    // The finished file is a WAL database from the start: opening it later
    // writes nothing to it.
    ok = ok && db_.Execute("COMMIT") && db_.Execute(kIndexes) && db_.Execute("PRAGMA journal_mode = WAL");
    if (!ok) {
      *error = "Cannot fill " + path_ + ": " + db_.Error();
      return false;
    }
    db_.Close();
    if (!SyncPath(path_, false)) {
      *error = "Cannot flush " + path_;
      return false;
    }
    finished_ = true;
    return true;
  }

 private:
  std::string path_;
  SqliteConnection db_;
  SqliteStatement insert_;
  std::vector<Collection> collections_;
  std::map<std::string, CollectionUsage> usage_;
  std::int64_t pending_ = 0;
  std::int64_t rows_ = 0;
  bool finished_ = false;
};

// A database closed cleanly has no log, and then its size is its page
// count times its page size, as its header says. A file cut short or with
// something appended is refused before anything writes to it.
bool FileLooksWhole(const std::string& path) {
  std::error_code failed;
  const auto wal_size = fs::file_size(path + "-wal", failed);
  if (!failed && wal_size > 0) return true;  // pages may still be in the log
  const auto size = fs::file_size(path, failed);
  if (failed || size < 100) return false;
  unsigned char header[100];
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read || std::memcmp(header, "SQLite format 3", 16) != 0) return false;
  std::uint64_t page_size = (header[16] << 8) | header[17];
  if (page_size == 1) page_size = 65536;
  const std::uint64_t pages = (std::uint64_t{header[28]} << 24) | (header[29] << 16) | (header[30] << 8) | header[31];
  return page_size >= 512 && pages > 0 && size == page_size * pages;
}

std::uint32_t BigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// SQLite's checksum of a log: over 32-bit words in the log's byte order,
// continuing from (s0, s1).
void LogChecksum(const unsigned char* data, std::size_t size, bool big_endian, std::uint32_t* s0, std::uint32_t* s1) {
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint32_t x0, x1;
    if (big_endian) {
      x0 = BigEndian32(data + i);
      x1 = BigEndian32(data + i + 4);
    } else {
      std::memcpy(&x0, data + i, 4);
      std::memcpy(&x1, data + i + 4, 4);
    }
    *s0 += x0 + *s1;
    *s1 += x1 + *s0;
  }
}

// Whether the write-ahead log beside a database reads as SQLite wrote it.
// SQLite itself takes a log whose header or a frame does not check out as
// ending there, silently: what stood after it would be lost, and then
// merged away. A log that ends in a broken frame is what a crash leaves;
// one whose header is broken, or with frames of the same log after a broken
// one, has been damaged.
bool LogLooksWhole(const std::string& log_path, std::string* why) {
  std::error_code failed;
  const auto size = fs::file_size(log_path, failed);
  if (failed || size == 0) return true;  // no log
  *why = "its log (" + fs::path(log_path).filename().string() + ") is damaged";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(log_path.c_str(), "rb"), &std::fclose);
  unsigned char header[32];
  if (!file || size < 32 || std::fread(header, 1, 32, file.get()) != 32) return false;
  const std::uint32_t magic = BigEndian32(header);
  if (magic != 0x377f0682 && magic != 0x377f0683) return false;
  const bool big_endian = (magic & 1) != 0;
  std::uint32_t s0 = 0, s1 = 0;
  LogChecksum(header, 24, big_endian, &s0, &s1);
  const std::uint32_t page_size = BigEndian32(header + 8);
  if (s0 != BigEndian32(header + 24) || s1 != BigEndian32(header + 28) || page_size < 512 || page_size > 65536 ||
      (page_size & (page_size - 1)) != 0) {
    return false;
  }
  const std::uint32_t salt1 = BigEndian32(header + 16);
  const std::uint32_t salt2 = BigEndian32(header + 20);
  std::vector<unsigned char> frame(24 + page_size);
  bool broken = false;
  while (std::fread(frame.data(), 1, frame.size(), file.get()) == frame.size()) {
    const bool ours = BigEndian32(frame.data() + 8) == salt1 && BigEndian32(frame.data() + 12) == salt2;
    if (broken) {
      if (ours) return false;
      continue;
    }
    LogChecksum(frame.data(), 8, big_endian, &s0, &s1);
    LogChecksum(frame.data() + 24, page_size, big_endian, &s0, &s1);
    broken = !ours || s0 != BigEndian32(frame.data() + 16) || s1 != BigEndian32(frame.data() + 20);
  }
  why->clear();
  return true;
}

// SQLite's own quick check of every page, on a connection that only reads:
// the file and its log stay exactly as they are.
bool PagesCheckOut(const std::string& path, std::string* why) {
  SqliteConnection check;
  if (!check.OpenReadOnly(path)) {
    *why = "it cannot be opened (" + check.Error() + ")";
    return false;
  }
  auto s = check.Prepare("PRAGMA quick_check(1)");
  if (!s.Valid() || !s.Step()) {
    *why = "it cannot be read (" + check.Error() + ")";
    return false;
  }
  const std::string verdict = s.Text(0);
  if (verdict != "ok") {
    *why = "it is damaged (" + verdict + ")";
    return false;
  }
  return true;
}

bool IsHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

void RemoveLegacyTemporaries(const fs::path& folder) {
  const std::string prefix = std::string(".") + SoundDatabase::kLegacyFileName + ".";
  std::error_code failed;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 16 && name.compare(0, prefix.size(), prefix) == 0 &&
        IsHex(name.substr(prefix.size())) && it->is_regular_file(failed)) {
      leftovers.push_back(it->path());
    }
  }
  for (const auto& path : leftovers) fs::remove(path, failed);
}

RowPtr RowFromStatement(const SqliteStatement& s) {
  auto row = std::make_shared<SoundRow>();
  row->row_id = s.Int(0);
  row->data_type = static_cast<DataType>(s.Int(1));
  row->payload_version = static_cast<int>(s.Int(2));
  row->payload = std::string(s.Bytes(3));
  const auto info = s.Bytes(4);
  if (!row->info.ParseFromArray(info.data(), static_cast<int>(info.size()))) return nullptr;
  return row;
}

}  // namespace

// ---------------------------------------------------------------------------

struct SoundDatabase::Pooled {
  SqliteConnection connection;
  bool busy = false;
  bool pinned = false;  // inside a read transaction
  std::uint64_t generation = 0;  // what that transaction sees
};

std::unique_ptr<SoundDatabase> SoundDatabase::Open(const Options& options, std::string* error) {
  std::unique_ptr<SoundDatabase> db(new SoundDatabase());
  if (options.data_folder.empty()) {
    db->folder_ = MakePrivateFolder();
    db->owns_folder_ = true;
    if (db->folder_.empty()) {
      *error = "Cannot create a temporary folder for the sound database";
      return nullptr;
    }
  } else {
    db->folder_ = options.data_folder;
    std::error_code failed;
    fs::create_directories(db->folder_, failed);
    if (failed) {
      *error = "Cannot create the data folder: " + failed.message();
      return nullptr;
    }
  }
  const fs::path folder(db->folder_);
  const std::string path = (folder / kFileName).string();
  const std::string building = path + kBuildingSuffix;

  // What a killed run left: a database half built (with its journal files),
  // or a half-written file of the earlier format (".<name>.<16 hex digits>").
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::error_code ignored;
    fs::remove(building + suffix, ignored);
  }
  RemoveLegacyTemporaries(folder);

  std::error_code ignored;
  const fs::path legacy = folder / kLegacyFileName;
  if (!fs::exists(path, ignored)) {
    DatabaseFileBuilder builder(building);
    if (!builder.Begin(error)) return nullptr;
    std::int64_t next_row_id = 1;
    if (fs::exists(legacy, ignored)) {
      // The earlier format, imported once. Row ids, collections and their
      // flags stay as they were.
      LegacyDatabaseReader reader;
      reader.on_state = [&](std::int64_t next) {
        next_row_id = next;
        return true;
      };
      reader.on_collection = [&](const Collection& c) { return builder.AddCollection(c); };
      reader.on_row = [&](SoundRow& row) { return builder.AddRow(row); };
      if (!ReadLegacyDatabaseFile(legacy.string(), reader, error)) return nullptr;
    } else {
      if (options.factory_content) {
        for (const auto& c : FactoryCollections()) builder.AddCollection(c);
        for (auto& row : FactoryRows()) {
          row->row_id = next_row_id++;
          if (!builder.AddRow(*row)) {
            *error = "Cannot store the factory content";
            return nullptr;
          }
        }
      }
      // Generated in slices, so a large library never sits in memory whole.
      for (std::int64_t begin = 0; begin < options.generated_rows; begin += kBuildBatch) {
        for (auto& row : GeneratedRows(begin, std::min(options.generated_rows, begin + kBuildBatch))) {
          row->row_id = next_row_id++;
          if (!builder.AddRow(*row)) {
            *error = "Cannot store the generated rows";
            return nullptr;
          }
        }
      }
    }
    if (!builder.Finish(next_row_id, error)) return nullptr;
    fs::rename(building, path, ignored);
    if (ignored || !SyncPath(folder.string(), true)) {
      *error = "Cannot create " + path;
      return nullptr;
    }
  }
  // The earlier file stays beside the new database, out of the way of a
  // second import.
  if (fs::exists(legacy, ignored)) {
    const fs::path backup = legacy.string() + kLegacyBackupSuffix;
    if (!fs::exists(backup, ignored)) fs::rename(legacy, backup, ignored);
  }

  if (!db->Start(path, error)) return nullptr;
  return db;
}

SoundDatabase::~SoundDatabase() {
  pool_.clear();
  writer_.Close();
  if (owns_folder_) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

bool SoundDatabase::Start(const std::string& path, std::string* error) {
  path_ = path;
  // Checked before anything opens it to write: a damaged file and its log
  // are refused as they are, never merged or removed.
  if (!FileLooksWhole(path)) {
    *error = path + ": damaged (its size does not match its pages)";
    return false;
  }
  std::string why;
  if (!LogLooksWhole(path + "-wal", &why) || !PagesCheckOut(path, &why)) {
    *error = path + ": " + why;
    return false;
  }
  if (!writer_.Open(path, false) || !Configure(writer_, true)) {
    *error = path + ": cannot be opened (" + writer_.Error() + ")";
    return false;
  }
  // The hook replaces SQLite's automatic checkpoint: edits copy the log back
  // themselves (CheckpointIfLarge), where no reader waits on it.
  sqlite3_wal_hook(
      writer_.Handle(),
      [](void* self, sqlite3*, const char*, int frames) {
        static_cast<SoundDatabase*>(self)->wal_frames_ = frames;
        return SQLITE_OK;
      },
      this);
  if (!LoadPublishedState(error)) return false;
  // A few readers ready at once, so that a commit's window always has some.
  std::lock_guard<std::mutex> lock(pool_mutex_);
  for (std::size_t i = 0; i < kInitialReaders; ++i) {
    auto p = std::make_unique<Pooled>();
    if (!p->connection.Open(path, false) || !Configure(p->connection, false)) {
      *error = path + ": cannot be opened for reading (" + p->connection.Error() + ")";
      return false;
    }
    pool_.push_back(std::move(p));
  }
  return true;
}

bool SoundDatabase::LoadPublishedState(std::string* error) {
  auto format = writer_.Prepare("SELECT value FROM state WHERE key = 'format'");
  if (!format.Valid() || !format.Step() || format.Int(0) != kFormatVersion) {
    *error = path_ + ": not a sound database of this instrument";
    return false;
  }
  format = SqliteStatement();
  auto next = writer_.Prepare("SELECT value FROM state WHERE key = 'next_row_id'");
  if (!next.Valid() || !next.Step() || next.Int(0) < 1) {
    *error = path_ + ": state damaged";
    return false;
  }
  next_row_id_ = next.Int(0);
  next = SqliteStatement();
  auto count = writer_.Prepare("SELECT value FROM state WHERE key = 'row_count'");
  if (!count.Valid() || !count.Step() || count.Int(0) < 0) {
    *error = path_ + ": state damaged";
    return false;
  }
  row_count_ = count.Int(0);
  count = SqliteStatement();
  auto list = writer_.Prepare(
      "SELECT uuid, name, preload, built_in, row_count, stored_bytes FROM collection ORDER BY position");
  if (!list.Valid()) {
    *error = path_ + ": collections damaged";
    return false;
  }
  collections_.clear();
  usage_.clear();
  while (list.Step()) {
    Collection c{std::string(list.Bytes(0)), list.Text(1), list.Int(2) != 0, list.Int(3) != 0};
    usage_.emplace_back(c.name, CollectionUsage{list.Int(4), static_cast<std::uint64_t>(list.Int(5))});
    collections_.push_back(std::move(c));
  }
  if (!list.Done()) {
    *error = path_ + ": collections damaged";
    return false;
  }
  return true;
}

// --- Readers ---------------------------------------------------------------

SqliteConnection* SoundDatabase::Checkout(std::uint64_t* generation, bool wait) {
  std::unique_lock<std::mutex> lock(pool_mutex_);
  if (!wait) {
    const auto busy = static_cast<std::size_t>(
        std::count_if(pool_.begin(), pool_.end(), [](const std::unique_ptr<Pooled>& p) { return p->busy; }));
    if (busy + 1 + kReadersKeptFree > kMaxReaders) return nullptr;
  }
  for (;;) {
    // In a commit's window only connections pinned before it will do.
    for (auto& p : pool_) {
      if (p->busy) continue;
      if (window_) {
        if (!p->pinned || p->generation != generation_) continue;
      } else if (!p->pinned || p->generation != generation_) {
        if (p->pinned) p->connection.Execute("COMMIT");
        p->pinned = p->connection.Execute("BEGIN") &&
                    p->connection.Cached("SELECT value FROM state WHERE key = 'format'").Step();
        p->connection.Cached("SELECT value FROM state WHERE key = 'format'").Reset();
        if (!p->pinned) continue;
        p->generation = generation_;
      }
      p->busy = true;
      *generation = p->generation;
      return &p->connection;
    }
    if (!window_ && pool_.size() < kMaxReaders) {
      auto p = std::make_unique<Pooled>();
      if (p->connection.Open(path_, false) && Configure(p->connection, false)) {
        pool_.push_back(std::move(p));
        continue;  // pinned on the next round
      }
    }
    if (!wait) return nullptr;
    pool_free_.wait(lock);
  }
}

void SoundDatabase::Return(SqliteConnection* connection) {
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    for (auto& p : pool_) {
      if (&p->connection != connection) continue;
      p->busy = false;
      // An idle reader keeps no snapshot (it would hold the log back), but
      // in a commit's window one from before the commit serves the next
      // reader.
      if (p->pinned && (!window_ || p->generation != generation_)) {
        p->connection.Execute("COMMIT");
        p->pinned = false;
      }
    }
  }
  pool_free_.notify_all();
}

SoundDatabase::Snapshot::Snapshot(SoundDatabase* database, bool locked, bool wait) : database_(database) {
  if (locked) lock_ = std::shared_lock<SharedMutex>(database->state_mutex_);
  connection_ = database->Checkout(&generation_, wait);
}

SoundDatabase::Snapshot::Snapshot(Snapshot&& other) noexcept
    : database_(other.database_),
      lock_(std::move(other.lock_)),
      connection_(other.connection_),
      generation_(other.generation_) {
  other.connection_ = nullptr;
}

SoundDatabase::Snapshot::~Snapshot() {
  if (connection_) database_->Return(connection_);
}

SoundDatabase::Snapshot SoundDatabase::Read() { return Snapshot(this, true); }

SoundDatabase::Snapshot SoundDatabase::ReadDetached() { return Snapshot(this, false); }

SoundDatabase::Snapshot SoundDatabase::TryReadDetached() { return Snapshot(this, false, false); }

std::uint64_t SoundDatabase::Generation() const {
  std::lock_guard<std::mutex> lock(pool_mutex_);
  return generation_;
}

std::int64_t SoundDatabase::RowCountHint() const {
  std::shared_lock<SharedMutex> lock(state_mutex_);
  return row_count_;
}

std::int64_t SoundDatabase::NextRowId() const {
  std::shared_lock<SharedMutex> lock(state_mutex_);
  return next_row_id_;
}

RowPtr SoundDatabase::LoadRow(SqliteConnection& connection, std::int64_t row_id, bool with_payload) {
  auto& s = connection.Cached(with_payload
                                  ? "SELECT row_id, data_type, payload_version, payload, info FROM sound WHERE row_id = ?1"
                                  : "SELECT row_id, data_type, payload_version, x'', info FROM sound WHERE row_id = ?1");
  s.BindInt(1, row_id);
  RowPtr row = s.Step() ? RowFromStatement(s) : nullptr;
  s.Reset();
  return row;
}

std::int64_t SoundDatabase::RowIdOfUuid(SqliteConnection& connection, const std::string& uuid) {
  if (!IsUsableUuid(uuid)) return 0;
  auto& s = connection.Cached("SELECT row_id FROM sound WHERE uuid = ?1");
  s.BindBlob(1, uuid);
  const std::int64_t id = s.Step() ? s.Int(0) : 0;
  s.Reset();
  return id;
}

RowPtr SoundDatabase::Snapshot::FindRow(std::int64_t row_id) { return LoadRow(*connection_, row_id, true); }

RowPtr SoundDatabase::Snapshot::FindRowInfo(std::int64_t row_id) { return LoadRow(*connection_, row_id, false); }

RowPtr SoundDatabase::Snapshot::FindUuid(const std::string& uuid) {
  const std::int64_t id = RowIdOfUuid(uuid);
  return id ? FindRow(id) : nullptr;
}

std::int64_t SoundDatabase::Snapshot::RowIdOfUuid(const std::string& uuid) {
  return SoundDatabase::RowIdOfUuid(*connection_, uuid);
}

int SoundDatabase::Snapshot::DataTypeOf(std::int64_t row_id) {
  auto& s = connection_->Cached("SELECT data_type FROM sound WHERE row_id = ?1");
  s.BindInt(1, row_id);
  const int type = s.Step() ? static_cast<int>(s.Int(0)) : -1;
  s.Reset();
  return type;
}

std::int64_t SoundDatabase::Snapshot::RowCount() const { return database_->row_count_; }

std::vector<std::int64_t> SoundDatabase::Snapshot::RowIdsIn(std::int64_t begin, std::int64_t end) {
  std::vector<std::int64_t> ids;
  auto& s = connection_->Cached("SELECT row_id FROM sound WHERE row_id >= ?1 AND row_id < ?2 ORDER BY row_id");
  s.BindInt(1, begin);
  s.BindInt(2, end);
  while (s.Step()) ids.push_back(s.Int(0));
  s.Reset();
  return ids;
}

const std::vector<Collection>& SoundDatabase::Snapshot::Collections() const { return database_->collections_; }

CollectionUsage SoundDatabase::Snapshot::UsageOf(const std::string& collection_name) const {
  for (const auto& [name, usage] : database_->usage_) {
    if (name == collection_name) return usage;
  }
  return CollectionUsage{};
}

// --- Changing --------------------------------------------------------------

bool SoundDatabase::Commit(Change& change, Effect* effect, std::string* error,
                           const std::function<void(SqliteConnection& writer)>& prepare,
                           const std::function<void()>& publish) {
  *effect = Effect{};
  SqliteConnection& w = writer_;
  const auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };

  // The published collections and usage as this change leaves them.
  std::vector<Collection> collections;
  std::vector<std::pair<std::string, CollectionUsage>> usage;
  std::int64_t next_row_id;
  {
    std::shared_lock<SharedMutex> lock(state_mutex_);
    collections = collections_;
    usage = usage_;
    next_row_id = next_row_id_;
  }
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> delta;  // name -> rows, bytes

  SqliteTransaction transaction(w);
  if (!transaction.Begun()) return fail("Cannot begin a transaction: " + w.Error());

  std::set<std::int64_t> removed;
  for (std::int64_t id : change.removals) {
    auto& old_row = w.Cached("SELECT uuid, collection_name, stored_size FROM sound WHERE row_id = ?1");
    old_row.BindInt(1, id);
    if (!old_row.Step() || !removed.insert(id).second) {
      old_row.Reset();
      return fail("Row to remove is not in the database");
    }
    auto& d = delta[old_row.Text(1)];
    --d.first;
    d.second -= old_row.Int(2);
    old_row.Reset();
    auto& remove = w.Cached("DELETE FROM sound WHERE row_id = ?1");
    remove.BindInt(1, id);
    if (!remove.Run()) return fail("Cannot remove a row: " + w.Error());
  }

  const std::string update_sql = UpdateRowSql();
  std::set<std::int64_t> replaced;
  for (auto& row : change.replacements) {
    auto& o = w.Cached("SELECT uuid, collection_name, stored_size FROM sound WHERE row_id = ?1");
    o.BindInt(1, row->row_id);
    if (!o.Step() || !replaced.insert(row->row_id).second) {
      o.Reset();
      return fail("Row to replace is not in the database");
    }
    if (o.Bytes(0) != row->Uuid()) {
      o.Reset();
      return fail("A replacement keeps the UUID of its row");
    }
    auto& before = delta[o.Text(1)];
    --before.first;
    before.second -= o.Int(2);
    o.Reset();
    auto& after = delta[row->info.collection_name()];
    ++after.first;
    after.second += static_cast<std::int64_t>(row->StoredSize());
    auto& update = w.Cached(update_sql);
    if (!BindRow(update, *row) || !update.Run()) return fail("Cannot replace a row: " + w.Error());
  }

  const std::string insert_sql = InsertRowSql();
  std::unordered_set<std::string> inserted_uuids;
  for (auto& row : change.inserts) {
    auto& holder = w.Cached("SELECT row_id FROM sound WHERE uuid = ?1");
    holder.BindBlob(1, row->Uuid());
    const bool taken = holder.Step();
    holder.Reset();
    if (!IsUsableUuid(row->Uuid()) || taken || !inserted_uuids.insert(row->Uuid()).second) {
      return fail("An inserted row needs a UUID of its own");
    }
    row->row_id = next_row_id++;
    auto& d = delta[row->info.collection_name()];
    ++d.first;
    d.second += static_cast<std::int64_t>(row->StoredSize());
    auto& insert = w.Cached(insert_sql);
    if (!BindRow(insert, *row) || !insert.Run()) return fail("Cannot insert a row: " + w.Error());
  }

  // Collections that appear and disappear with the rows.
  auto usage_of = [&](const std::string& name) -> CollectionUsage& {
    for (auto& [n, u] : usage) {
      if (n == name) return u;
    }
    usage.emplace_back(name, CollectionUsage{});
    return usage.back().second;
  };
  for (const auto& [name, d] : delta) {
    if (name.empty() || (d.first == 0 && d.second == 0)) continue;
    CollectionUsage& u = usage_of(name);
    u.rows += d.first;
    u.stored_bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(u.stored_bytes) + d.second);
    auto it = std::find_if(collections.begin(), collections.end(), [&](const Collection& c) { return c.name == name; });
    if (u.rows > 0 && it == collections.end()) {
      collections.push_back(Collection{NewCollectionUuid(), name, false, false});
      effect->collections_added.push_back(collections.back());
    } else if (u.rows == 0 && it != collections.end() && !it->built_in) {
      effect->collections_removed.push_back(*it);
      collections.erase(it);
    }
  }
  usage.erase(std::remove_if(usage.begin(), usage.end(),
                             [&](const auto& entry) {
                               return std::none_of(collections.begin(), collections.end(),
                                                   [&](const Collection& c) { return c.name == entry.first; });
                             }),
              usage.end());
  for (const auto& [uuid, preload] : change.preloads) {
    auto it = std::find_if(collections.begin(), collections.end(), [&](const Collection& c) { return c.uuid == uuid; });
    if (it == collections.end()) return fail("Collection is not in the database");
    if (it->preload != preload) {
      it->preload = preload;
      effect->preloads_changed.push_back(*it);
    }
  }

  bool written = w.Execute("DELETE FROM collection");
  for (std::size_t i = 0; written && i < collections.size(); ++i) {
    const Collection& c = collections[i];
    CollectionUsage u;
    for (const auto& [n, v] : usage) {
      if (n == c.name) u = v;
    }
    auto& add = w.Cached(
        "INSERT INTO collection(position, uuid, name, preload, built_in, row_count, stored_bytes) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    add.BindInt(1, static_cast<std::int64_t>(i));
    add.BindBlob(2, c.uuid);
    add.BindText(3, c.name);
    add.BindInt(4, c.preload);
    add.BindInt(5, c.built_in);
    add.BindInt(6, u.rows);
    add.BindInt(7, static_cast<std::int64_t>(u.stored_bytes));
    written = add.Run();
  }
  const std::int64_t row_count = row_count_ + static_cast<std::int64_t>(change.inserts.size()) -
                                  static_cast<std::int64_t>(removed.size());
  if (written) {
    auto& state = w.Cached("UPDATE state SET value = ?1 WHERE key = 'next_row_id'");
    state.BindInt(1, next_row_id);
    written = state.Run();
  }
  if (written) {
    auto& state = w.Cached("UPDATE state SET value = ?1 WHERE key = 'row_count'");
    state.BindInt(1, row_count);
    written = state.Run();
  }
  if (!written) return fail("Cannot store the collections: " + w.Error());

  if (prepare) prepare(w);

  // Readers that start while the commit reaches the disk read the state
  // before it, as the views they read with still show it.
  {
    std::lock_guard<std::mutex> lock(pool_mutex_);
    std::size_t idle = 0;
    for (auto& p : pool_) {
      if (p->busy) continue;
      ++idle;
      if (p->pinned && p->generation == generation_) continue;
      if (p->pinned) p->connection.Execute("COMMIT");
      auto& probe = p->connection.Cached("SELECT value FROM state WHERE key = 'format'");
      p->pinned = p->connection.Execute("BEGIN") && probe.Step();
      probe.Reset();
      p->generation = generation_;
    }
    // In the window no reader can be opened, and one that waits for a
    // reader holds the shared lock the new state waits for: a few more are
    // kept ready, pinned before the commit.
    while (idle < kReadersForTheWindow && pool_.size() < kMaxReaders) {
      auto p = std::make_unique<Pooled>();
      if (!p->connection.Open(path_, false) || !Configure(p->connection, false)) break;
      auto& probe = p->connection.Cached("SELECT value FROM state WHERE key = 'format'");
      p->pinned = p->connection.Execute("BEGIN") && probe.Step();
      probe.Reset();
      p->generation = generation_;
      pool_.push_back(std::move(p));
      ++idle;
    }
    window_ = true;
  }
  const bool committed = transaction.Commit();
  if (!committed) {
    const std::string why = w.Error();
    {
      std::lock_guard<std::mutex> lock(pool_mutex_);
      window_ = false;
    }
    pool_free_.notify_all();
    return fail("Cannot commit: " + why);
  }
  {
    auto exclusive = LockExclusive();
    collections_ = std::move(collections);
    usage_ = std::move(usage);
    next_row_id_ = next_row_id;
    row_count_ = row_count;
    if (publish) publish();
    std::lock_guard<std::mutex> lock(pool_mutex_);
    ++generation_;
    window_ = false;
    for (auto& p : pool_) {
      if (!p->busy && p->pinned) {
        p->connection.Execute("COMMIT");
        p->pinned = false;
      }
    }
  }
  pool_free_.notify_all();

  effect->removed.assign(removed.begin(), removed.end());
  effect->changed.assign(replaced.begin(), replaced.end());
  for (const auto& row : change.inserts) effect->added.push_back(row->row_id);
  CheckpointIfLarge();
  return true;
}

void SoundDatabase::CheckpointIfLarge() {
  if (wal_frames_ < kCheckpointFrames) return;
  // Passive: copies what no reader still needs and never waits for one.
  int frames = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(writer_.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied) ==
      SQLITE_OK) {
    wal_frames_ = frames - copied;
  }
}

}  // namespace emulator
