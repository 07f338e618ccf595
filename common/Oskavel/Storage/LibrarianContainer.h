#pragma once
// The container of the librarian's own files (single items, set lists,
// bundles, backups): the file header ("Ulda" and a FileInfo record whose
// entry 0 is {"ExtendedFileInfo", 0, 0}), then the ExtendedFileInfo record
// that names the container's kind and product, then the records of the
// payloads the FileInfo lists after entry 0.
//
// Writing goes through whole-file replacement: the container is written
// beside its place and renamed over it only when every write, the flush and
// the close succeeded. Reading checks the header before anything of the
// records is trusted; the records are read one at a time, so a file of any
// size is never held whole.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Oskavel/Storage/CodedStream.h"
#include "Storage/ExtendedFileInfo.pb.h"
#include "Storage/FileInfo.pb.h"

namespace Oskavel {

extern const char kExtendedFileInfoPayloadType[];  // "ExtendedFileInfo"

// The most an ExtendedFileInfo record may take: the kind, the product and
// its version, the time, and notes of up to kMaxContainerNotesBytes. A
// longer one is refused before it is parsed, and never written.
inline constexpr std::size_t kMaxContainerNotesBytes = 64 * 1024;
inline constexpr int kMaxExtendedFileInfoBytes = 128 * 1024;

// Container kinds (ExtendedFileInfo.file_type) and the payload kinds of
// their items.
namespace ContainerKinds {
inline constexpr const char* kSingleItem = "SingleItem";
inline constexpr const char* kSetList = "SetList";
inline constexpr const char* kBundle = "Bundle";
inline constexpr const char* kBackup = "Backup";
inline constexpr const char* kItemPayload = "Item";
inline constexpr const char* kItemsPayload = "Items";
}  // namespace ContainerKinds

// A FileInfo of format version 1 whose entry 0 is {"ExtendedFileInfo", 0, 0};
// the payloads are added after it.
UldaProtocolMessage::FileInfo InitContainerFileInfo();

// The magic, the FileInfo record, then the ExtendedFileInfo record. A
// record longer than its reader takes fails the stream instead.
void WriteContainerHeader(UldaProtocolMessage::FileInfo& info, const UldaProtocolMessage::ExtendedFileInfo& extended,
                          CodedStreamOutput& stream);
void WriteExtendedFileInfo(const UldaProtocolMessage::ExtendedFileInfo& extended, CodedStreamOutput& stream);

// How writing a container file ended.
enum class ContainerWriteResult {
  kWritten,
  // The target or its folder could not be made; nothing was written.
  kNotCreated,
  // The records' source gave up (it says why itself); the target is as it was.
  kSourceFailed,
  // A write, the flush, the close or the rename failed; the target is as it was.
  kWriteFailed,
};

// Writes a container file whole: the header, then what `records` writes
// (it returns false to give up). Only the file's own temporary file is ever
// removed; an earlier file at the target stays as it was unless the new one
// is complete. Missing parent folders are made.
ContainerWriteResult WriteContainerFile(const std::string& target, UldaProtocolMessage::FileInfo info,
                                        const UldaProtocolMessage::ExtendedFileInfo& extended,
                                        const std::function<bool(CodedStreamOutput&)>& records);

// Why a container was refused, for tests; callers tell the user their own text.
enum class ContainerError {
  kNone,
  kNotOpened,        // the file cannot be opened
  kHeader,           // no "Ulda", a FileInfo that does not read or is too long, or not version 1
  kPayloadCount,     // not exactly payload count + 1 entries
  kFirstEntry,       // entry 0 is not {"ExtendedFileInfo", version 0}
  kExtendedInfo,     // the ExtendedFileInfo record does not read or is too long
  kProduct,          // another product's file
  kKind,             // a kind the caller does not accept
  kItemCount,        // a payload's item count is negative or more than the file can hold
  kRecord,           // a record is cut short or runs past the end of the file
};

// Reads a container file a record at a time. Open checks the header; the
// records' counts are checked against what is left of the file before any
// is read, and each record against what is left when it is read.
class ContainerReader {
 public:
  ContainerReader() = default;
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // The validating read of the header of a regular file: exactly
  // payload_count + 1 entries, entry 0 {"ExtendedFileInfo", 0}, an
  // ExtendedFileInfo of this product and of one of the accepted kinds, and
  // every payload's item count at least 0 and no more than the rest of the
  // file can hold (a record takes at least its 4 bytes of length). The
  // stream then stands at the first record.
  bool Open(const std::string& path, const std::vector<std::string>& accepted_kinds, int payload_count,
            const std::string& product_name);
  // Back to the first record of the same open file, its header read and
  // checked again: a walk that checked the file and the read after it see
  // one file, whatever became of its path meanwhile.
  bool Rewind();

  const UldaProtocolMessage::FileInfo& file_info() const { return info_; }
  const UldaProtocolMessage::ExtendedFileInfo& extended() const { return extended_; }
  // The item count of payload entry i (1 for the first payload).
  std::int64_t ItemCount(int entry) const;
  // The next record's bytes; false (error kRecord) when it is cut short.
  bool ReadRecord(std::string* bytes);
  bool SkipRecord();
  // Bytes read so far and the file's size, for progress.
  std::int64_t Position() const { return stream_.Position() + offset_; }
  std::int64_t Size() const { return size_; }
  ContainerError error() const { return error_; }

 private:
  bool Refuse(ContainerError error);
  bool ReadHeader();

  CodedStreamInput stream_;
  std::vector<std::string> accepted_kinds_;
  int payload_count_ = 0;
  std::string product_name_;
  UldaProtocolMessage::FileInfo info_;
  UldaProtocolMessage::ExtendedFileInfo extended_;
  std::int64_t size_ = 0;
  std::int64_t offset_ = 0;
  ContainerError error_ = ContainerError::kNotOpened;
};

// The creation time as the librarian shows it, in the local time zone and
// in English whatever the locale: day of month, three-letter month, year,
// then the hour on a 12-hour clock without a leading zero, minutes and
// seconds of two digits, and "am" or "pm" ("5 Mar 2020 3:07:09pm").
std::string FormatCreationTime(std::uint64_t unix_seconds);

}  // namespace Oskavel
