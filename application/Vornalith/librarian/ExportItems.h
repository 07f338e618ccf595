#pragma once
// The work of export on a worker thread: the layout of bundles and set-list
// files (performances, then the other items, then the set lists, with the
// performances the set lists use added once), single-item files, and the
// names of the files in a folder. Everything here waits for the instrument;
// nothing here touches a component. Failures are told through the outcome's
// box texts, which the caller shows on the message thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "librarian/LibrarianFileTypes.h"

namespace Oskavel {
class Client;
namespace Vornalith {

class JobContext;

// A box to show afterwards; none while the title is empty.
struct ExportMessage {
  juce::String title;
  juce::String message;
  bool IsEmpty() const { return title.isEmpty(); }
};

// What export reaches on the worker.
struct ExportEnvironment {
  std::shared_ptr<RemoteSoundLibrary> library;
  // Whether the instrument is still connected (checked before every chunk).
  std::function<bool()> connected;
  // The version and time every file of one export carries.
  ContainerInfoSource info;
  // Cancel and progress; may be null.
  const JobContext* job = nullptr;
};

// The instrument's version text for the files' headers (read on the worker).
std::optional<std::string> ReadProductVersion(Client& client);

// Row ids per call of a bulk export: all of them up to 100, else count / 100.
std::size_t ExportChunkSize(std::size_t count);

// The slots' performance UUIDs of a set list as the instrument exports it:
// false, with the box to show, when it cannot be exported ("Unable to read
// Set List") or is not a set list of 64 slots ("Unrecognized Set List data").
bool ReadSetListSlotUuids(RemoteSoundLibrary& library, std::int64_t row_id, std::vector<Poco::UUID>* slots,
                          ExportMessage* failure);

// Writes a "Bundle" or "SetList" file of the rows; the number of items
// written, or 0 (with the box in *failure, unless the cause was told
// already) when nothing was written: then a file that was at the path
// stays as it was.
int ExportItemsToFile(const ExportEnvironment& environment, const std::vector<std::int64_t>& row_ids,
                      const std::string& path, const std::string& file_type, ExportMessage* failure);

// Writes a "SingleItem" file of one exported item; the box in *failure when
// it cannot be written (the target then stays as it was).
bool WriteSingleItemExport(const ExportEnvironment& environment, const std::string& item, const std::string& target,
                           ExportMessage* failure);

// The file an item is exported to in a folder.
struct ExportName {
  std::string name;       // the legal file name, without extension
  std::string extension;  // by ExtensionForObjectType
  std::string FileName() const { return name + "." + extension; }
};
ExportName ExportNameOfItem(const std::string& type_name, const UldaProtocolMessage::ObjectInfo& info);

// The first of name_2, name_3 ... name_9998 (with the extension) in the
// folder that neither exists nor is in `taken`; nullopt when all are.
std::optional<std::string> MakeUniqueTarget(const std::string& folder, const ExportName& name,
                                            const std::set<std::string>& taken);
inline constexpr int kMaxUniqueNumber = 9998;

}  // namespace Vornalith
}  // namespace Oskavel
