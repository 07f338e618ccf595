// Files and buffers made to cost their reader: header records of a million
// empty entries or unknown fields, far longer than any writer makes them.
// Each is refused before it is parsed, allocating next to nothing, while
// records of the longest size the readers take still read. Its own
// executable: it replaces operator new to count what is allocated.
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/LibrarianContainer.h"
#include "Oskavel/Storage/SingleItem.h"
#include "support/sparse_file.h"
#include "support/temp_folder.h"

// The bytes allocated while watching, all allocations together.
namespace {
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_allocated{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_watching) g_allocated += size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// GCC pairs the replaced operator new with free() and warns; they do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace pm = UldaProtocolMessage;

// What `read` allocates, and whether it accepted.
std::pair<bool, std::size_t> Watched(const std::function<bool()>& read) {
  g_allocated = 0;
  g_watching = true;
  const bool accepted = read();
  g_watching = false;
  return {accepted, g_allocated.load()};
}

std::string Record(const std::string& bytes) { return RecordLength(static_cast<std::uint32_t>(bytes.size())) + bytes; }
std::string Repeated(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += unit;
  return out;
}

// A FileInfo record's bytes: version 1, the given payloads, then `padding`
// as it is (more fields).
std::string FileInfoBytes(const std::vector<std::tuple<std::string, int, int>>& payloads,
                          const std::string& padding = std::string()) {
  pm::FileInfo info = Oskavel::InitFileInfo();
  for (const auto& [type, version, count] : payloads) Oskavel::AddPayloadInfo(info, type, version, count);
  return info.SerializeAsString() + padding;
}
// A million empty payload entries: field 2, length 0.
const std::string kEmptyEntries = Repeated(std::string("\x12\x00", 2), 2 << 20);

// An exported item: its own header, the payload, its ObjectInfo record.
std::string Item(const std::string& type, const std::string& file_info_padding = std::string(),
                 const std::string& object_info = std::string("\x12\x04Name", 6)) {
  return "Ulda" + Record(FileInfoBytes({{type, 1, 1}, {"ObjectInfo", 0, 1}}, file_info_padding)) + Record("body") +
         Record(object_info);
}

std::string Container(const std::string& file_info, const std::string& extended, const std::string& records) {
  return "Ulda" + Record(file_info) + Record(extended) + records;
}
std::string BundleInfo(int count) { return FileInfoBytes({{"ExtendedFileInfo", 0, 0}, {"Items", 0, count}}); }
std::string Extended(const std::string& kind, const std::string& padding = std::string()) {
  pm::ExtendedFileInfo extended;
  extended.set_file_type(kind);
  extended.set_product_name("vornalith");
  return extended.SerializeAsString() + padding;
}

// A backup whose scales hold the one record given, every other item none.
std::string Backup(const std::string& scale) {
  std::vector<std::tuple<std::string, int, int>> payloads{{"ExtendedFileInfo", 0, 0}};
  for (int entry = 1; entry <= Oskavel::kBackupPayloads; ++entry) {
    payloads.emplace_back(Oskavel::BackupPayloadName(entry), 0, entry == 6 || entry > 7 ? 1 : 0);
  }
  return Container(FileInfoBytes(payloads), Extended("Backup"),
                   Record(scale) + Record("settings") + Record("product") + Record("calibration"));
}

void WriteFile(const std::string& path, const std::string& bytes) {
  SparseFile file(path);
  file.Append(bytes);
}

// Far below what parsing any of the records below costs (tens of MiB).
constexpr std::size_t kLittle = 256 * 1024;

}  // namespace

TEST(HostileFiles, HeaderRecordsOfAMillionEntriesAreRefusedUnparsed) {
  TempFolder folder;
  const std::string path = folder.File("hostile");
  Oskavel::BackupImportedItems scales{};
  scales[5] = true;

  const struct {
    const char* what;
    std::string bytes;
    std::function<bool(const std::string& bytes, const std::string& path)> read;
    std::size_t allowed;
  } cases[] = {
      {"a FileInfo of empty entries, from memory", "Ulda" + Record(FileInfoBytes({}, kEmptyEntries)),
       [](const std::string& bytes, const std::string&) {
         Oskavel::CodedStreamInput in;
         pm::FileInfo info;
         return in.OpenBuffer(bytes) && Oskavel::ReadFileHeader(&info, in);
       },
       kLittle},
      {"a container's FileInfo of empty entries",
       Container(BundleInfo(1) + kEmptyEntries, Extended("Bundle"), Record("item")),
       [](const std::string&, const std::string& file) {
         Oskavel::ContainerReader reader;
         const bool opened = reader.Open(file, {"Bundle"}, 1, "vornalith");
         EXPECT_EQ(reader.error(), Oskavel::ContainerError::kHeader);
         return opened;
       },
       kLittle},
      {"an ExtendedFileInfo of empty unknown fields",
       Container(BundleInfo(1), Extended("Bundle", Repeated(std::string("\x32\x00", 2), 2 << 20)), Record("item")),
       [](const std::string&, const std::string& file) {
         Oskavel::ContainerReader reader;
         const bool opened = reader.Open(file, {"Bundle"}, 1, "vornalith");
         EXPECT_EQ(reader.error(), Oskavel::ContainerError::kExtendedInfo);
         return opened;
       },
       kLittle},
      {"an item whose own FileInfo is of empty entries", Item("Program", kEmptyEntries),
       [](const std::string& bytes, const std::string&) {
         pm::ObjectInfo info;
         std::string type;
         return Oskavel::ReadObjectInfoOfBuffer(bytes, &info, &type);
       },
       kLittle},
      {"an item whose ObjectInfo is of empty tags",
       Item("Program", std::string(), Repeated(std::string("\x72\x00", 2), 2 << 20)),
       [](const std::string& bytes, const std::string&) {
         pm::ObjectInfo info;
         std::string type;
         return Oskavel::ReadObjectInfoOfBuffer(bytes, &info, &type);
       },
       kLittle},
      {"the same item read as a single item",
       Item("Program", std::string(), Repeated(std::string("\x72\x00", 2), 2 << 20)),
       [](const std::string& bytes, const std::string&) {
         pm::ObjectInfo info;
         std::string payload;
         Oskavel::CodedStreamInput in;
         return in.OpenBuffer(bytes) && Oskavel::ReadSingleItemBytes(in, &payload, "Program", 1, &info);
       },
       kLittle},
      {"a backup whose scale's own header is of empty entries", Backup(Item("Scale", kEmptyEntries)),
       [scales](const std::string&, const std::string& file) {
         Oskavel::BackupFileProblem problem;
         const bool accepted = Oskavel::CheckBackupFile(file, "vornalith", scales, nullptr, &problem);
         EXPECT_EQ(problem.kind, Oskavel::BackupFileProblem::kDamagedRecord);
         EXPECT_EQ(problem.entry, 6);
         return accepted;
       },
       // The record itself is read whole (the string grows as it comes),
       // its header is not parsed.
       (16 << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, c.bytes);
    const auto [accepted, allocated] = Watched([&] { return c.read(c.bytes, path); });
    EXPECT_FALSE(accepted);
    EXPECT_LT(allocated, c.allowed);
  }
}

// The limits are the longest record that reads, not a little less: a record
// of exactly the limit is taken, one byte more is refused.
TEST(HostileFiles, ARecordOfTheLongestSizeReadsAndOneByteMoreDoesNot) {
  // A text field whose length makes the message exactly `size` bytes long.
  const auto sized = [](int size, const std::function<std::string(const std::string&)>& make) {
    std::string text(static_cast<std::size_t>(size), 'x');
    while (!text.empty() && static_cast<int>(make(text).size()) > size) text.pop_back();
    const std::string made = make(text);
    EXPECT_EQ(static_cast<int>(made.size()), size);
    return made;
  };
  const auto file_info = [](const std::string& type) { return FileInfoBytes({{type, 1, 1}, {"ObjectInfo", 0, 1}}); };
  const auto object_info = [](const std::string& name) {
    pm::ObjectInfo info;
    info.set_name(name);
    return info.SerializeAsString();
  };
  const auto extended = [](const std::string& notes) {
    pm::ExtendedFileInfo info;
    info.set_file_type("Bundle");
    info.set_product_name("vornalith");
    info.set_user_notes(notes);
    return info.SerializeAsString();
  };
  TempFolder folder;
  const std::string path = folder.File("bundle");
  for (const int more : {0, 1}) {
    SCOPED_TRACE(more == 0 ? "the longest" : "one byte more");
    const bool read = more == 0;
    const std::string header = sized(Oskavel::kMaxFileInfoBytes + more, file_info);
    pm::ObjectInfo info;
    std::string type;
    EXPECT_EQ(Oskavel::ReadObjectInfoOfBuffer("Ulda" + Record(header) + Record("body") + Record(""), &info, &type),
              read);
    const std::string metadata = sized(Oskavel::kMaxObjectInfoBytes + more, object_info);
    EXPECT_EQ(Oskavel::ReadObjectInfoOfBuffer(Item("Program", std::string(), metadata), &info, &type), read);

    WriteFile(path, Container(BundleInfo(0), sized(Oskavel::kMaxExtendedFileInfoBytes + more, extended), ""));
    Oskavel::ContainerReader reader;
    EXPECT_EQ(reader.Open(path, {"Bundle"}, 1, "vornalith"), read);
  }
}
