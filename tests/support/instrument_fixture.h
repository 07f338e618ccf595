/*
 * Builds a full set of object engines over a data folder and drives them by direct calls with
 * request and response messages. ObjectEngines wires the set and loads the stored state;
 * EnginesTest owns one on its temporary folder and can replace it with Reopen to see what the
 * folder kept. Set, Buffer and Load take a path, turn it into an id with Id and send the request
 * under that id.
 */
#pragma once
// The instrument's object engines on a temporary data folder, and short
// forms of the requests the tests send.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "emulator/Base/DataFolder.h"
#include "emulator/FileSystem/FileSystemEngine.h"
#include "emulator/Instrument/InstrumentObjects.h"
#include "emulator/ObjectTree/ObjectServiceEngine.h"
#include "emulator/ObjectTree/ObjectTree.h"
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"
#include "emulator/Undo/UndoEngine.h"
#include "support/temp_folder.h"

namespace emulator_test {

namespace fs = std::filesystem;
using emulator::Notifications;
using emulator::ObjectId;
using emulator::Value;
namespace pb = UldaProtocolMessage;

inline Value Int(std::int32_t v) {
  Value value;
  value.set_int_value(v);
  return value;
}
inline Value Int64(std::int64_t v) {
  Value value;
  value.set_int_64_value(v);
  return value;
}
inline Value Float(float v) {
  Value value;
  value.set_float_value(v);
  return value;
}
inline Value Text(const std::string& v) {
  Value value;
  value.set_string_value(v);
  return value;
}

// The object engines connected as emulator::Instrument connects them, with
// the sound library's answers (row names, set lists) left to the test.
class ObjectEngines {
 public:
  explicit ObjectEngines(const fs::path& data_folder, const emulator::InstrumentOptions& options = {})
      : tree(descriptors), data(data_folder), files(data, tree), objects(tree, descriptors, undo, &data) {
    // Building comes first, so LoadState runs when the instrument's objects have been set up in
    // the tree.
    emulator::BuildInstrumentObjects(tree, descriptors, undo, options);
    files.LoadState();
  }
  ObjectEngines(const ObjectEngines&) = delete;
  ObjectEngines& operator=(const ObjectEngines&) = delete;

  bool stored_state_intact() const { return files.stored_state_intact(); }

  // The order of these members matters: they are constructed from top to bottom whatever the
  // initializer list says, so each exists before a later one receives it, and they are destroyed
  // in reverse.
  emulator::ParameterDescriptorEngine descriptors;
  emulator::UndoEngine undo;
  emulator::ObjectTree tree;
  emulator::DataFolder data;
  emulator::FileSystemEngine files;
  emulator::ObjectServiceEngine objects;
};

class EnginesTest : public ::testing::Test {
 protected:
  explicit EnginesTest(emulator::InstrumentOptions options = {})
      : engines_(std::make_unique<ObjectEngines>(fs::path(folder_.Path()) / "data", options)) {}

  ObjectEngines& e() { return *engines_; }
  // The options of the earlier set are not remembered: without an argument the new set gets the
  // defaults.
  void Reopen(emulator::InstrumentOptions options = {}) {
    // Ends the old set before the new one is made, so that two never share the data folder.
    engines_.reset();
    engines_ = std::make_unique<ObjectEngines>(fs::path(folder_.Path()) / "data", options);
  }

  // Gives 0 when the lookup does not succeed; Set, Buffer and Load send that 0 on without checking
  // it.
  ObjectId Id(const std::string& path) {
    pb::GetIDRequest request;
    request.set_object_path(path);
    pb::GetIDResponse response;
    e().objects.GetID(request, &response);
    return response.result() == pb::RESULT_OK ? response.object_id() : 0;
  }

  pb::GetDigestResponse DigestOf(const std::string& path) {
    pb::GetDigestRequest request;
    request.mutable_object_path()->set_path(path);
    pb::GetDigestResponse response;
    e().objects.GetDigest(request, &response);
    return response;
  }

  pb::GetDigestResponse DigestOf(ObjectId id) {
    pb::GetDigestRequest request;
    request.mutable_object_path()->set_id(id);
    pb::GetDigestResponse response;
    e().objects.GetDigest(request, &response);
    return response;
  }

  // Drops the result code, so a test that must tell a failed lookup from an unset value needs
  // DigestOf.
  Value ValueOf(const std::string& path) { return DigestOf(path).value(); }

  // The result code is reported only through `result`, which may be null; the notifications are
  // returned either way.
  Notifications Set(const std::string& path, const Value& value,
                    pb::ObjectChangeType change = pb::OBJECT_CHANGED_INTERNALLY,
                    pb::QueryResult* result = nullptr) {
    pb::SetValueRequest request;
    request.mutable_object_path()->set_id(Id(path));
    *request.mutable_value() = value;
    request.set_change_type(change);
    pb::SetValueResponse response;
    Notifications n = e().objects.SetValue(request, &response);
    if (result) *result = response.result();
    return n;
  }

  std::string Buffer(const std::string& path) {
    pb::WriteToBufferRequest request;
    request.mutable_object_path()->set_id(Id(path));
    pb::WriteToBufferResponse response;
    e().objects.WriteToBuffer(request, &response);
    // A failure is recorded but the test goes on, with whatever buffer the response holds.
    EXPECT_EQ(response.result(), pb::RESULT_OK);
    return response.buffer();
  }

  // Unlike the result pointer of Set, `n` is written unconditionally and must not be null.
  pb::QueryResult Load(const std::string& path, const std::string& buffer, Notifications* n, bool undoable = false) {
    pb::ReadFromBufferRequest request;
    request.mutable_object_path()->set_id(Id(path));
    request.set_buffer(buffer);
    request.set_should_be_undoable(undoable);
    pb::ReadFromBufferResponse response;
    *n = e().objects.ReadFromBuffer(request, &response);
    return response.result();
  }

  // Declared before the engines, so the folder exists when their path is formed and outlives them.
  TempFolder folder_;
  std::unique_ptr<ObjectEngines> engines_;
};

}  // namespace emulator_test
