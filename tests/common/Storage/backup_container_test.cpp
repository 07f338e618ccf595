// The walk of a backup file that a restore makes before it changes the
// instrument: records of another kind than their entry, a file past 2 GiB,
// and the one open file that the walk checked and the restore then reads.
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "support/sparse_file.h"
#include "support/temp_folder.h"

namespace {

namespace pm = UldaProtocolMessage;
using Oskavel::BackupFileProblem;
using Oskavel::BackupImportedItems;

// An exported item of the type, named.
std::string Item(const std::string& type, const std::string& name) {
  pm::ObjectInfo info;
  info.set_name(name);
  std::string bytes;
  EXPECT_TRUE(Oskavel::WriteSingleItemBytesToBuffer(&bytes, "body of " + name, type, 1, &info));
  return bytes;
}

// The records of each database item (entries 1 to 7).
using Items = std::vector<std::vector<std::string>>;

// The header of a backup of these counts, each record framed.
std::string Header(const std::vector<std::int64_t>& counts) {
  pm::FileInfo info = Oskavel::InitContainerFileInfo();
  for (int entry = 1; entry <= Oskavel::kBackupPayloads; ++entry) {
    const std::int64_t count = entry <= Oskavel::kBackupDatabaseItems ? counts[static_cast<std::size_t>(entry - 1)] : 1;
    Oskavel::AddPayloadInfo(info, Oskavel::BackupPayloadName(entry), 0, static_cast<int>(count));
  }
  pm::ExtendedFileInfo extended;
  extended.set_file_type("Backup");
  extended.set_product_name("vornalith");
  const std::string file_info = info.SerializeAsString();
  const std::string extended_bytes = extended.SerializeAsString();
  return "Ulda" + RecordLength(static_cast<std::uint32_t>(file_info.size())) + file_info +
         RecordLength(static_cast<std::uint32_t>(extended_bytes.size())) + extended_bytes;
}
std::string Record(const std::string& bytes) { return RecordLength(static_cast<std::uint32_t>(bytes.size())) + bytes; }
const std::string kSettings = Record("settings") + Record("product") + Record("calibration");

std::string BackupBytes(const Items& items) {
  std::vector<std::int64_t> counts;
  std::string records;
  for (const auto& records_of_item : items) {
    counts.push_back(static_cast<std::int64_t>(records_of_item.size()));
    for (const auto& record : records_of_item) records += Record(record);
  }
  return Header(counts) + records + kSettings;
}

// One of each kind in its place.
Items Sound() {
  return {{Item("Performance", "Opening")},
          {Item("Program", "Warm Pad")},
          {Item("WaveSequencer", "Drift")},
          {Item("RhythmicStepGeneratorMasterControl", "Master"), Item("TimingLane", "Swing"),
           Item("RhythmicStepGeneratorLane", "Pitch")},
          {Item("Effect", "Hall")},
          {Item("Scale", "Just")},
          {Item("SoundList", "Live")}};
}

BackupImportedItems All() {
  BackupImportedItems all;
  all.fill(true);
  return all;
}

}  // namespace

// A record is imported under its entry after every entry of that kind was
// deleted: one of another kind would stand beside them, or be deleted again
// with its own kind while the restore reports success.
TEST(BackupContainer, ARecordOfAnotherKindThanItsEntryIsRefused) {
  TempFolder folder;
  const std::string path = folder.File("shifted.vnbackup");
  const struct {
    const char* what;
    std::function<void(Items&)> change;
    BackupImportedItems imported;
    BackupFileProblem::Kind kind;
    int entry;
  } cases[] = {
      {"every record in its place", [](Items&) {}, All(), BackupFileProblem::kNone, 0},
      {"a program among the performances, none among the programs",
       [](Items& items) {
         items[0].push_back(items[1][0]);
         items[1].clear();
       },
       All(), BackupFileProblem::kDamagedRecord, 1},
      {"the same, the performances not imported: skipped, not read",
       [](Items& items) {
         items[0].push_back(items[1][0]);
         items[1].clear();
       },
       [] {
         BackupImportedItems all = All();
         all[0] = false;
         return all;
       }(),
       BackupFileProblem::kNone, 0},
      {"a set list among the programs", [](Items& items) { items[1].push_back(items[6][0]); }, All(),
       BackupFileProblem::kDamagedRecord, 2},
      {"a performance among the set lists", [](Items& items) { items[6].push_back(items[0][0]); }, All(),
       BackupFileProblem::kDamagedRecord, 7},
      {"a scale among the lanes", [](Items& items) { items[3].push_back(items[5][0]); }, All(),
       BackupFileProblem::kDamagedRecord, 4},
      {"a performance among the effects", [](Items& items) { items[4].push_back(items[0][0]); }, All(),
       BackupFileProblem::kDamagedRecord, 5},
      {"an effect of a kind of its own", [](Items& items) { items[4].push_back(Item("ChorusEffect", "Wide")); },
       All(), BackupFileProblem::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Items items = Sound();
    c.change(items);
    {
      SparseFile file(path);
      file.Append(BackupBytes(items));
    }
    BackupFileProblem problem;
    EXPECT_EQ(Oskavel::CheckBackupFile(path, "vornalith", c.imported, nullptr, &problem),
              c.kind == BackupFileProblem::kNone);
    EXPECT_EQ(problem.kind, c.kind);
    EXPECT_EQ(problem.entry, c.entry);
  }
}

// A backup past 2 GiB (the performances are holes here) is walked and read
// as one of a few kilobytes is.
TEST(BackupContainer, ABackupPastTwoGibibytesIsWalkedAndRead) {
  TempFolder folder;
  const std::string path = folder.File("large.vnbackup");
  const std::uint32_t performance = 0x60000000;  // 1.5 GiB, twice
  const std::string program = Item("Program", "After the holes");
  {
    SparseFile file(path);
    file.Append(Header({2, 1, 0, 0, 0, 0, 0}));
    for (int k = 0; k < 2; ++k) {
      file.Append(RecordLength(performance));
      file.Hole(performance);
    }
    file.Append(Record(program) + kSettings);
    ASSERT_GT(file.Size(), std::int64_t{3} << 30);
  }
  BackupImportedItems programs{};
  programs[1] = true;
  Oskavel::ContainerReader reader;
  ASSERT_TRUE(Oskavel::OpenBackupFile(reader, path, "vornalith"));
  BackupFileProblem problem;
  ASSERT_TRUE(Oskavel::CheckBackupFile(reader, programs, nullptr, &problem)) << problem.kind << " " << problem.entry;

  // The restore's read after the walk, on the same reader.
  ASSERT_TRUE(reader.SkipRecord());
  ASSERT_TRUE(reader.SkipRecord());
  std::string record;
  ASSERT_TRUE(reader.ReadRecord(&record));
  EXPECT_EQ(record, program);
  for (const char* expected : {"settings", "product", "calibration"}) {
    ASSERT_TRUE(reader.ReadRecord(&record));
    EXPECT_EQ(record, expected);
  }
  EXPECT_EQ(reader.Position(), reader.Size());
}

// What the walk checked is what is read after it: the reader keeps the file
// it opened, whatever becomes of its path meanwhile.
TEST(BackupContainer, TheWalkAndTheReadAfterItSeeOneFile) {
  TempFolder folder;
  const std::string path = folder.File("studio.vnbackup");
  const Items checked = Sound();
  Items other = Sound();
  other[0] = {Item("Performance", "Swapped in")};
  {
    SparseFile file(path);
    file.Append(BackupBytes(checked));
  }
  {
    SparseFile file(folder.File("other"));
    file.Append(BackupBytes(other));
  }
  Oskavel::ContainerReader reader;
  ASSERT_TRUE(Oskavel::OpenBackupFile(reader, path, "vornalith"));
  BackupFileProblem problem;
  ASSERT_TRUE(Oskavel::CheckBackupFile(reader, All(), nullptr, &problem));

  // Another file takes the name, then none has it.
  ASSERT_EQ(::rename(folder.File("other").c_str(), path.c_str()), 0);
  std::string record;
  ASSERT_TRUE(reader.ReadRecord(&record));
  EXPECT_EQ(record, checked[0][0]);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(reader.Rewind());
  ASSERT_TRUE(reader.ReadRecord(&record));
  EXPECT_EQ(record, checked[0][0]);
}
