// A damaged sound database and its log: refused at start, with a message
// that names the file, and both files left exactly as they were; an intact
// pair opens with everything its log holds.
#include <filesystem>
#include <fstream>
#include <random>

#include "engine_fixture.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Random bytes over every eighth page from the second on.
std::string OverwritePages(std::string bytes, std::size_t page_size) {
  std::mt19937 random(7);
  for (std::size_t page = 1; (page + 1) * page_size <= bytes.size(); page += 8) {
    for (std::size_t i = 0; i < page_size; ++i) bytes[page * page_size + i] = static_cast<char>(random());
  }
  return bytes;
}

std::string CutShort(const std::string& bytes) { return bytes.substr(0, bytes.size() * 7 / 8); }

// Random bytes over the frames in the middle of a log.
std::string DamageLog(std::string bytes) {
  std::mt19937 random(11);
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

struct Pair {
  std::string database;
  std::string log;  // empty: no log beside the file
};

class DamagedFileTest : public ::testing::Test {
 protected:
  // A database with edits still in its log, as a running instrument leaves
  // it when the power goes: the file and its log copied while it is open.
  static void SetUpTestSuite() {
    TempFolder source;
    SoundDatabase::Options options;
    options.data_folder = source.Path();
    options.generated_rows = 3000;
    auto db = OpenDatabase(options);
    ASSERT_TRUE(db);
    SoundLibraryEngine engine(std::move(db));
    for (int i = 0; i < 40; ++i) {
      pm::ImportFromBufferRequest request;
      request.add_buffer(NewSetListBuffer("Kept " + std::to_string(i)));
      pm::ImportFromBufferResponse response;
      engine.ImportFromBuffer(request, &response);
      ASSERT_EQ(response.result(), pm::RESULT_OK);
    }
    const std::string file = source.File(SoundDatabase::kFileName);
    intact_ = new Pair{ReadWholeFile(file), ReadWholeFile(file + "-wal")};
    ASSERT_FALSE(intact_->log.empty());
  }
  static void TearDownTestSuite() {
    delete intact_;
    intact_ = nullptr;
  }

  // Lays the pair in a fresh folder and opens it: null and the error, or the database.
  std::unique_ptr<SoundDatabase> Open(const Pair& pair, std::string* error) {
    WriteWholeFile(folder_.File(SoundDatabase::kFileName), pair.database);
    if (!pair.log.empty()) WriteWholeFile(folder_.File(std::string(SoundDatabase::kFileName) + "-wal"), pair.log);
    SoundDatabase::Options options;
    options.data_folder = folder_.Path();
    return SoundDatabase::Open(options, error);
  }
  std::string FileNow() const { return ReadWholeFile(folder_.File(SoundDatabase::kFileName)); }
  std::string LogNow() const { return ReadWholeFile(folder_.File(std::string(SoundDatabase::kFileName) + "-wal")); }

  static Pair* intact_;
  TempFolder folder_;
};

Pair* DamagedFileTest::intact_ = nullptr;

TEST_F(DamagedFileTest, DamagedFilesAreRefusedAndKeptAsTheyWere) {
  const std::size_t page_size = 4096;
  struct Case {
    const char* what;
    Pair pair;
  };
  const Case cases[] = {
      {"pages overwritten", {OverwritePages(intact_->database, page_size), intact_->log}},
      {"pages overwritten, no log", {OverwritePages(intact_->database, page_size), ""}},
      {"cut short, no log", {CutShort(intact_->database), ""}},
      {"cut short, with its log", {CutShort(intact_->database), intact_->log}},
      {"log damaged", {intact_->database, DamageLog(intact_->log)}},
      {"log cut to its header's half", {intact_->database, intact_->log.substr(0, 16)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.Path());
    fs::create_directories(folder_.Path());
    std::string error;
    auto db = Open(c.pair, &error);
    EXPECT_FALSE(db);
    EXPECT_NE(error.find(folder_.File(SoundDatabase::kFileName)), std::string::npos) << error;
    db.reset();
    // Nothing merged, nothing removed, nothing rewritten.
    EXPECT_TRUE(FileNow() == c.pair.database);
    EXPECT_TRUE(LogNow() == c.pair.log);
  }
}

TEST_F(DamagedFileTest, AnIntactFileWithItsLogOpensWithEverythingTheLogHolds) {
  std::string error;
  auto db = Open(*intact_, &error);
  ASSERT_TRUE(db) << error;
  SoundLibraryEngine engine(std::move(db));
  pm::GetIdsMatchingDataTypesRequest request;
  request.add_data_type(sdb::DATA_TYPE_SOUND_LIST);
  pm::GetIdsMatchingDataTypesResponse response;
  engine.GetIdsMatchingDataTypes(request, &response);
  std::int64_t lists = 0;
  for (int i = 0; i + 1 < response.row_id_sparse_set_size(); i += 2) {
    lists += response.row_id_sparse_set(i + 1) - response.row_id_sparse_set(i);
  }
  EXPECT_GE(lists, 40);  // the imports the log held
}

}  // namespace
