#pragma once
// Everything behind the instrument's object, parameter-descriptor,
// file-system and undo services, built and connected: the descriptors, the
// undo managers, the object tree with the instrument's objects, the data
// folder, and the engines that answer the four services. Opening it takes
// the stored global settings and the calibration data from the data folder.
//
// Every rpc handler has the form
//   Notifications Rpc(const Request&, Response*);
// and gives the notifications to publish, in order, before the reply. When
// requests are dispatched on several threads, publishing the notifications
// of one request and replying belong together under the caller's own
// serialisation if notifications must reach subscribers in state order.
#include <filesystem>

#include "emulator/FileSystem/DataFolder.h"
#include "emulator/FileSystem/FileSystemEngine.h"
#include "emulator/ObjectTree/InstrumentObjects.h"
#include "emulator/ObjectTree/ObjectServiceEngine.h"
#include "emulator/ObjectTree/ObjectTree.h"
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"
#include "emulator/Undo/UndoEngine.h"

namespace emulator {

class ObjectEngines {
 public:
  explicit ObjectEngines(const std::filesystem::path& data_folder, const InstrumentOptions& options = {});
  ObjectEngines(const ObjectEngines&) = delete;
  ObjectEngines& operator=(const ObjectEngines&) = delete;

  // False when a stored file was damaged at opening (it was moved aside).
  bool stored_state_intact() const { return stored_state_intact_; }

  ParameterDescriptorEngine descriptors;  // ParameterDescriptorService
  UndoEngine undo;                        // UndoService
  ObjectTree tree;
  DataFolder data;
  FileSystemEngine files;       // FileSystemService
  ObjectServiceEngine objects;  // ObjectService

 private:
  bool stored_state_intact_ = true;
};

}  // namespace emulator
