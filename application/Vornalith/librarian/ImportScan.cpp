#include "librarian/ImportScan.h"

#include <algorithm>
#include <future>
#include <system_error>

#include <Poco/Path.h>

#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/JobQueue.h"

namespace Oskavel {
namespace Vornalith {

namespace {

juce::String Utf8(const std::string& text) { return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())); }

}  // namespace

ImportScan::ImportScan(std::vector<std::string> paths, std::shared_ptr<RemoteSoundLibrary> library)
    : paths_(std::move(paths)), weak_library_(library), plan_(std::make_shared<ImportPlan>()) {
  plan_->num_files = paths_.size();
}

ImportScan::~ImportScan() = default;

const ImportEntry& ImportScan::QuestionEntry() const { return plan_->entries[chunk_[cursor_]]; }

void ImportScan::Answer(OverwriteChoice choice, bool apply_to_all) {
  answered_ = true;
  answer_ = choice;
  apply_to_all_ = apply_to_all;
  if (apply_to_all) apply_choice_ = choice;
}

ImportScan::Step ImportScan::Fail(const juce::String& title, const juce::String& message) {
  failure_ = {title, message};
  reader_.reset();
  return Step::kFailed;
}

ImportScan::Step ImportScan::FailToRead() {
  return Fail("Import Error", "Unable to read file '" + Utf8(display_name_) + "'");
}

bool ImportScan::Decide(OverwriteChoice choice) {
  ImportEntry& entry = plan_->entries[chunk_[cursor_]];
  if (choice == OverwriteChoice::kMakeUnique) {
    entry.make_unique = true;
    return true;
  }
  entry.overwrite = true;
  // What the overwrite replaces must be kept for undo: a record that cannot
  // be exported ends the import here. The perform keeps its own copy, taken
  // just before it replaces the record, so that undo puts back a change
  // made meanwhile too.
  std::string existing;
  if (!library_->ExportToBuffer(dry_run_[cursor_].rowId, &existing)) {
    failure_ = {"Export Error", "Unable to export selected row"};
    return false;
  }
  return true;
}

bool ImportScan::OpenNextFile() {
  const std::string& path = paths_[next_file_++];
  try {
    display_name_ = Poco::Path(path).getFileName();
  } catch (...) {
    display_name_ = path;
  }
  // The "Apply to All" of the file before is forgotten.
  apply_to_all_ = false;
  reader_ = std::make_unique<ContainerReader>();
  if (!reader_->Open(path, {ContainerKinds::kSingleItem, ContainerKinds::kBundle, ContainerKinds::kSetList}, 1,
                     Vornal8::kProductName)) {
    return false;
  }
  left_in_file_ = reader_->ItemCount(1);
  chunk_size_ = std::max<std::size_t>(1, ExportChunkSize(static_cast<std::size_t>(left_in_file_)));
  return true;
}

// Reads the next chunk of the file into the plan and asks the instrument
// what its items would do.
bool ImportScan::ReadChunk(std::vector<std::size_t>* chunk, std::vector<std::string>* buffers) {
  chunk->clear();
  buffers->clear();
  std::size_t bytes = 0;
  while (left_in_file_ > 0 && buffers->size() < chunk_size_ && bytes < kMaxImportChunkBytes) {
    std::string item;
    if (!reader_->ReadRecord(&item)) return false;
    --left_in_file_;
    ImportEntry entry;
    UldaProtocolMessage::ObjectInfo info;
    if (!ReadObjectInfoOfBuffer(item, &info, &entry.type_name)) return false;
    entry.name = info.name();
    UuidFromBytes(info.uuid(), &entry.uuid);
    entry.write_protected = info.write_protected();
    entry.file = next_file_ - 1;
    if (!plan_->store.Append(item, &entry.item)) return false;
    chunk->push_back(plan_->entries.size());
    plan_->entries.push_back(std::move(entry));
    bytes += item.size();
    buffers->push_back(std::move(item));
  }
  return true;
}

// The counts of a dry run say how many items would be added and how many
// would replace a different version of a record there; the rest need no
// update. One item alone is judged by its counts. Of a chunk, the items
// that would replace are those the answer marks updated (as many as the
// count says); when the counts leave open which of the others are new and
// which are there already, each item of the chunk is asked about alone.
std::optional<ImportScan::Step> ImportScan::Judge(const JobContext& job, const std::vector<std::string>& buffers,
                                                  SoundLibraryBase::ImportResult result) {
  auto by_counts = [](const SoundLibraryBase::ImportResult& one) {
    if (one.numRecordsImported == 0 && one.numRecordsUpdated == 0) return Verdict::kUnchanged;
    return one.numRecordsUpdated == 1 ? Verdict::kUpdated : Verdict::kNew;
  };
  const std::size_t count = buffers.size();
  verdicts_.assign(count, Verdict::kNew);
  dry_run_ = std::move(result.importedRecords);
  if (count == 1) {
    verdicts_[0] = by_counts(result);
    return std::nullopt;
  }
  const auto marked = static_cast<std::int64_t>(std::count_if(
      dry_run_.begin(), dry_run_.end(), [](const SoundLibraryBase::ImportedRecordInfo& r) { return r.isUpdated; }));
  const std::int64_t imported = result.numRecordsImported;
  const std::int64_t others = static_cast<std::int64_t>(count) - marked;
  if (marked == result.numRecordsUpdated && (imported == 0 || imported == others)) {
    for (std::size_t k = 0; k < count; ++k) {
      verdicts_[k] = dry_run_[k].isUpdated ? Verdict::kUpdated : imported == 0 ? Verdict::kUnchanged : Verdict::kNew;
    }
    return std::nullopt;
  }
  SoundLibraryBase::ImportOptions options;
  options.dryRun = true;
  for (std::size_t k = 0; k < count; ++k) {
    if (job.IsCancelled()) return Step::kCancelled;
    SoundLibraryBase::ImportResult one;
    if (!library_->ImportFromBuffers({buffers[k]}, options, &one) || one.importedRecords.size() != 1) {
      return Fail("Import Error", "Import failed");
    }
    verdicts_[k] = by_counts(one);
    dry_run_[k] = std::move(one.importedRecords.front());
  }
  return std::nullopt;
}

ImportScan::Step ImportScan::Run(const JobContext& job) {
  library_ = weak_library_.lock();
  const Step step = library_ != nullptr ? Scan(job) : Step::kCancelled;
  library_.reset();
  return step;
}

ImportScan::Step ImportScan::Scan(const JobContext& job) {
  if (answered_) {
    answered_ = false;
    asking_ = false;
    if (!Decide(answer_)) return Step::kFailed;
    ++cursor_;
  }
  for (;;) {
    if (job.IsCancelled()) return Step::kCancelled;
    while (cursor_ < chunk_.size()) {
      ImportEntry& entry = plan_->entries[chunk_[cursor_]];
      if (verdicts_[cursor_] == Verdict::kUpdated) {
        // Another version of a record that is there: the user decides.
        changes_ = true;
        if (!apply_to_all_) {
          asking_ = true;
          return Step::kQuestion;
        }
        if (!Decide(apply_choice_)) return Step::kFailed;
      } else if (verdicts_[cursor_] == Verdict::kUnchanged) {
        entry.no_update_required = true;
      } else {
        changes_ = true;
      }
      ++cursor_;
    }
    if (reader_ != nullptr && (ahead_ready_ || left_in_file_ > 0)) {
      std::vector<std::string> buffers;
      if (ahead_ready_) {
        ahead_ready_ = false;
        if (!ahead_read_) return FailToRead();
        chunk_ = std::move(ahead_chunk_);
        buffers = std::move(ahead_buffers_);
      } else if (!ReadChunk(&chunk_, &buffers)) {
        return FailToRead();
      }
      dry_run_.clear();
      cursor_ = 0;
      if (reader_->Size() > 0) job.SetProgress(static_cast<double>(reader_->Position()) / reader_->Size());
      // The next chunk is read from the file while the instrument answers
      // this one. Until it is joined, this thread leaves the reader and the
      // plan alone; a read failure shows only once the chunk is reached.
      std::future<bool> reading;
      if (left_in_file_ > 0) {
        try {
          reading = std::async(std::launch::async, [this] { return ReadChunk(&ahead_chunk_, &ahead_buffers_); });
        } catch (const std::system_error&) {
          ahead_read_ = ReadChunk(&ahead_chunk_, &ahead_buffers_);
          ahead_ready_ = true;
        }
      }
      SoundLibraryBase::ImportOptions options;
      options.dryRun = true;
      SoundLibraryBase::ImportResult result;
      const bool answered = library_->ImportFromBuffers(buffers, options, &result) &&
                            result.importedRecords.size() == buffers.size();
      if (reading.valid()) {
        ahead_read_ = reading.get();
        ahead_ready_ = true;
      }
      if (!answered) return Fail("Import Error", "Import failed");
      if (const std::optional<Step> stop = Judge(job, buffers, std::move(result))) return *stop;
      continue;
    }
    reader_.reset();
    if (next_file_ >= paths_.size()) return Step::kDone;
    if (!OpenNextFile()) return FailToRead();
  }
}

}  // namespace Vornalith
}  // namespace Oskavel
