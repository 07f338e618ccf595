/*
 * Writes and reads containers: a file header, an ExtendedFileInfo record, then the payload
 * records. WriteContainerFile hands ReplaceFile a callback and works out from two flags how far
 * the writing came. ContainerReader goes the other way: Open and Rewind both end in ReadHeader,
 * which checks all that stands before the records, and the reason of a failure stays in error_ and
 * blocks record reads until a header passes again. FormatCreationTime stands apart and turns Unix
 * seconds into display text.
 */
#include "Oskavel/Storage/LibrarianContainer.h"

#include <ctime>

#include "Oskavel/Storage/AtomicFile.h"
#include "Oskavel/Storage/FileHeader.h"

namespace Oskavel {

const char kExtendedFileInfoPayloadType[] = "ExtendedFileInfo";

UldaProtocolMessage::FileInfo InitContainerFileInfo() {
  UldaProtocolMessage::FileInfo info = InitFileInfo();
  // The count is 0 although one ExtendedFileInfo record follows; ReadHeader checks this entry's
  // type and version and leaves its count out of the sum.
  AddPayloadInfo(info, kExtendedFileInfoPayloadType, 0, 0);
  return info;
}

void WriteExtendedFileInfo(const UldaProtocolMessage::ExtendedFileInfo& extended, CodedStreamOutput& stream) {
  stream.WriteMessage(extended, kMaxExtendedFileInfoBytes);
}

void WriteContainerHeader(UldaProtocolMessage::FileInfo& info, const UldaProtocolMessage::ExtendedFileInfo& extended,
                          CodedStreamOutput& stream) {
  WriteFileHeader(info, stream);
  WriteExtendedFileInfo(extended, stream);
}

ContainerWriteResult WriteContainerFile(const std::string& target, UldaProtocolMessage::FileInfo info,
                                        const UldaProtocolMessage::ExtendedFileInfo& extended,
                                        const std::function<bool(CodedStreamOutput&)>& records) {
  // Both flags outlive the callback and tell failures apart: opened still false means ReplaceFile
  // never came to call it, source_failed means records gave up, and what remains is a write
  // failure.
  bool opened = false;
  bool source_failed = false;
  const bool written = ReplaceFile(
      target,
      [&](CodedStreamOutput& stream) {
        opened = true;
        WriteContainerHeader(info, extended, stream);
        if (stream.HadError()) return false;
        // An empty function is allowed and leaves a container without payload records.
        if (records && !records(stream)) {
          source_failed = true;
          return false;
        }
        return !stream.HadError();
      },
      true);
  if (written) return ContainerWriteResult::kWritten;
  if (!opened) return ContainerWriteResult::kNotCreated;
  return source_failed ? ContainerWriteResult::kSourceFailed : ContainerWriteResult::kWriteFailed;
}

// ---------------------------------------------------------------------------

bool ContainerReader::Refuse(ContainerError error) {
  error_ = error;
  return false;
}

bool ContainerReader::Open(const std::string& path, const std::vector<std::string>& accepted_kinds, int payload_count,
                           const std::string& product_name) {
  accepted_kinds_ = accepted_kinds;
  payload_count_ = payload_count;
  product_name_ = product_name;
  offset_ = 0;
  size_ = 0;
  if (!stream_.OpenFile(path, 0)) return Refuse(ContainerError::kNotOpened);
  // Nothing has been read yet, so what remains from offset 0 is the whole file.
  size_ = stream_.Remaining();
  return ReadHeader();
}

// Checks against the kinds, payload count and product name kept by Open, so it must come after
// Open. An earlier record error is gone once the header passes again.
bool ContainerReader::Rewind() {
  if (!stream_.Rewind()) return Refuse(ContainerError::kNotOpened);
  return ReadHeader();
}

bool ContainerReader::ReadHeader() {
  error_ = ContainerError::kNone;
  info_.Clear();
  extended_.Clear();
  try {
    if (!ReadFileHeader(&info_, stream_)) return Refuse(ContainerError::kHeader);
    // The extra entry is the ExtendedFileInfo: a payload_count_ of 1 needs two entries. Without
    // the test for a negative count, -1 would match an empty list and payload_info(0) below would
    // reach past its end.
    if (payload_count_ < 0 || info_.payload_info_size() != payload_count_ + 1) {
      return Refuse(ContainerError::kPayloadCount);
    }
    const auto& first = info_.payload_info(0);
    if (first.type() != kExtendedFileInfoPayloadType || first.version() != 0) {
      return Refuse(ContainerError::kFirstEntry);
    }
    if (!stream_.ReadMessage(&extended_, kMaxExtendedFileInfoBytes)) return Refuse(ContainerError::kExtendedInfo);
    if (extended_.product_name() != product_name_) return Refuse(ContainerError::kProduct);
    bool accepted = false;
    for (const auto& kind : accepted_kinds_) accepted = accepted || extended_.file_type() == kind;
    if (!accepted) return Refuse(ContainerError::kKind);
    // Every record takes at least its four bytes of length: a count the
    // rest of the file cannot hold is a damaged file, found before any
    // list is sized by it.
    std::int64_t records = 0;
    for (int i = 1; i < info_.payload_info_size(); ++i) {
      const std::int64_t n = info_.payload_info(i).num_items();
      if (n < 0) return Refuse(ContainerError::kItemCount);
      records += n;
    }
    // With 100 bytes left at most 25 records fit, so a sum of 26 is refused. A remainder of -1
    // means the end is unknown, and the test is left out.
    const std::int64_t left = stream_.Remaining();
    if (left >= 0 && records > left / 4) return Refuse(ContainerError::kItemCount);
  } catch (...) {
    return Refuse(ContainerError::kHeader);
  }
  return true;
}

// An entry outside the list counts as 0 items, the same as an empty payload.
std::int64_t ContainerReader::ItemCount(int entry) const {
  if (entry < 0 || entry >= info_.payload_info_size()) return 0;
  return info_.payload_info(entry).num_items();
}

// After a failure the stream may stand in the middle of a record, so error_ keeps later calls from
// reading on. A reader that was never opened is refused the same way, as error_ starts as
// kNotOpened.
bool ContainerReader::ReadRecord(std::string* bytes) {
  if (error_ != ContainerError::kNone) return false;
  try {
    if (stream_.ReadBytes(bytes)) return true;
  } catch (...) {
  }
  return Refuse(ContainerError::kRecord);
}

bool ContainerReader::SkipRecord() {
  if (error_ != ContainerError::kNone) return false;
  if (stream_.SkipRecord()) return true;
  return Refuse(ContainerError::kRecord);
}

// ---------------------------------------------------------------------------

std::string FormatCreationTime(std::uint64_t unix_seconds) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Times past what the C library can hold show as the latest it can.
  const std::time_t seconds =
      unix_seconds > static_cast<std::uint64_t>(INT32_MAX) * 1024 ? static_cast<std::time_t>(INT32_MAX) * 1024
                                                                   : static_cast<std::time_t>(unix_seconds);
  std::tm local {};
  if (::localtime_r(&seconds, &local) == nullptr) return std::string();
  // Hours 0 and 12 both show as 12, told apart by am and pm; hour 15 shows as 3.
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[64];
  std::snprintf(text, sizeof text, "%d %s %d %d:%02d:%02d%s", local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year + 1900, hour, local.tm_min, local.tm_sec, local.tm_hour < 12 ? "am" : "pm");
  return text;
}

}  // namespace Oskavel
