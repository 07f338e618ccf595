// The object model: listeners and notifications with their parent hooks,
// names and paths, removing children, value texts with units, the
// descriptor forwarders and the reference counting.
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Object/Object.h"
#include "Oskavel/Parameter/BasicParameterDescriptor.h"
#include "support/variant_value_printer.h"

namespace {

using namespace Oskavel;

// A tree node with the least behaviour the base class needs; it records the
// hooks the base class calls on it.
class FakeObject : public Object {
 public:
  // Without a log the hooks still run but leave no record.
  explicit FakeObject(std::string name, std::vector<std::string>* log = nullptr)
      : name_(std::move(name)), log_(log) {}

  // The child shares the parent's log, so the calls of a whole tree appear in one sequence. The
  // parent owns the child; the returned pointer is good until that child is removed or the parent
  // is destroyed.
  FakeObject* AddChild(const std::string& name) {
    children_.push_back(std::make_unique<FakeObject>(name, log_));
    children_.back()->SetParent(this);
    return children_.back().get();
  }

  bool IsValid() override { return true; }
  void SetName(const char* name) override { name_ = name; }
  const char* GetName() override { return name_.c_str(); }
  std::string GetFullPath() override { return name_; }
  std::string GetDisplayPathRelativeTo(Object*) override { return name_; }
  const std::int32_t* GetDatabaseTypes() override { return nullptr; }
  Poco::UUID GetUuid() override { return uuid; }
  std::int64_t GetDatabaseRowId() override { return row_id; }
  Poco::UUID GetCopiedFromDatabaseUuid() override { return copied_from; }
  std::int64_t WriteToDatabase(std::int64_t, const Poco::UUID*) override { return 0; }
  bool CopyFromDatabase(std::int64_t, ValueChangeKind) override { return false; }
  std::int32_t GetNumChildren() override { return static_cast<std::int32_t>(children_.size()); }
  // An index outside the list gives null instead of reading past the vector.
  Object* GetChild(std::int32_t index) override {
    return index >= 0 && index < GetNumChildren() ? children_[static_cast<std::size_t>(index)].get() : nullptr;
  }
  bool HasDynamicChildren() override { return true; }
  const char* GetChildStorageTypeName() override { return ""; }
  bool CanCreateType(const std::string&) override { return false; }
  std::int32_t CreateChild(std::int32_t, std::int32_t, ValueChangeKind) override { return -1; }
  bool DeleteChild(std::int32_t, std::int32_t, ValueChangeKind) override { return false; }
  void RearrangeChildren(const std::vector<std::int32_t>&, ValueChangeKind) override {}
  // The references are only counted. Reaching 0 deletes nothing, which is what allows these
  // objects to live on the stack or in a unique_ptr.
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  std::int32_t GetRefCount() override { return refs; }
  ParameterDescriptor* GetParameterDescriptor() override { return descriptor; }
  bool HasValue() override { return true; }
  VariantValue GetValue() override { return value; }
  // Remembers the kind as well, so a test can see with which one the base class forwarded a value.
  void SetValue(const VariantValue& v, ValueChangeKind kind) override {
    value = v;
    last_kind = kind;
  }
  void SetValueByRelativeSteps(std::int32_t, bool, ValueChangeKind) override {}
  void SuggestValue(const VariantValue&) override {}
  bool IsValueEditable() override { return true; }
  bool ReadFromBufferUndoable(const std::string&) override { return false; }
  bool RecallDefaultSettingsUndoable() override { return false; }
  bool CollectModulationTargets(std::vector<ObjectRef>*) override { return false; }
  bool GetPatchWaveSequenceLaneStatus(PatchWaveSequenceLaneStatus*, bool) override { return false; }
  // The descriptor decides the text when there is one; otherwise the value's own text is used, so
  // a null descriptor is allowed.
  std::string ConvertValueToText(const VariantValue& v) override {
    ParameterDescriptor* d = GetParameterDescriptor();
    return d ? d->ConvertValueToText(v) : v.ToText();
  }
  UndoManagerBase* GetUndoManager() override { return nullptr; }
  void SetCachedValueAndNotify(const VariantValue&, ValueChangeKind) override {}
  bool IsStorable() override { return storable; }

  // This and the next three hooks write entries that begin with "hook". With the listeners writing
  // into the same log, the order between hooks and listeners can be compared.
  void ChildValueAboutToChange(Object* child, const VariantValue&) override {
    Log(std::string("hook about to change ") + child->GetName());
  }
  void ChildValueChanged(Object* child, ValueChangeKind kind) override {
    Log(std::string("hook changed ") + child->GetName() + " " + std::to_string(kind));
  }
  void ChildrenAboutToBeRemoved(std::int32_t start, std::int32_t count) override {
    Log("hook about to remove " + std::to_string(start) + "+" + std::to_string(count));
  }
  void ChildrenRemoved(std::int32_t start, std::int32_t count) override {
    Log("hook removed " + std::to_string(start) + "+" + std::to_string(count));
  }
  void SetCachedValue(const VariantValue& v) override { value = v; }
  Object* GetChildPointer(std::int32_t index) override { return GetChild(index); }
  // Erasing destroys the children, so pointers to them end here. The count is cut to what is left,
  // but start is used as it comes and has to lie within the list.
  void RemoveChildEntries(std::int32_t start, std::int32_t count, ValueChangeKind) override {
    Log("entries removed");
    const auto first = children_.begin() + start;
    children_.erase(first, first + std::min<std::int32_t>(count, GetNumChildren() - start));
  }

  VariantValue value;
  // -1 means that SetValue has not been called yet.
  ValueChangeKind last_kind = -1;
  ParameterDescriptor* descriptor = nullptr;
  Poco::UUID uuid;
  Poco::UUID copied_from;
  std::int64_t row_id = 0;
  bool storable = false;
  int refs = 0;

 private:
  void Log(const std::string& entry) {
    if (log_) log_->push_back(entry);
  }

  std::string name_;
  std::vector<std::string>* log_;
  std::vector<std::unique_ptr<FakeObject>> children_;
};

// Writes every call it receives into a log, and runs an optional action.
class LoggingListener : public Object::Listener {
 public:
  LoggingListener(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  // The object is not touched here, because this call can also come from the base class
  // destructor, when the name and children of the FakeObject are already gone.
  void ObjectDeleted(Object*) override { Log("deleted"); }
  void ObjectRenamed(Object* o) override { Log(std::string("renamed ") + o->GetName()); }
  void ObjectValueAboutToChange(Object*) override { Log("value about to change"); }
  void ObjectValueChanged(Object*) override { Log("value changed"); }
  void ObjectChildrenRemoved(Object*, std::int32_t start, std::int32_t count) override {
    Log("children removed " + std::to_string(start) + "+" + std::to_string(count));
  }
  // The pointer is kept only to compare addresses later. The values are copied during the call,
  // since the list behind the pointer need not outlive it.
  void ObjectChildrenRearranged(Object*, const std::vector<std::int32_t>* order) override {
    received_order = order;
    received_values = *order;
    Log("rearranged");
  }
  // Runs after the entry is logged, inside the notification, so a test can change the listener
  // list while it is being walked. Empty means no action.
  std::function<void()> action;
  const std::vector<std::int32_t>* received_order = nullptr;
  std::vector<std::int32_t> received_values;

 private:
  void Log(const std::string& entry) {
    log_->push_back(name_ + ": " + entry);
    if (action) action();
  }
  std::string name_;
  std::vector<std::string>* log_;
};

// The hooks run on the parent and are given the child, so root logs them with the name Cutoff. The
// 2 in the expected text is the value of kValueChangedByApplication.
TEST(Object, ValueNotificationsCallTheParentHookFirst) {
  std::vector<std::string> log;
  FakeObject root("root", &log);
  FakeObject* child = root.AddChild("Cutoff");
  LoggingListener listener("l", &log);
  child->AddListener(&listener);

  child->NotifyValueAboutToChange(VariantValue::MakeInt(3));
  child->NotifyValueChanged(kValueChangedByApplication);
  child->NotifyListenersOfValueChanged();  // no hook
  EXPECT_EQ(log, (std::vector<std::string>{"hook about to change Cutoff", "l: value about to change",
                                           "hook changed Cutoff 2", "l: value changed", "l: value changed"}));
  // The listener was declared after root and is destroyed before it. Left registered, it would be
  // called by the destructor of the child after its own end.
  child->RemoveListener(&listener);
}

TEST(Object, ListenersAddedTwiceRemovedOnceAndChangedDuringANotification) {
  std::vector<std::string> log;
  FakeObject object("Level");
  LoggingListener first("first", &log), second("second", &log), late("late", &log);
  object.AddListener(&first);
  // A second registration adds nothing: one removal is enough to silence the listener, so
  // registrations are not counted.
  object.AddListener(&first);
  object.RemoveListener(&first);
  object.NotifyValueChanged(0);
  EXPECT_TRUE(log.empty());

  object.AddListener(&first);
  object.AddListener(&second);
  // Changes the list in the middle of a notification. The second listener must still hear the
  // first round although the entry before it has gone, and the late one must not be reached until
  // the next round.
  first.action = [&] {
    object.RemoveListener(&first);  // removes itself
    object.AddListener(&late);      // first heard next time
  };
  object.NotifyValueChanged(0);
  first.action = nullptr;
  object.NotifyValueChanged(0);
  // The first two entries belong to the first round, the last two to the second, where first is
  // gone and late has joined.
  EXPECT_EQ(log, (std::vector<std::string>{"first: value changed", "second: value changed", "second: value changed",
                                           "late: value changed"}));
  // Second and late are still registered here and would be destroyed before the object.
  object.RemoveAllListeners();
}

TEST(Object, RenamingNotifiesOnlyARealChange) {
  std::vector<std::string> log;
  FakeObject object("Level");
  LoggingListener listener("l", &log);
  object.AddListener(&listener);
  object.SetNameAndNotify("Level");
  EXPECT_TRUE(log.empty());
  object.SetNameAndNotify("Gain");
  // The listener asks the object for its name during the call and gets Gain, so the new name has
  // to be set before the listeners are told.
  EXPECT_EQ(log, (std::vector<std::string>{"l: renamed Gain"}));
  object.RemoveListener(&listener);

  // The bar separates the parts of a path, so a name that contains one could not be found by path.
  // An empty name is valid, a null one is not.
  struct Case {
    const char* name;
    bool valid;
  } names[] = {{"Level", true}, {"", true}, {"A|B", false}, {"two\nlines", false}, {nullptr, false}};
  for (const auto& c : names) EXPECT_EQ(Object::IsValidName(c.name), c.valid) << (c.name ? c.name : "null");
}

TEST(Object, RemovingChildrenChecksTheRangeAndNotifies) {
  std::vector<std::string> log;
  FakeObject list("Set List", &log);
  for (const char* name : {"1", "2", "3"}) list.AddChild(name);
  LoggingListener listener("l", &log);
  list.AddListener(&listener);

  // An empty range, a negative start, a start equal to the number of children and a negative
  // count. A refusal must return false before any hook or listener is called.
  struct Case {
    std::int32_t start, count;
  } refused[] = {{0, 0}, {-1, 1}, {3, 1}, {0, -2}};
  for (const auto& c : refused) {
    EXPECT_FALSE(list.RemoveChildren(c.start, c.count, 0));
  }
  EXPECT_TRUE(log.empty());
  // A count beyond the end removes up to the end, and everybody hears what was removed.
  EXPECT_TRUE(list.RemoveChildren(1, 5, 0));
  // The first hook runs while the children still exist, the second after they are gone, and the
  // listeners come last. The count of 5 appears as 2 in each entry, because it is cut before the
  // first call.
  EXPECT_EQ(log, (std::vector<std::string>{"hook about to remove 1+2", "entries removed", "hook removed 1+2",
                                           "l: children removed 1+2"}));
  EXPECT_EQ(list.GetNumChildren(), 1);
  list.RemoveListener(&listener);
}

TEST(Object, PathsWalkChildrenAndParents) {
  FakeObject root("");
  FakeObject* performance = root.AddChild("Current Performance");
  FakeObject* select = performance->AddChild("Select");
  performance->AddChild("Name");
  root.AddChild("System Preferences");
  // Empty parts between bars are skipped, ".." goes to the parent, and an empty path is the
  // starting object itself. Going above the root or naming a child that does not exist gives null.
  struct Case {
    Object* from;
    const char* path;
    Object* expected;
  } cases[] = {
      {&root, "Current Performance|Select", select},
      {&root, "|Current Performance||Select|", select},
      {select, "..|..|System Preferences", root.GetChild(1)},
      {select, "..|Name", performance->GetChild(1)},
      {&root, "..", nullptr},
      {&root, "Current Performance|Missing", nullptr},
      {&root, "", &root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.from->FindRelativePath(c.path), c.expected);
  }
  EXPECT_EQ(root.IndexOfChildByName("System Preferences"), 1);
  // Names are compared with case; no match gives -1.
  EXPECT_EQ(root.IndexOfChildByName("system preferences"), -1);
  EXPECT_EQ(performance->IndexOfChild(select), 0);
  EXPECT_EQ(performance->IndexOfChild(&root), -1);

  // Neither the object nor its parents are storable yet, so the search runs off the top and gives
  // null. Once performance is marked, the same search ends there.
  EXPECT_EQ(select->FindStorableAncestor(), nullptr);
  performance->storable = true;
  EXPECT_EQ(select->FindStorableAncestor(), performance);
}

TEST(Object, ValueTextsCarryTheUnit) {
  // A descriptor from -100 to 100 whose unit text can be changed between cases.
  class Unit : public BasicParameterDescriptor {
   public:
    Unit() : BasicParameterDescriptor("Unit", -100, 100, kNumericInt) {}
    std::string GetUnitText() const override { return unit; }
    std::string unit;
  } descriptor;
  FakeObject object("Mix");
  object.descriptor = &descriptor;
  object.value = VariantValue::MakeInt(42);
  // A percent sign follows the number directly, dB is set off by a space, and an empty unit must
  // not leave a space behind.
  struct Case {
    const char* unit;
    const char* text;
  } cases[] = {{"%", "42%"}, {"dB", "42 dB"}, {"", "42"}};
  for (const auto& c : cases) {
    descriptor.unit = c.unit;
    EXPECT_EQ(object.GetValueText(true), c.text);
    EXPECT_EQ(object.GetValueText(false), "42");
  }

  // Forwarders reach the descriptor; without one the default "Dummy" answers.
  object.SetValueFromText("250");
  // The text said 250, and the descriptor's upper limit brings it down to 100.
  EXPECT_EQ(object.value, VariantValue::MakeInt(100));
  EXPECT_EQ(object.last_kind, kValueChangedByApplication);
  EXPECT_EQ(object.GetMinValue(), VariantValue::MakeInt(-100));
  object.descriptor = nullptr;
  EXPECT_EQ(object.GetMaxValue(), VariantValue::MakeInt(0));
  EXPECT_EQ(object.GetValueType(), ParameterDescriptor::kNumericInt);
  object.SetValueFromStorage(VariantValue::MakeInt(9));
  // The default descriptor ends at 0, so the 9 does not get through and the value becomes 0.
  EXPECT_EQ(object.value, VariantValue::MakeInt(0));
}

TEST(Object, UuidsReferencesAndRearrangement) {
  FakeObject object("Sound");
  const Poco::UUID own("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  const Poco::UUID source("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  object.uuid = own;
  object.copied_from = source;
  EXPECT_TRUE(object.HasUuid());
  EXPECT_EQ(object.GetEffectiveUuid(), source);  // not in the database: where it came from
  // A row id other than 0 counts as being in the database, and from then on the object's own id is
  // used instead of the source's.
  object.row_id = 12;
  EXPECT_EQ(object.GetEffectiveUuid(), own);

  {
    ObjectRef first(&object);
    ObjectRef alias = object.ResolveAlias();
    EXPECT_EQ(alias.get(), &object);
    // Each of the two references holds a count of its own, and both give it back at the end of the
    // block.
    EXPECT_EQ(object.refs, 2);
  }
  EXPECT_EQ(object.refs, 0);

  std::vector<std::string> log;
  LoggingListener listener("l", &log);
  object.AddListener(&listener);
  const std::vector<std::int32_t> order = {2, 0, 1};
  object.NotifyChildrenRearranged(order);
  EXPECT_NE(listener.received_order, &order);  // a private copy
  // Uses the values copied during the call, because the list the listener was handed may be gone
  // by now.
  EXPECT_EQ(listener.received_values, order);
  object.RemoveListener(&listener);
}

TEST(Object, DestructionTellsTheListenersWhoMayRemoveThemselves) {
  std::vector<std::string> log;
  // Declared outside the block so that both outlive the object, whose destructor still calls one
  // of them.
  LoggingListener staying("staying", &log), leaving("leaving", &log);
  {
    auto object = std::make_unique<FakeObject>("Temp");
    // The one that removes itself comes first, so its removal happens while the other is still
    // waiting for its turn.
    object->AddListener(&leaving);
    object->AddListener(&staying);
    Object* raw = object.get();
    leaving.action = [raw, &leaving] { raw->RemoveListener(&leaving); };
    object->NotifyDeleted();  // tells and drops every listener
    EXPECT_EQ(log, (std::vector<std::string>{"leaving: deleted", "staying: deleted"}));
    // NotifyDeleted has emptied the list. Registering again gives the destructor at the end of the
    // block someone to tell.
    object->AddListener(&staying);
  }
  EXPECT_EQ(log.back(), "staying: deleted");
  // Two entries from NotifyDeleted and one from the destructor. More would mean that a dropped
  // listener was told again.
  EXPECT_EQ(log.size(), 3u);
}

TEST(Object, RemovingAListenerWaitsForItsCallOnAnotherThread) {
  // Holds its callback open: entered reports that the call has begun, release lets it go on, and
  // finished is set last. The promises can be fulfilled only once, so the test sends a single
  // notification.
  struct Blocking : Object::Listener {
    void ObjectValueChanged(Object*) override {
      entered.set_value();
      release.get_future().wait();
      finished = true;
    }
    std::promise<void> entered, release;
    std::atomic<bool> finished{false};
  } listener;
  FakeObject object("Level");
  object.AddListener(&listener);
  std::thread notifier([&] { object.NotifyValueChanged(0); });
  // Without this wait the removal could come before the notification, and the callback would not
  // be running when it is tested.
  listener.entered.get_future().wait();
  // The async policy forces a separate thread. A deferred task would make wait_for report deferred
  // instead of timeout.
  auto removal = std::async(std::launch::async, [&] {
    object.RemoveListener(&listener);
    return listener.finished.load();
  });
  // The removal must still be blocked, because the callback has not been released. This is not a
  // fatal check, so that the lines below still release and join the notifier.
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  listener.release.set_value();
  // True means the callback had ended when RemoveListener returned, which is what lets a caller
  // destroy a listener right after removing it.
  EXPECT_TRUE(removal.get());
  notifier.join();
}

}  // namespace
