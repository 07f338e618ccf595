/*
 * Connects the engines, adds the instrument's objects to the tree and only then loads the stored
 * state into them.
 */
#include "emulator/ObjectTree/ObjectEngines.h"

namespace emulator {

ObjectEngines::ObjectEngines(const std::filesystem::path& data_folder, const InstrumentOptions& options)
    : tree(descriptors), data(data_folder), files(data, tree), objects(tree, descriptors, undo, &data) {
  BuildInstrumentObjects(tree, descriptors, undo, options);
  stored_state_intact_ = files.LoadState();
}

}  // namespace emulator
