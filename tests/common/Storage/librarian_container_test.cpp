// The librarian files' container: its header byte for byte, the validating
// reader's refusals, records read a record at a time with damaged counts
// and cut files refused, the writer that never harms an earlier file, and
// the creation time as shown in any locale.
#include <stdlib.h>
#include <time.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/LibrarianContainer.h"
#include "support/file_size_limit.h"
#include "support/hex.h"
#include "support/temp_folder.h"

namespace {

using Oskavel::ContainerError;
using Oskavel::ContainerReader;
using Oskavel::ContainerWriteResult;
using testsupport::Hex;
namespace pm = UldaProtocolMessage;

// "Backup" is left out, so a backup file offered to import is refused by its kind.
const std::vector<std::string> kImportKinds = {"SingleItem", "Bundle", "SetList"};

// Fixed values throughout, the time included, so that the serialized bytes are the same on each
// run and can be compared literally.
pm::ExtendedFileInfo Extended(const std::string& kind, const std::string& product = "vornalith") {
  pm::ExtendedFileInfo extended;
  extended.set_file_type(kind);
  extended.set_product_name(product);
  extended.set_product_version("1.2.0");
  extended.set_creation_unix_time(1583420829);
  return extended;
}

// A container with the given FileInfo entries and records, byte for byte
// as the test says, to hand the reader what no writer of ours makes.
struct Layout {
  // The count of 2 agrees with the two records below. A case that changes one of them without the
  // other makes a file whose header and content disagree.
  std::vector<std::tuple<std::string, int, int>> entries = {{"ExtendedFileInfo", 0, 0}, {"Items", 0, 2}};
  pm::ExtendedFileInfo extended = Extended("Bundle");
  std::vector<std::string> records = {"first", "second"};
  std::string magic = "Ulda";

  // Writes the parts one after the other without going through WriteContainerFile, and compares
  // none of them with each other. The magic goes out raw, with no length before it, while
  // everything after it is a length-prefixed record.
  std::string Bytes() const {
    pm::FileInfo info;
    info.set_ulda_file_version(1);
    for (const auto& [type, version, count] : entries) Oskavel::AddPayloadInfo(info, type, version, count);
    std::ostringstream text;
    Oskavel::CodedStreamOutput out;
    out.OpenStream(text);
    out.WriteRaw(magic.data(), static_cast<int>(magic.size()));
    out.WriteMessage(info);
    out.WriteMessage(extended);
    for (const auto& record : records) out.WriteBytes(record);
    EXPECT_TRUE(out.Close());
    return text.str();
  }
};

// Opens with "wb", so a file already at the path is replaced whole. A failed ASSERT ends only this
// helper, not the test that called it.
void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// What the reader makes of a file: the error, and the records read when it opened.
std::pair<ContainerError, std::vector<std::string>> Read(const std::string& path,
                                                         const std::vector<std::string>& kinds = kImportKinds,
                                                         int payloads = 1) {
  ContainerReader reader;
  std::vector<std::string> records;
  // payloads is the number of entries after ExtendedFileInfo: 1 for a file with two entries, 10
  // for a backup's eleven. A refused file returns here with no records and the error that Open
  // set.
  if (!reader.Open(path, kinds, payloads, "vornalith")) return {reader.error(), records};
  // Index 1 is the first entry after ExtendedFileInfo. Only its count drives the loop, so records
  // that belong to later entries would not be read.
  const std::int64_t count = reader.ItemCount(1);
  for (std::int64_t i = 0; i < count; ++i) {
    std::string record;
    // Stops at the first bad record but keeps those before it. The reader's error, returned below,
    // then tells a damaged record from a complete read.
    if (!reader.ReadRecord(&record)) break;
    records.push_back(record);
  }
  return {reader.error(), records};
}

}  // namespace

TEST(LibrarianContainer, TheWriterFramesTheHeaderAndRecordsAsTheFormatSays) {
  TempFolder folder;
  // Neither new nor sub exists in the fresh folder, so the writer has to make both.
  const std::string path = folder.File("new/sub/bundle.vnbundle");
  // Already holds the version and the ExtendedFileInfo entry, as the expected bytes below show, so
  // only the entry for the records is added.
  pm::FileInfo info = Oskavel::InitContainerFileInfo();
  Oskavel::AddPayloadInfo(info, "Items", 0, 2);
  ASSERT_EQ(Oskavel::WriteContainerFile(path, info, Extended("Bundle"),
                                        [](Oskavel::CodedStreamOutput& out) {
                                          out.WriteBytes("ab");
                                          out.WriteBytes(std::string(300, 'x'));
                                          // True says that the source delivered all its records.
                                          // False would make the writer give up with
                                          // kSourceFailed.
                                          return true;
                                        }),
            ContainerWriteResult::kWritten);
  const std::string bytes = ReadWholeFile(path);
  // "Ulda", FileInfo {1, [{"ExtendedFileInfo",0,0}, {"Items",0,2}]}.
  const std::string file_info = Hex("08 01") + Hex("12 12 0A 10") + "ExtendedFileInfo" + Hex("12 09 0A 05") +
                                "Items" + Hex("18 02");
  const pm::ExtendedFileInfo extended = Extended("Bundle");
  const std::string extended_bytes = extended.SerializeAsString();
  // One length byte and three zero bytes are enough because both header records are shorter than
  // 256 bytes. This one is 33: 2 for the version, 20 for the ExtendedFileInfo entry and 11 for the
  // Items entry.
  std::string expected = "Ulda" + std::string(1, static_cast<char>(file_info.size())) + Hex("00 00 00") + file_info;
  expected += std::string(1, static_cast<char>(extended_bytes.size())) + Hex("00 00 00") + extended_bytes;
  expected += Hex("02 00 00 00") + "ab" + Hex("2C 01 00 00") + std::string(300, 'x');
  EXPECT_EQ(bytes, expected);
  // The version field and the time's fixed64 are where the format puts them.
  EXPECT_NE(extended_bytes.find(Hex("21 9D 15 61 5E 00 00 00 00")), std::string::npos);

  auto [error, records] = Read(path);
  EXPECT_EQ(error, ContainerError::kNone);
  EXPECT_EQ(records, (std::vector<std::string>{"ab", std::string(300, 'x')}));
}

TEST(LibrarianContainer, TheReaderRefusesWhatIsNotOneOfItsFiles) {
  TempFolder folder;
  const Layout good;
  const std::string good_bytes = good.Bytes();
  // Most layouts change one thing in the good file, so the error names the check that caught it.
  // Where two things are wrong, the order of the checks shows: a bundle read as a backup with ten
  // payloads fails on the payload count, and on its kind only when one payload is asked for.
  const struct {
    const char* name;
    std::function<std::string()> bytes;
    ContainerError expected;
    std::vector<std::string> kinds = kImportKinds;
    int payloads = 1;
  } cases[] = {
      {"empty file", [] { return std::string(); }, ContainerError::kHeader},
      {"magic only", [] { return std::string("Ulda"); }, ContainerError::kHeader},
      {"wrong magic", [] { Layout l; l.magic = "ULDA"; return l.Bytes(); }, ContainerError::kHeader},
      {"three entries",
       [] { Layout l; l.entries.push_back({"Items", 0, 0}); return l.Bytes(); }, ContainerError::kPayloadCount},
      {"one entry", [] { Layout l; l.entries.resize(1); l.records.clear(); return l.Bytes(); },
       ContainerError::kPayloadCount},
      {"entry 0 of another type",
       [] { Layout l; std::get<0>(l.entries[0]) = "ObjectInfo"; return l.Bytes(); }, ContainerError::kFirstEntry},
      {"entry 0 of version 1",
       [] { Layout l; std::get<1>(l.entries[0]) = 1; return l.Bytes(); }, ContainerError::kFirstEntry},
      {"ExtendedFileInfo does not parse",
       [good_bytes] {
         // The record's length says more than the file holds.
         Layout l; l.records.clear(); std::string b = l.Bytes();
         // With the records cleared, the ExtendedFileInfo record is the last thing in the file, so
         // its length field sits 4 bytes before the message. It is overwritten with FF = 255, more
         // than the bytes that follow.
         const std::size_t at = b.size() - l.extended.ByteSizeLong() - 4;
         return b.substr(0, at) + Hex("FF 00 00 00") + b.substr(at + 4);
       },
       ContainerError::kExtendedInfo},
      {"product with a capital",
       [] { Layout l; l.extended = Extended("Bundle", "Vornalith"); return l.Bytes(); }, ContainerError::kProduct},
      {"another product", [] { Layout l; l.extended = Extended("Bundle", "otherproduct"); return l.Bytes(); },
       ContainerError::kProduct},
      {"a backup offered to import", [] { Layout l; l.extended = Extended("Backup"); return l.Bytes(); },
       ContainerError::kKind},
      {"kind in lower case", [] { Layout l; l.extended = Extended("bundle"); return l.Bytes(); },
       ContainerError::kKind},
      {"a bundle offered to restore", [good_bytes] { return good_bytes; }, ContainerError::kPayloadCount,
       {"Backup"}, 10},
      {"a bundle offered to restore as one payload", [good_bytes] { return good_bytes; }, ContainerError::kKind,
       {"Backup"}, 1},
      {"negative count", [] { Layout l; std::get<2>(l.entries[1]) = -1; return l.Bytes(); },
       ContainerError::kItemCount},
      {"huge count", [] { Layout l; std::get<2>(l.entries[1]) = 0x7fffffff; return l.Bytes(); },
       ContainerError::kItemCount},
      {"a count the file cannot hold",
       [] { Layout l; std::get<2>(l.entries[1]) = 5; return l.Bytes(); }, ContainerError::kItemCount},
      {"cut in the last record", [good_bytes] { return good_bytes.substr(0, good_bytes.size() - 1); },
       ContainerError::kRecord},
      {"a record running past the end",
       [good_bytes] { return good_bytes.substr(0, good_bytes.size() - 10) + Hex("FF FF FF 7F") + "second"; },
       ContainerError::kRecord},
  };
  // The count of 5 is just too many: five length fields alone need 20 bytes, and the two records
  // take 9 + 10 = 19. The last two cases keep a believable count and damage the second record
  // instead, one by losing its last byte, the other by a length of 0x7FFFFFFF in place of the 6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File("case.vnbundle");
    // Each case reuses the path; the write truncates the file, so nothing of the previous case is
    // left behind.
    WriteBytes(path, c.bytes());
    EXPECT_EQ(Read(path, c.kinds, c.payloads).first, c.expected);
  }
  EXPECT_EQ(Read(folder.File("missing.vnbundle")).first, ContainerError::kNotOpened);
  EXPECT_EQ(Read(folder.Path()).first, ContainerError::kNotOpened);  // a folder

  // The good file reads, with its two records.
  const std::string path = folder.File("good.vnbundle");
  WriteBytes(path, good_bytes);
  const auto [error, records] = Read(path);
  EXPECT_EQ(error, ContainerError::kNone);
  EXPECT_EQ(records, good.records);
  // A backup's eleven entries pass the restore's check.
  Layout backup;
  backup.extended = Extended("Backup");
  // Keeps only the ExtendedFileInfo entry. Ten more follow, each with a count of 0, which agrees
  // with the empty list of records.
  backup.entries.resize(1);
  for (int i = 0; i < 10; ++i) backup.entries.push_back({"Items" + std::to_string(i), 0, 0});
  backup.records.clear();
  WriteBytes(path, backup.Bytes());
  EXPECT_EQ(Read(path, {"Backup"}, 10).first, ContainerError::kNone);
  // The same file is wrong for import twice over, in its ten payloads and in its kind. The payload
  // count is checked first and decides the error.
  EXPECT_EQ(Read(path, kImportKinds, 1).first, ContainerError::kPayloadCount);
}

// Goes through five ways for a write to fail, with a file already at the target. After all of them
// that file must be unchanged and alone in its folder.
TEST(LibrarianContainer, AFailedWriteLeavesTheEarlierFileAndNoTemporary) {
  TempFolder folder;
  const std::string path = folder.File("kept.vnbundle");
  WriteBytes(path, "the user's own file");
  pm::FileInfo info = Oskavel::InitContainerFileInfo();
  Oskavel::AddPayloadInfo(info, "Items", 0, 1);
  // The records' source gives up.
  EXPECT_EQ(Oskavel::WriteContainerFile(path, info, Extended("Bundle"),
                                        [](Oskavel::CodedStreamOutput& out) {
                                          // Bytes have been handed over before the source gives
                                          // up, so giving up must also discard what was already
                                          // written.
                                          out.WriteBytes("partial");
                                          return false;
                                        }),
            ContainerWriteResult::kSourceFailed);
  // The disk fills up.
  {
    FileSizeLimit full(64);
    EXPECT_EQ(Oskavel::WriteContainerFile(path, info, Extended("Bundle"),
                                          [](Oskavel::CodedStreamOutput& out) {
                                            out.WriteBytes(std::string(100000, 'x'));
                                            // The source reports success although the disk took 64
                                            // bytes at most, so the writer has to notice the
                                            // failure from its own output, and answers
                                            // kWriteFailed rather than kSourceFailed.
                                            return true;
                                          }),
              ContainerWriteResult::kWriteFailed);
  }
  // A header record longer than its reader takes: the file could never be
  // read back, so it is never written.
  pm::ExtendedFileInfo long_notes = Extended("Bundle");
  // The notes alone are as long as the whole record may be, so their tag and length and the other
  // fields push it over the limit.
  long_notes.set_user_notes(std::string(Oskavel::kMaxExtendedFileInfoBytes, 'n'));
  EXPECT_EQ(Oskavel::WriteContainerFile(path, info, long_notes, nullptr), ContainerWriteResult::kWriteFailed);
  pm::FileInfo long_info = info;
  // 70 names of 1000 bytes make a FileInfo of more than 70,000 bytes, again too long to be read
  // back.
  for (int k = 0; k < 70; ++k) Oskavel::AddPayloadInfo(long_info, std::string(1000, 't'), 0, 0);
  EXPECT_EQ(Oskavel::WriteContainerFile(path, long_info, Extended("Bundle"), nullptr),
            ContainerWriteResult::kWriteFailed);
  // The target cannot be made (its folder is a file).
  EXPECT_EQ(Oskavel::WriteContainerFile(folder.File("kept.vnbundle/inner.vnbundle"), info, Extended("Bundle"), nullptr),
            ContainerWriteResult::kNotCreated);
  EXPECT_EQ(ReadWholeFile(path), "the user's own file");
  // The folder listing shows what the file's content cannot: that no failed attempt left a second
  // file beside it.
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"kept.vnbundle"});
}

TEST(LibrarianContainer, TheCreationTimeIsShownInEnglishWhateverTheLocale) {
  const char* saved_tz = std::getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer from getenv. Afterwards
  // saved_tz only tells whether TZ was set at all.
  const std::string tz = saved_tz ? saved_tz : "";
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // 15:07:09 in UTC. Day and hour carry no leading zero, minutes and seconds do.
  EXPECT_EQ(Oskavel::FormatCreationTime(1583420829), "5 Mar 2020 3:07:09pm");
  // Hour 0 is shown as 12am, not 0am. The next line is 12 * 3600 seconds later, noon, which must
  // be 12pm.
  EXPECT_EQ(Oskavel::FormatCreationTime(0), "1 Jan 1970 12:00:00am");
  EXPECT_EQ(Oskavel::FormatCreationTime(43200), "1 Jan 1970 12:00:00pm");
  EXPECT_EQ(Oskavel::FormatCreationTime(1609459199), "31 Dec 2020 11:59:59pm");
  // Local time: an hour east of UTC.
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  // In a POSIX TZ string the number is what is added to local time to get UTC, so CET-1 is one
  // hour ahead and 3pm becomes 4pm.
  EXPECT_EQ(Oskavel::FormatCreationTime(1583420829), "5 Mar 2020 4:07:09pm");

  // A German locale, made for the test where the system can make one.
  TempFolder locales;
  // Compiles the locale into a temporary folder, so nothing is installed on the system. LOCPATH
  // then points the C library there and has to be set before setlocale looks the name up.
  const std::string command = "localedef -i de_DE -f UTF-8 " + locales.File("de_DE.UTF-8") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0) {
    ::setenv("LOCPATH", locales.Path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char month[32];
    std::tm march {};
    // tm_mon counts from 0, so 2 is March, a month whose German short form differs from the
    // English one.
    march.tm_mon = 2;
    std::strftime(month, sizeof month, "%b", &march);
    EXPECT_STREQ(month, "Mär");  // the locale is in force
    // The same call as before the switch must give the same text: "Mar" where strftime has just
    // given "Mär".
    EXPECT_EQ(Oskavel::FormatCreationTime(1583420829), "5 Mar 2020 4:07:09pm");
    // Back to "C", the locale a program starts in, so that the German one does not reach later
    // tests in this process.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  } else {
    // Counts as a failure, since the locale check did not run, but does not leave the test, so TZ
    // is still restored below.
    ADD_FAILURE() << "localedef could not make a German locale";
  }
  // An unset TZ is restored by removing it, because an empty value is a different setting. The
  // tzset() at the end makes the C library take up the change.
  if (saved_tz) {
    ::setenv("TZ", tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}
