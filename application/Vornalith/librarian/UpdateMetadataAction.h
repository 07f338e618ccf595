#pragma once
// The edit of one metadata field of the inspector's entries. Its first
// perform finds the entries by UUID, reads them (their infos are what undo
// writes back) and works out what to write; redo writes that again.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/UUID.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "librarian/BrowserLogic.h"
#include "librarian/UndoRedoThreadAction.h"

namespace Oskavel {
namespace Vornalith {

class UpdateMetadataAction : public UndoRedoThreadAction {
 public:
  using Infos = std::vector<UldaProtocolMessage::ObjectInfo>;
  using RowIdSet = RemoteSoundLibrary::RowIdSet;
  // Told on the message thread of the rows a run wrote, to select them.
  using Written = std::function<void(const RowIdSet& row_ids)>;

  static constexpr const char* kErrorTitle = "Update Metadata Error";

  UpdateMetadataAction(const juce::String& name, Environment environment, std::shared_ptr<RemoteSoundLibrary> library,
                       std::function<bool(std::uint32_t)> checkpoint, std::vector<Poco::UUID> uuids,
                       MetadataEdit edit, std::string product_code, Written written);

  bool PerformOnThread() override;
  bool UndoOnThread() override;

  // What the runs found and wrote; for tests, after a run.
  const Infos& old_infos() const { return old_infos_; }
  const Infos& new_infos() const { return new_infos_; }

 protected:
  void RunEnded(bool forward, bool succeeded) override;

 private:
  // Reads the entries and works out both sets of infos; false (after Fail
  // where the user is to hear of it) when that cannot be done.
  bool Prepare();
  bool Write(const Infos& infos, const char* failure);

  std::shared_ptr<RemoteSoundLibrary> library_;
  std::function<bool(std::uint32_t)> checkpoint_;
  const std::vector<Poco::UUID> uuids_;
  const MetadataEdit edit_;
  const std::string product_code_;
  Written written_;
  bool prepared_ = false;
  Infos old_infos_;
  Infos new_infos_;
  RowIdSet updated_;  // worker; read by RunEnded after the run
};

}  // namespace Vornalith
}  // namespace Oskavel
