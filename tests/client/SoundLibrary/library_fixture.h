/*
 * Lets a test drive the sound library through a client and look at both ends of the exchange. A
 * test calls Library(), the request goes to the emulator, and Logged, LastLogged and Count then
 * read what arrived there. Changes to the answers, such as AnswerResult or Delay, must be set
 * before the request they are meant for, and Reset drops them together with the log. Both are kept
 * in the emulator's hooks under kService and the method name. IdObject serves where a call needs
 * an object but only its id and reference count matter.
 */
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
#include "Oskavel/Object/Object.h"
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

// The result is a set, so duplicates collapse and the order of the arguments is lost: Rows({9, 5,
// 5}) holds 5 and 9.
inline RowIdSet Rows(std::initializer_list<std::int64_t> ids) {
  RowIdSet set;
  for (auto id : ids) set.AddValue(id);
  return set;
}

// Ranges are half open, the end not included. A set of 5, 6 and 9 is visited as 5 to 7 and 9 to
// 10, which gives 5, 6, 9.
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

// An object of the instrument known only by its id (what views and
// exports of set lists send), counted like the client's objects.
class IdObject : public Oskavel::Object {
 public:
  // A new object starts with no references, so it should be put into an ObjectRef straight away,
  // as Make does.
  explicit IdObject(Oskavel::ObjectId id) : id_(id) {}
  static Oskavel::ObjectRef Make(Oskavel::ObjectId id) { return Oskavel::ObjectRef(new IdObject(id)); }

  Oskavel::ObjectId GetID() override { return id_; }
  void AddRef() override { ++refs_; }
  // The last release deletes the object, so it must have been created with new and never live on
  // the stack.
  void Release() override {
    if (--refs_ == 0) delete this;
  }
  std::int32_t GetRefCount() override { return refs_; }

  // From here on the members are inert: getters return empty, null, zero or false values and
  // setters ignore what they are given. Code under test that needs a name, a value or children
  // from its object cannot use this class.
  bool IsValid() override { return true; }
  void SetName(const char*) override {}
  const char* GetName() override { return ""; }
  std::string GetFullPath() override { return ""; }
  std::string GetDisplayPathRelativeTo(Object*) override { return ""; }
  const std::int32_t* GetDatabaseTypes() override { return nullptr; }
  Poco::UUID GetUuid() override { return Poco::UUID(); }
  std::int64_t WriteToDatabase(std::int64_t, const Poco::UUID*) override { return 0; }
  bool CopyFromDatabase(std::int64_t, Oskavel::ValueChangeKind) override { return false; }
  std::int32_t GetNumChildren() override { return 0; }
  Object* GetChild(std::int32_t) override { return nullptr; }
  bool HasDynamicChildren() override { return false; }
  const char* GetChildStorageTypeName() override { return ""; }
  bool CanCreateType(const std::string&) override { return false; }
  std::int32_t CreateChild(std::int32_t, std::int32_t, Oskavel::ValueChangeKind) override { return -1; }
  bool DeleteChild(std::int32_t, std::int32_t, Oskavel::ValueChangeKind) override { return false; }
  void RearrangeChildren(const std::vector<std::int32_t>&, Oskavel::ValueChangeKind) override {}
  Oskavel::ParameterDescriptor* GetParameterDescriptor() override { return nullptr; }
  bool HasValue() override { return false; }
  Oskavel::VariantValue GetValue() override { return Oskavel::VariantValue(); }
  void SetValue(const Oskavel::VariantValue&, Oskavel::ValueChangeKind) override {}
  void SetValueByRelativeSteps(std::int32_t, bool, Oskavel::ValueChangeKind) override {}
  void SuggestValue(const Oskavel::VariantValue&) override {}
  bool IsValueEditable() override { return false; }
  bool ReadFromBufferUndoable(const std::string&) override { return false; }
  bool RecallDefaultSettingsUndoable() override { return false; }
  bool CollectModulationTargets(std::vector<Oskavel::ObjectRef>*) override { return false; }
  bool GetPatchWaveSequenceLaneStatus(Oskavel::PatchWaveSequenceLaneStatus*, bool) override { return false; }
  std::string ConvertValueToText(const Oskavel::VariantValue&) override { return ""; }
  Oskavel::UndoManagerBase* GetUndoManager() override { return nullptr; }
  void SetCachedValueAndNotify(const Oskavel::VariantValue&, Oskavel::ValueChangeKind) override {}
  bool IsStorable() override { return false; }
  void SetCachedValue(const Oskavel::VariantValue&) override {}
  Object* GetChildPointer(std::int32_t) override { return nullptr; }
  void RemoveChildEntries(std::int32_t, std::int32_t, Oskavel::ValueChangeKind) override {}

 private:
  const Oskavel::ObjectId id_;
  // Atomic because an asynchronous call can drop its reference on a worker thread while the test
  // reads the count.
  std::atomic<int> refs_{0};
};

class LibraryTest : public ClientTest {
 protected:
  // Derived fixtures can pass their own options; the default asks for 0 generated rows.
  explicit LibraryTest(emulator::EmulatorOptions options = LibraryEmulatorOptions()) : ClientTest(std::move(options)) {}

  std::shared_ptr<RemoteSoundLibrary> Library() { return client_->sound_library(); }

  // The requests of an rpc of the sound-library service, parsed.
  template <typename Request>
  std::vector<Request> Logged(const std::string& method) {
    std::vector<Request> out;
    for (const auto& logged : emulator_->hooks().Requests(kService, method)) {
      Request request;
      // A request that does not parse fails the test but is still appended, so the list keeps one
      // entry for each logged request.
      EXPECT_TRUE(request.ParseFromString(logged.request));
      out.push_back(request);
    }
    return out;
  }
  template <typename Request>
  Request LastLogged(const std::string& method) {
    auto all = Logged<Request>(method);
    // The function returns a value, so a fatal assertion cannot be used here. The missing request
    // is recorded as a failure and a default one is returned, because back() on an empty vector is
    // undefined.
    EXPECT_FALSE(all.empty()) << "no " << method << " request";
    return all.empty() ? Request() : all.back();
  }
  // Counts without parsing. Tests compare the number before and after a step to see whether it
  // sent a request.
  std::size_t Count(const std::string& method) { return emulator_->hooks().Requests(kService, method).size(); }

  void SetBehaviour(const std::string& method, const emulator::MethodBehaviour& behaviour) {
    emulator_->hooks().SetBehaviour(kService, method, behaviour);
  }
  // The handler runs and its answer carries `result` instead of its own.
  void AnswerResult(const std::string& method, pm::QueryResult result) {
    emulator::MethodBehaviour behaviour;
    // Only the result is set in the edit; the other fields of the answer stay as the handler
    // filled them, such as the file count of a failed export.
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
    // The response is serialized here, so the caller may change or drop it afterwards.
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    SetBehaviour(method, behaviour);
  }
  void Delay(const std::string& method, int delay_ms) {
    emulator::MethodBehaviour behaviour;
    behaviour.delay_ms = delay_ms;
    SetBehaviour(method, behaviour);
  }
  // After this, LastLogged and Count see only later requests. A test that wants to keep the log
  // calls ClearBehaviours on the hooks instead.
  void Reset() {
    emulator_->hooks().ClearBehaviours();
    emulator_->hooks().ClearLog();
  }

  // The instrument's object of the active set list, by its id, with the
  // first set list of the library made the active one.
  Oskavel::ObjectRef SetListObject() {
    const auto lists = RowsOfType(sdb::DATA_TYPE_SOUND_LIST);
    EXPECT_FALSE(lists.empty());
    // The failure above does not end the function, so front() has to be guarded against an empty
    // list.
    if (!lists.empty()) {
      EXPECT_EQ(emulator_->SelectSetListOnPanel(lists.front()), pm::RESULT_OK);
    }
    // Each call makes a new object with its own reference count, even for the same id. A test can
    // therefore expect the count to return to 1 once its own ObjectRef is the last one.
    return IdObject::Make(client_->GetID("|vornalith|Set List"));
  }

  // Row ids of a data type, ascending.
  std::vector<std::int64_t> RowsOfType(sdb::DataType type) {
    // Starts empty, and a failed query is recorded without stopping the test, so callers that
    // index into the result should check its size first.
    RowIdSet ids;
    EXPECT_TRUE(Library()->GetIdsMatchingDataTypes({type}, &ids));
    return Values(ids);
  }
};

}  // namespace librarytest
