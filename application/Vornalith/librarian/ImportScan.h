#pragma once
// The checks and the dry run of an import, before anything is imported: the
// chosen files are read a record at a time into the plan, the instrument is
// asked in chunks what each item would do, and an item that would replace a
// different version of a record there needs the user's answer. Run does the
// worker's part until such a question, the end or a failure; the message
// thread asks and gives the answer, and Run goes on from there.
//
// Threads: Run on a worker; the rest on the message thread between runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/LibrarianContainer.h"
#include "librarian/AskOverwrite.h"
#include "librarian/ExportItems.h"
#include "librarian/ImportPlan.h"

namespace Oskavel {
namespace Vornalith {

class JobContext;

// The bytes of one dry-run or import call at most, besides its count.
inline constexpr std::size_t kMaxImportChunkBytes = 16u << 20;

class ImportScan {
 public:
  enum class Step { kDone, kQuestion, kFailed, kCancelled };

  ImportScan(std::vector<std::string> paths, std::shared_ptr<RemoteSoundLibrary> library);
  ~ImportScan();

  Step Run(const JobContext& job);

  // After kQuestion: the item asked about.
  const ImportEntry& QuestionEntry() const;
  // Whether "Apply to All" holds for the rest of the file being read.
  bool apply_to_all() const { return apply_to_all_; }
  // The user's answer (not Cancel); the next Run applies it first.
  void Answer(OverwriteChoice choice, bool apply_to_all);

  // After kFailed: the box.
  const ExportMessage& failure() const { return failure_; }
  // After kDone: whether any item changes the instrument.
  bool changes() const { return changes_; }
  std::shared_ptr<ImportPlan> plan() const { return plan_; }

 private:
  Step Scan(const JobContext& job);
  Step Fail(const juce::String& title, const juce::String& message);
  Step FailToRead();
  // Applies the decision for the entry at the cursor; false (with the box) when
  // the record it overwrites cannot be kept.
  bool Decide(OverwriteChoice choice);
  bool OpenNextFile();
  // Judges each item of the chunk by the dry run's answer (see Verdict);
  // nothing when it could, else the step to end with.
  std::optional<Step> Judge(const JobContext& job, const std::vector<std::string>& buffers,
                            SoundLibraryBase::ImportResult result);
  // Reads the next chunk of the open file into the plan: its entries' places
  // in the plan and its items' bytes.
  bool ReadChunk(std::vector<std::size_t>* chunk, std::vector<std::string>* buffers);

  const std::vector<std::string> paths_;
  // Locked only while Run runs (see ImportAction).
  std::weak_ptr<RemoteSoundLibrary> weak_library_;
  std::shared_ptr<RemoteSoundLibrary> library_;
  std::shared_ptr<ImportPlan> plan_;
  std::size_t next_file_ = 0;
  std::unique_ptr<ContainerReader> reader_;
  std::string display_name_;
  std::int64_t left_in_file_ = 0;
  std::size_t chunk_size_ = 1;
  // What an item would do, by the dry run's counts.
  enum class Verdict { kNew, kUnchanged, kUpdated };
  // The chunk being decided: its entries and what the dry run said of each.
  std::vector<std::size_t> chunk_;
  std::vector<SoundLibraryBase::ImportedRecordInfo> dry_run_;
  std::vector<Verdict> verdicts_;
  std::size_t cursor_ = 0;
  // The chunk after it, read from the file while the instrument answered
  // the dry run (only ever inside Run, joined before Run goes on).
  bool ahead_ready_ = false;
  bool ahead_read_ = false;
  std::vector<std::size_t> ahead_chunk_;
  std::vector<std::string> ahead_buffers_;
  bool asking_ = false;
  bool answered_ = false;
  OverwriteChoice answer_ = OverwriteChoice::kCancel;
  bool apply_to_all_ = false;
  OverwriteChoice apply_choice_ = OverwriteChoice::kCancel;
  bool changes_ = false;
  ExportMessage failure_;
};

}  // namespace Vornalith
}  // namespace Oskavel
