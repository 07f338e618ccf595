// Export's work against the emulator, without a display: the extension an
// item takes, file names, the files written byte for byte as the format
// frames them (a single item, a bundle with a set list and its slot
// performances once, in the order performances, others, set lists), the
// chunks the instrument is asked for, and failures that leave the user's
// earlier file as it was.
#include <algorithm>

#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "Database/SoundList.pb.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Storage/StorageHelpers.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "client/Client/client_fixture.h"
#include "common/src/JobQueue.h"
#include "librarian/ExportItems.h"
#include "librarian/ImportScan.h"
#include "librarian/LibrarianFileTypes.h"
#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace {

namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;
namespace pm = UldaProtocolMessage;
// A fixed creation time shared by the export environment and Framed(). With the real clock, the
// byte for byte comparisons of whole files could not match.
constexpr std::uint64_t kTime = 1583420829;

// Two tables feed two functions: type and lane choose the extension, then the item's name is
// cleaned and joined to it. The lane counts just for RhythmicStepGeneratorLane, so a Performance
// with "Pitch Lane" is still vnperf. Matching is case sensitive, and an unmatched pair gives
// "unknown", not an empty string.
TEST(ExportNames, ExtensionsByTypeAndLaneAndLegalNames) {
  const struct {
    const char* type;
    const char* lane;
    const char* extension;
  } extensions[] = {
      {"Performance", "", "vnperf"},
      {"Performance", "Pitch Lane", "vnperf"},
      {"Program", "", "vnprog"},
      {"Scale", "Pitch Lane", "vnscale"},
      {"SoundList", "", "vnsetlist"},
      {"WaveSequencer", "", "vnwaveseq"},
      {"RhythmicStepGeneratorMasterControl", "", "vnmasterln"},
      {"TimingLane", "", "vntimingln"},
      {"RhythmicStepGeneratorLane", "Sample Lane", "vnsampleln"},
      {"RhythmicStepGeneratorLane", "Pitch Lane", "vnpitchln"},
      {"RhythmicStepGeneratorLane", "Gate Lane", "vngateln"},
      {"RhythmicStepGeneratorLane", "Shape Lane", "vnshapeln"},
      {"RhythmicStepGeneratorLane", "Step Seq Lane", "vnstepseqln"},
      {"RhythmicStepGeneratorLane", "Volume Lane", "unknown"},
      {"RhythmicStepGeneratorLane", "", "unknown"},
      {"RhythmicStepGeneratorLane", "pitch lane", "unknown"},
      {"performance", "", "unknown"},
      {"Effect", "", "unknown"},
      {"", "", "unknown"},
  };
  for (const auto& c : extensions) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.lane);
    EXPECT_EQ(v::ExtensionForObjectType(c.type, c.lane), c.extension);
  }

  // Characters are dropped, not replaced, so "Dots...and.more" closes up to "Dotsandmore". Dots go
  // too, which leaves the one before the extension as the sole dot. In the last row the two bytes
  // of the accented letter are bytes 128 and 129; a cut between them would leave half a UTF-8
  // character, so the whole letter goes.
  const struct {
    std::string name;
    std::string file;
  } names[] = {
      {"Brass Horizon", "Brass Horizon.vnperf"},
      {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij.vnperf"},
      {"Dots...and.more", "Dotsandmore.vnperf"},
      {"...", "Untitled.vnperf"},  // never empty, never hidden
      {".hidden", "hidden.vnperf"},
      {"tab\there\x01\x7f", "tabhere.vnperf"},
      {"trailing   ", "trailing.vnperf"},
      {std::string(127, 'a') + "\xC3\xA9", std::string(127, 'a') + ".vnperf"},  // cut at a character
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    pm::ObjectInfo info;
    info.set_name(c.name);
    EXPECT_EQ(v::ExportNameOfItem("Performance", info).FileName(), c.file);
  }
  // With two lane types on one item the first one added decides: Gate Lane comes before Pitch
  // Lane, hence vngateln.
  pm::ObjectInfo lane;
  lane.set_name("Arp");
  lane.add_additional_type("Gate Lane");
  lane.add_additional_type("Pitch Lane");
  EXPECT_EQ(v::ExportNameOfItem("RhythmicStepGeneratorLane", lane).FileName(), "Arp.vngateln");

  // The table above yields twelve distinct item extensions; the bundle makes 13 importable ones
  // and the backup makes 14 in the full list. The fixed positions of the last two pin the order as
  // well as the counts.
  EXPECT_EQ(v::GetImportableExtensions().size(), 13);
  EXPECT_EQ(v::GetAllLibrarianExtensions().size(), 14);
  EXPECT_EQ(v::GetAllLibrarianExtensions()[13], "vnbackup");
  EXPECT_EQ(v::GetImportableExtensions()[12], "vnbundle");
}

// A target is taken if it exists on disk or is in the set of paths already given out. Numbering
// starts at 2 after the plain name, and running out of numbers gives nullopt rather than a path
// that would overwrite something.
TEST(ExportNames, MakeUniqueTakesTheFirstFreeNumberAndEndsWithAnError) {
  TempFolder folder;
  const v::ExportName name{"Pad", "vnperf"};
  // ASSERT_TRUE returns from the function it stands in, so the lambda must return void, and a
  // failure here leaves the lambda, not the test.
  auto touch = [&](const std::string& file) { ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(folder.File(file), "x", false)); };
  touch("Pad.vnperf");
  touch("Pad_2.vnperf");
  // Pad_3 is in the set but not on disk, while Pad and Pad_2 are on disk but not in the set. The
  // answer Pad_4 therefore needs both sources to be checked. Entries are full paths, not bare file
  // names.
  std::set<std::string> taken = {folder.File("Pad_3.vnperf")};  // written in this run
  EXPECT_EQ(v::MakeUniqueTarget(folder.Path(), name, taken), folder.File("Pad_4.vnperf"));
  // Fills every number left from 4 up to and including kMaxUniqueNumber, so no candidate remains.
  for (int n = 4; n <= v::kMaxUniqueNumber; ++n) taken.insert(folder.File("Pad_" + std::to_string(n) + ".vnperf"));
  EXPECT_EQ(v::MakeUniqueTarget(folder.Path(), name, taken), std::nullopt);

  // Up to 100 items go in one chunk; above that the size is the count divided by 100, rounded
  // down. So 150 gives 1 and 250 gives 2, and the step from 100 to 101 drops the size from 100 to
  // 1.
  EXPECT_EQ(v::ExportChunkSize(1), 1u);
  EXPECT_EQ(v::ExportChunkSize(100), 100u);
  EXPECT_EQ(v::ExportChunkSize(101), 1u);
  EXPECT_EQ(v::ExportChunkSize(150), 1u);
  EXPECT_EQ(v::ExportChunkSize(250), 2u);
  EXPECT_EQ(v::ExportChunkSize(1000), 10u);
}

// The chunk tests need at least 250 performances, so the emulator is asked for many more rows than
// a few hand-made ones.
emulator::EmulatorOptions ManyRows() {
  emulator::EmulatorOptions options = testsupport::TestEmulatorOptions();
  options.generated_rows = 3000;
  return options;
}

// Connects a client to the emulator and fills the ExportEnvironment that the export functions
// take. IdsOf() finds rows to export, Export() fetches the bytes of one row, and Framed() builds
// the expected file from such bytes without the code under test's own file writer.
class ExportItemsTest : public clienttest::ClientTest {
 protected:
  ExportItemsTest() : ClientTest(ManyRows()) {}

  void SetUp() override {
    ClientTest::SetUp();
    library_ = client_->sound_library();
    ASSERT_NE(library_, nullptr);
    environment_.library = library_;
    // A callback rather than a stored flag, so the connection state is read at the moment the
    // export asks. It captures the fixture, which also owns environment_, so it must not be copied
    // anywhere that outlives the test.
    environment_.connected = [this] { return client_->IsConnected(); };
    environment_.info.product_version = v::ReadProductVersion(*client_);
    environment_.info.creation_unix_time = kTime;
  }

  // The library listens to the client: it goes first.
  void TearDown() override {
    // The environment was given the library too, so both pointers have to be reset before the
    // client goes; resetting library_ alone would leave the other in place.
    environment_.library.reset();
    library_.reset();
    ClientTest::TearDown();
  }

  // Expands the id set into a flat list. Ranges are half open: b = 10 and e = 13 gives 10, 11, 12.
  // Several tests take front() of the result, so the emulator's data must hold a row of the type
  // asked for.
  std::vector<std::int64_t> IdsOf(sdb::DataType type) {
    Oskavel::SoundLibraryBase::RowIdSet ids;
    EXPECT_TRUE(library_->GetIdsMatchingDataTypes({type}, &ids));
    std::vector<std::int64_t> out;
    ids.ForEachRange([&](std::int64_t b, std::int64_t e) {
      for (auto id = b; id < e; ++id) out.push_back(id);
    });
    return out;
  }

  // Fetches one row per call through the same service method the export uses, so it also shows up
  // in the ExportToBuffer call count. Take a count after such calls, not before.
  std::string Export(std::int64_t id) {
    std::string bytes;
    EXPECT_TRUE(library_->ExportToBuffer(id, &bytes));
    return bytes;
  }

  // A container as the format frames it, built here record by record.
  static std::string Framed(const std::string& kind, const std::string& payload, const std::string& version,
                            const std::vector<std::string>& items) {
    // The payload list must name the records in the order they follow: the extended info first,
    // then the items with their number. A single item differs from a bundle here in the payload
    // name, "Item" against "Items".
    pm::FileInfo info;
    info.set_ulda_file_version(1);
    Oskavel::AddPayloadInfo(info, "ExtendedFileInfo", 0, 0);
    Oskavel::AddPayloadInfo(info, payload, 0, static_cast<int>(items.size()));
    pm::ExtendedFileInfo extended;
    extended.set_file_type(kind);
    extended.set_product_name("vornalith");
    extended.set_product_version(version);
    extended.set_creation_unix_time(kTime);
    std::string out = "Ulda";
    // Each record is its length in four bytes, lowest byte first, then its bytes. A record of 300
    // bytes (0x12C) starts 2C 01 00 00. Writing the bytes by shifting keeps the result independent
    // of the machine's byte order.
    auto record = [&out](const std::string& bytes) {
      const auto n = static_cast<std::uint32_t>(bytes.size());
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
      out += bytes;
    };
    record(info.SerializeAsString());
    record(extended.SerializeAsString());
    for (const auto& item : items) record(item);
    return out;
  }

  std::size_t ExportCalls() { return emulator_->hooks().CallCount("SoundLibraryService", "ExportToBuffer"); }

  std::shared_ptr<Oskavel::RemoteSoundLibrary> library_;
  v::ExportEnvironment environment_;
  TempFolder folder_;
};

TEST_F(ExportItemsTest, ASingleItemFileIsTheHeaderAndTheItemAsExported) {
  ASSERT_EQ(environment_.info.product_version, std::optional<std::string>("1.0.3"));
  const std::int64_t program = IdsOf(sdb::DATA_TYPE_PROGRAM).front();
  const std::string item = Export(program);
  // Neither "deeper" nor "folder" exists yet, so the export has to create the missing folders
  // itself.
  const std::string path = folder_.File("deeper/folder/Program.vnprog");
  v::ExportMessage failure;
  ASSERT_TRUE(v::WriteSingleItemExport(environment_, item, path, &failure)) << failure.message;
  EXPECT_TRUE(ReadWholeFile(path) == Framed("SingleItem", "Item", "1.0.3", {item}));

  // Import reads it back: one item, the same bytes.
  std::string version, date, notes;
  // The braces list the file kinds the caller accepts. The same file passes as "SingleItem" and is
  // refused when "Backup" is the sole kind listed.
  EXPECT_TRUE(v::ReadLibrarianFileHeader(path, {"SingleItem"}, 1, &version, &date, &notes));
  EXPECT_EQ(version, "1.0.3");
  EXPECT_FALSE(v::ReadLibrarianFileHeader(path, {"Backup"}, 10, &version, &date, &notes));

  // Without the version object the field stays unset and reads back empty.
  environment_.info.product_version = std::nullopt;
  // Writes to the same path again, so this also shows that an existing file is replaced.
  ASSERT_TRUE(v::WriteSingleItemExport(environment_, item, path, &failure));
  pm::ExtendedFileInfo extended;
  Oskavel::CodedStreamInput in;
  ASSERT_TRUE(in.OpenFile(path, 0));
  pm::FileInfo info;
  ASSERT_TRUE(Oskavel::ReadFileHeader(&info, in));
  ASSERT_TRUE(in.ReadMessage(&extended));
  EXPECT_EQ(extended.product_version(), "");
  // 0x1a is the protobuf tag of a length-delimited field 3: (3 << 3) | 2 = 26. The search matches
  // that byte anywhere in the message, so a changed kTime or string that happens to contain it
  // would fail here as well.
  EXPECT_EQ(extended.SerializeAsString().find(std::string(1, '\x1a')), std::string::npos);  // field 3 not written
  EXPECT_TRUE(v::ReadLibrarianFileHeader(path, {"SingleItem"}, 1, &version, &date, &notes));
  EXPECT_EQ(version, "");
}

TEST_F(ExportItemsTest, ABundleHoldsPerformancesThenOthersThenSetListsWithTheSlotPerformancesOnce) {
  const std::int64_t set_list = IdsOf(sdb::DATA_TYPE_SOUND_LIST).front();
  std::vector<Poco::UUID> slots;
  v::ExportMessage failure;
  ASSERT_TRUE(v::ReadSetListSlotUuids(*library_, set_list, &slots, &failure));
  ASSERT_EQ(slots.size(), 64u);
  // The slot performances in slot order, each once.
  std::vector<std::int64_t> slot_performances;
  // Slots may repeat a performance, and a UUID that resolves to no row is skipped. The linear
  // search keeps the first appearance, which is the order the file must have.
  for (const auto& uuid : slots) {
    std::int64_t id = 0;
    if (library_->GetRowIdForUuid(uuid, &id) &&
        std::find(slot_performances.begin(), slot_performances.end(), id) == slot_performances.end()) {
      slot_performances.push_back(id);
    }
  }
  ASSERT_FALSE(slot_performances.empty());
  const std::int64_t used = slot_performances.front();
  const std::int64_t program = IdsOf(sdb::DATA_TYPE_PROGRAM).front();
  std::int64_t unused = 0;
  // Looks for a performance that no slot uses; it shows where a performance selected on its own
  // lands after those the set list brings in.
  for (const std::int64_t id : IdsOf(sdb::DATA_TYPE_PERFORMANCE)) {
    if (std::find(slot_performances.begin(), slot_performances.end(), id) == slot_performances.end()) {
      unused = id;
      break;
    }
  }
  ASSERT_NE(unused, 0);

  // Selected in table order: the set list, a program, a used performance,
  // another performance.
  const std::string path = folder_.File("mix.vnbundle");
  // Returns the number of items written, not selected. With slot performances P1, P2, P3, the
  // selection set list, program, P1, U is written as P1, P2, P3, U, program, set list: seven items
  // from four, and P1 once.
  const int n = v::ExportItemsToFile(environment_, {set_list, program, used, unused}, path, "Bundle", &failure);
  // The set list comes first in the selection: its slot performances lead,
  // the selected one among them only once; then the other performance.
  std::vector<std::int64_t> order = slot_performances;
  order.push_back(unused);
  order.push_back(program);
  order.push_back(set_list);
  ASSERT_EQ(n, static_cast<int>(order.size())) << failure.message;
  std::vector<std::string> items;
  // Fetches the expected items one by one, so the comparison also proves that the export's chunks
  // are put back together in order.
  for (const std::int64_t id : order) items.push_back(Export(id));
  EXPECT_TRUE(ReadWholeFile(path) == Framed("Bundle", "Items", "1.0.3", items));

  // The per-item export of a set list: its performances, then itself.
  const std::string set_list_path = folder_.File("list.vnsetlist");
  ASSERT_EQ(v::ExportItemsToFile(environment_, {set_list}, set_list_path, "SetList", &failure),
            static_cast<int>(slot_performances.size() + 1));
  items.clear();
  for (const std::int64_t id : slot_performances) items.push_back(Export(id));
  items.push_back(Export(set_list));
  EXPECT_TRUE(ReadWholeFile(set_list_path) == Framed("SetList", "Items", "1.0.3", items));
}

TEST_F(ExportItemsTest, TheInstrumentIsAskedInChunksOfTheWholeUpToAHundredElseAHundredth) {
  const std::vector<std::int64_t> performances = IdsOf(sdb::DATA_TYPE_PERFORMANCE);
  ASSERT_GE(performances.size(), 250u);
  v::ExportMessage failure;
  const struct {
    std::size_t count;
    std::size_t calls;
    int ids_per_call;
  } cases[] = {{100, 1, 100}, {101, 101, 1}, {250, 125, 2}};
  // For 250 ids the chunk size is 250 / 100 = 2, which makes 125 calls. The counts divide evenly
  // by their chunk sizes, so every request must hold the same number of ids, with no shorter last
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Clears the log so that the loop over Requests() below sees this case's calls alone. The call
    // count is compared with a value taken beforehand, so it does not rely on being reset here.
    emulator_->hooks().ClearLog();
    const std::size_t before = ExportCalls();
    const std::vector<std::int64_t> ids(performances.begin(), performances.begin() + static_cast<long>(c.count));
    ASSERT_EQ(v::ExportItemsToFile(environment_, ids, folder_.File("chunks.vnbundle"), "Bundle", &failure),
              static_cast<int>(c.count));
    EXPECT_EQ(ExportCalls() - before, c.calls);
    for (const auto& logged : emulator_->hooks().Requests("SoundLibraryService", "ExportToBuffer")) {
      pm::ExportToBufferRequest request;
      ASSERT_TRUE(request.ParseFromString(logged.request));
      EXPECT_EQ(request.row_id_size(), c.ids_per_call);
    }
  }
}

TEST_F(ExportItemsTest, AFailedExportLeavesTheUsersFileAsItWas) {
  const std::vector<std::int64_t> performances = IdsOf(sdb::DATA_TYPE_PERFORMANCE);
  // 150 ids give chunks of one, so a full export would take 150 calls. That makes it visible below
  // that a refused call ends the work at once.
  const std::vector<std::int64_t> ids(performances.begin(), performances.begin() + 150);
  const std::string path = folder_.File("mine.vnbundle");
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(path, "the user's file", false));
  v::ExportMessage failure;

  // The disk fills up part way.
  {
    // The guard lives just for this block, because the later steps need to fail for their own
    // reasons. A return of 0 is how ExportItemsToFile reports failure, with the text in failure.
    FileSizeLimit full(20000);
    EXPECT_EQ(v::ExportItemsToFile(environment_, ids, path, "Bundle", &failure), 0);
  }
  EXPECT_EQ(failure.title, "Export Error");
  EXPECT_EQ(failure.message.toStdString(), "Failed to write bundle file at\n'" + path + "'");

  // The instrument refuses the export call.
  failure = {};
  emulator::MethodBehaviour fail;
  fail.fail_code = 1;
  const std::size_t before = ExportCalls();
  emulator_->hooks().SetBehaviour("SoundLibraryService", "ExportToBuffer", fail);
  EXPECT_EQ(v::ExportItemsToFile(environment_, ids, path, "Bundle", &failure), 0);
  EXPECT_EQ(failure.message, "Error retrieving items");
  // One call out of a possible 150: after the first refusal the export neither retries nor goes on
  // with the next chunk.
  EXPECT_EQ(ExportCalls() - before, 1u);
  // Export(ids[0]) below uses the same service method and would fail too if the behaviour stayed
  // set.
  emulator_->hooks().ClearBehaviours();

  // The file's folder is a file: it cannot be created.
  failure = {};
  EXPECT_EQ(v::ExportItemsToFile(environment_, ids, path + "/inside.vnbundle", "Bundle", &failure), 0);
  EXPECT_EQ(failure.message.toStdString(), "Failed to create bundle file at\n'" + path + "/inside.vnbundle'");
  // Emptied before each attempt, so a message left by the previous one cannot satisfy the next
  // check.
  failure = {};
  EXPECT_FALSE(v::WriteSingleItemExport(environment_, Export(ids[0]), path + "/one.vnperf", &failure));
  EXPECT_EQ(failure.message.toStdString(), "Failed to create file at\n'" + path + "/one.vnperf'");
  {
    // Here the file can be created but not filled, so the message says "write" where the case
    // before says "create".
    FileSizeLimit full(100);
    failure = {};
    EXPECT_FALSE(v::WriteSingleItemExport(environment_, Export(ids[0]), path, &failure));
    EXPECT_EQ(failure.message.toStdString(), "Failed to write file at\n'" + path + "'");
  }

  // Checked once after all the failures: the old content is intact, and the folder listing shows
  // that no partial or temporary file stays behind.
  EXPECT_EQ(ReadWholeFile(path), "the user's file");
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"mine.vnbundle"});
}

}  // namespace

// The dry run reads chunk after chunk (the next one while the instrument
// answers the one before): every item is planned once and in file order,
// the questions come item by item, and a file damaged part way fails where
// the damage lies, after the questions of the chunks before it, with
// nothing of the damaged chunk sent.
TEST_F(ExportItemsTest, TheDryRunGoesThroughTheFileChunkByChunkAndFailsWhereTheFileIsDamaged) {
  // Run() goes on until it has a question, is done or fails; each question must get its Answer()
  // before the next Run(). The test scans an intact bundle first, then a shortened copy, and reads
  // the emulator's log to see what was sent.
  const std::vector<std::int64_t> performances = IdsOf(sdb::DATA_TYPE_PERFORMANCE);
  ASSERT_GE(performances.size(), 250u);
  const std::vector<std::int64_t> ids(performances.begin(), performances.begin() + 250);
  const std::string path = folder_.File("scan.vnbundle");
  v::ExportMessage failure;
  ASSERT_EQ(v::ExportItemsToFile(environment_, ids, path, "Bundle", &failure), 250);
  std::vector<std::string> names;
  for (auto id : ids) {
    sdb::Record record;
    ASSERT_TRUE(library_->ReadRecordByRowId(id, &record));
    names.push_back(record.info().name());
  }
  // Two items change on the instrument after the export: items 5 and 199 (the chunk
  // just before the damage below).
  for (std::size_t at : {std::size_t{5}, std::size_t{199}}) {
    sdb::Record record;
    ASSERT_TRUE(library_->ReadRecordByRowId(ids[at], &record));
    pm::ObjectInfo info = record.info();
    // A changed note is enough to make the row differ from its copy in the file, so the scan has
    // to ask about it. The name stays as it was, because the questions are recognised by name.
    info.set_note("changed on the instrument");
    std::int64_t updated = 0;
    ASSERT_TRUE(library_->UpdateObjectInfo(info, &updated));
  }
  const v::JobContext job(std::make_shared<std::atomic<bool>>(false));
  // Returns the requests in the log, so it covers one scan only if the log is cleared before that
  // scan starts.
  auto dry_runs = [this] { return emulator_->hooks().Requests("SoundLibraryService", "ImportFromBuffer"); };

  {
    emulator_->hooks().ClearLog();
    v::ImportScan scan({path}, library_);
    ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kQuestion);
    EXPECT_EQ(scan.QuestionEntry().name, names[5]);
    // With false as the second argument the answer covers this one item: the question about item
    // 199 still comes.
    scan.Answer(v::OverwriteChoice::kMakeUnique, false);
    ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kQuestion);
    EXPECT_EQ(scan.QuestionEntry().name, names[199]);
    scan.Answer(v::OverwriteChoice::kMakeUnique, false);
    ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kDone);
    const auto plan = scan.plan();
    ASSERT_EQ(plan->entries.size(), 250u);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(plan->entries[i].name, names[i]) << i;
      // The answers must land on items 5 and 199 and nowhere else; the other 248 match the
      // instrument and are marked as needing no update.
      EXPECT_EQ(plan->entries[i].make_unique, i == 5 || i == 199) << i;
      EXPECT_EQ(plan->entries[i].no_update_required, i != 5 && i != 199) << i;
    }
    // 125 chunks of 2, each sent once, in file order.
    const auto sent = dry_runs();
    ASSERT_EQ(sent.size(), 125u);
    for (std::size_t c = 0; c < sent.size(); ++c) {
      pm::ImportFromBufferRequest request;
      ASSERT_TRUE(request.ParseFromString(sent[c].request));
      EXPECT_TRUE(request.dry_run());
      ASSERT_EQ(request.buffer_size(), 2);
      std::string item;
      // Chunk c starts at item 2 * c, so chunk 3 must begin with item 6. Comparing the bytes
      // catches a chunk sent twice or out of order, which the count of 125 alone would not.
      ASSERT_TRUE(plan->store.Read(plan->entries[2 * c].item, &item));
      EXPECT_EQ(request.buffer(0), item) << c;
    }
  }

  // Cut short inside item 200 (chunk 100): both questions still come, then
  // the failure; chunks 0 to 99 were asked about, nothing after.
  const std::string bytes = ReadWholeFile(path);
  // Item 200 was not changed after the export, so exporting it again gives the bytes stored in the
  // file, and they can be searched for to find its position.
  const std::string item_200 = Export(ids[200]);
  const std::size_t at = bytes.find(item_200);
  ASSERT_NE(at, std::string::npos);
  const std::string damaged = folder_.File("damaged.vnbundle");
  // Keeps half of item 200's bytes. The header and items 0 to 199 stay whole, so the damage shows
  // only when chunk 100 is read.
  ASSERT_TRUE(Oskavel::ReplaceFileWithBytes(damaged, bytes.substr(0, at + item_200.size() / 2), false));
  emulator_->hooks().ClearLog();
  v::ImportScan scan({damaged}, library_);
  ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kQuestion);
  scan.Answer(v::OverwriteChoice::kMakeUnique, false);
  ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kQuestion);
  EXPECT_EQ(scan.QuestionEntry().name, names[199]);
  scan.Answer(v::OverwriteChoice::kMakeUnique, false);
  ASSERT_EQ(scan.Run(job), v::ImportScan::Step::kFailed);
  EXPECT_EQ(scan.failure().title, "Import Error");
  EXPECT_EQ(scan.failure().message, "Unable to read file 'damaged.vnbundle'");
  // Items 0 to 199 in chunks of two make 100 requests. A 101st would mean that part of the damaged
  // chunk had been sent.
  EXPECT_EQ(dry_runs().size(), 100u);
}
