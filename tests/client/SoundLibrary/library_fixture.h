#pragma once
// A connected client with its sound library, the emulator's request log
// read back as messages, and the hooks that change the emulator's answers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "client/Client/client_fixture.h"

namespace librarytest {

using namespace clienttest;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using Oskavel::RemoteSoundLibrary;
using RowIdSet = Oskavel::SparseSet<std::int64_t>;

inline constexpr char kService[] = "SoundLibraryService";
// The collection of the generated rows.
inline constexpr char kGeneratedCollection[] = "Generated Library";

inline RowIdSet Rows(std::initializer_list<std::int64_t> ids) {
  RowIdSet set;
  for (auto id : ids) set.AddValue(id);
  return set;
}

inline std::vector<std::int64_t> Values(const RowIdSet& set) {
  std::vector<std::int64_t> out;
  set.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    for (auto v = begin; v < end; ++v) out.push_back(v);
  });
  return out;
}

inline emulator::EmulatorOptions LibraryEmulatorOptions(std::int64_t generated_rows = 0) {
  auto options = testsupport::TestEmulatorOptions();
  options.generated_rows = generated_rows;
  return options;
}

class LibraryTest : public ClientTest {
 protected:
  explicit LibraryTest(emulator::EmulatorOptions options = LibraryEmulatorOptions()) : ClientTest(std::move(options)) {}

  std::shared_ptr<RemoteSoundLibrary> Library() { return client_->sound_library(); }

  // The requests of an rpc of the sound-library service, parsed.
  template <typename Request>
  std::vector<Request> Logged(const std::string& method) {
    std::vector<Request> out;
    for (const auto& logged : emulator_->hooks().Requests(kService, method)) {
      Request request;
      EXPECT_TRUE(request.ParseFromString(logged.request));
      out.push_back(request);
    }
    return out;
  }
  template <typename Request>
  Request LastLogged(const std::string& method) {
    auto all = Logged<Request>(method);
    EXPECT_FALSE(all.empty()) << "no " << method << " request";
    return all.empty() ? Request() : all.back();
  }
  std::size_t Count(const std::string& method) { return emulator_->hooks().Requests(kService, method).size(); }

  void SetBehaviour(const std::string& method, const emulator::MethodBehaviour& behaviour) {
    emulator_->hooks().SetBehaviour(kService, method, behaviour);
  }
  // The handler runs and its answer carries `result` instead of its own.
  void AnswerResult(const std::string& method, pm::QueryResult result) {
    emulator::MethodBehaviour behaviour;
    behaviour.edit.result = result;
    SetBehaviour(method, behaviour);
  }
  // The handler runs and the list `field` of its answer changes length.
  void AnswerCount(const std::string& method, const std::string& field, int change) {
    emulator::MethodBehaviour behaviour;
    behaviour.edit.repeated_field = field;
    behaviour.edit.count_change = change;
    SetBehaviour(method, behaviour);
  }
  // Exactly this response, whatever the request.
  void AnswerWith(const std::string& method, const google::protobuf::Message& response) {
    emulator::MethodBehaviour behaviour;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    SetBehaviour(method, behaviour);
  }
  void Delay(const std::string& method, int delay_ms) {
    emulator::MethodBehaviour behaviour;
    behaviour.delay_ms = delay_ms;
    SetBehaviour(method, behaviour);
  }
  void Reset() {
    emulator_->hooks().ClearBehaviours();
    emulator_->hooks().ClearLog();
  }

  // Row ids of a data type, ascending.
  std::vector<std::int64_t> RowsOfType(sdb::DataType type) {
    RowIdSet ids;
    EXPECT_TRUE(Library()->GetIdsMatchingDataTypes({type}, &ids));
    return Values(ids);
  }
};

}  // namespace librarytest
