#pragma once
// A client with an open session on the emulator, for tests of remote
// objects, their descriptors and the object directory: what objects tell
// their listeners, the requests the emulator received, and answers made up
// for one method.
#include <mutex>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "Oskavel/Object/Object.h"
#include "client/Client/client_fixture.h"
#include "support/variant_value_printer.h"

namespace clienttest {

// Notes what an object tells its listeners, one line per call.
class ObjectRecorder : public Oskavel::Object::Listener {
 public:
  void ObjectDeleted(Oskavel::Object*) override { Note("deleted"); }
  void ObjectEnablementChanged(Oskavel::Object*) override { Note("enablement"); }
  void ObjectRenamed(Oskavel::Object* object) override { Note(std::string("renamed ") + object->GetName()); }
  void ObjectValueAboutToChange(Oskavel::Object*) override { Note("value about to change"); }
  void ObjectValueChanged(Oskavel::Object* object) override { Note("value changed " + object->GetValue().ToText()); }
  void ObjectValueDescriptorReassigned(Oskavel::Object*) override { Note("descriptor reassigned"); }
  void ObjectInfoChanged(Oskavel::Object*) override { Note("info"); }
  void ObjectDatabaseIdChanged(Oskavel::Object*) override { Note("database id"); }
  void ObjectChildChanged(Oskavel::Object*, std::int32_t index, Oskavel::Object* child) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_child_ = child;
    }
    Note("child changed " + std::to_string(index) + " " + std::to_string(child ? child->GetID() : 0));
  }
  void ObjectChildrenAdded(Oskavel::Object*, std::int32_t start, std::int32_t count) override {
    Note("added " + std::to_string(start) + "+" + std::to_string(count));
  }
  void ObjectChildrenRemoved(Oskavel::Object*, std::int32_t start, std::int32_t count) override {
    Note("removed " + std::to_string(start) + "+" + std::to_string(count));
  }
  void ObjectChildrenRearranged(Oskavel::Object*, const std::vector<std::int32_t>* order) override {
    std::string text = "rearranged";
    for (auto i : *order) text += " " + std::to_string(i);
    Note(text);
  }

  // The child that the last child-changed call named.
  Oskavel::Object* last_child() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_child_;
  }

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(log_);
    return taken;
  }

 private:
  void Note(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(line);
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
  Oskavel::Object* last_child_ = nullptr;
};

class RemoteObjectTest : public ClientTest {
 protected:
  using ClientTest::ClientTest;

  // Every notification the emulator published so far has reached its
  // listeners (the emulator publishes before it replies).
  void Sync() { ASSERT_TRUE(client_->Checkpoint(3000)) << "no checkpoint"; }

  Oskavel::ObjectRef Get(const std::string& path) {
    Oskavel::ObjectRef object = client_->GetObjectByPath(path);
    EXPECT_TRUE(object) << path;
    return object;
  }

  // The requests of one method the emulator received, parsed.
  template <class Request>
  std::vector<Request> Sent(const std::string& service, const std::string& method) {
    std::vector<Request> parsed;
    for (const auto& logged : emulator_->hooks().Requests(service, method)) {
      parsed.emplace_back();
      parsed.back().ParseFromString(logged.request);
    }
    return parsed;
  }
  void ClearLog() { emulator_->hooks().ClearLog(); }

  // The emulator answers the method with this response, doing nothing else.
  void Answer(const std::string& service, const std::string& method, const google::protobuf::Message& response) {
    emulator::MethodBehaviour behaviour;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    emulator_->hooks().SetBehaviour(service, method, behaviour);
  }
  // The emulator answers the method with an error.
  void Fail(const std::string& service, const std::string& method) {
    emulator::MethodBehaviour behaviour;
    behaviour.fail_code = 7;
    behaviour.fail_text = "refused for the test";
    emulator_->hooks().SetBehaviour(service, method, behaviour);
  }
  // The emulator answers the method as usual, `delay_ms` later.
  void Delay(const std::string& service, const std::string& method, int delay_ms) {
    emulator::MethodBehaviour behaviour;
    behaviour.delay_ms = delay_ms;
    emulator_->hooks().SetBehaviour(service, method, behaviour);
  }
  void Restore() { emulator_->hooks().ClearBehaviours(); }

  std::int64_t IdOf(const std::string& path) { return emulator_->instrument().tree().FindByPath(path); }
};

}  // namespace clienttest
