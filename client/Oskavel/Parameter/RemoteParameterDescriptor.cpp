/*
 * Represents a descriptor held by the server, with a process-wide cache that leads callers to one
 * live instance per client and id. A digest fills server_data_ and the cached lists; getters
 * answer from these or, under a remapping, mostly from its target, and what cannot be answered
 * locally becomes a request. mutex_ guards the members a digest replaces and the objects looked
 * up, and is let go before each request. A change message drops the modulation sources, loads a
 * new digest and then tells the listeners.
 */
#include "Oskavel/Parameter/RemoteParameterDescriptor.h"

#include <algorithm>
#include <utility>

#include "API/Message/ParameterDescriptorMessages.rpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Parameter/ParameterDescriptorRemapping.h"
#include "Oskavel/Parameter/PiecewiseLinearParameterControlTaper.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {

// The process-wide cache: weak references by client and id. Made on first
// use and never destroyed, so a descriptor that goes at exit still finds it.
struct DescriptorCache {
  using Key = std::pair<const Client*, std::int64_t>;
  // Guards entries. The destructor takes it too, so no descriptor may lose its last reference
  // while it is held.
  std::mutex mutex;
  // An entry can be found expired, between the loss of the last reference and its removal by the
  // destructor; lookups have to test for that.
  std::map<Key, std::weak_ptr<RemoteParameterDescriptor>> entries;
};

DescriptorCache& Cache() {
  // A local static is initialized once even when several threads arrive here first together.
  static auto* cache = new DescriptorCache;
  return *cache;
}

pm::Value ToProtocol(const VariantValue& value) {
  pm::Value message;
  value.ToMessage(&message);
  return message;
}

}  // namespace

// Looks twice: once before making a descriptor and once before entering it. The result is not null
// even if the first load fails, because the constructor ignores what Refresh returns; the
// descriptor then starts with default data.
std::shared_ptr<RemoteParameterDescriptor> RemoteParameterDescriptor::GetOrCreate(Client* client, std::int64_t id) {
  DescriptorCache& cache = Cache();
  const DescriptorCache::Key key{client, id};
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) {
      // lock() takes a strong reference in the same step as the test, so the descriptor cannot go
      // between the two.
      if (auto live = found->second.lock()) return live;
    }
  }
  // Made without the lock: its load is a request.
  std::shared_ptr<RemoteParameterDescriptor> made(new RemoteParameterDescriptor(client, id));
  // Declared after made, so the lock is let go first on return. A descriptor that lost the race is
  // then destroyed with the mutex free, which its destructor needs.
  std::lock_guard<std::mutex> lock(cache.mutex);
  // One descriptor per id: one that another thread entered meanwhile wins.
  std::weak_ptr<RemoteParameterDescriptor>& entry = cache.entries[key];
  if (auto live = entry.lock()) return live;
  entry = made;
  return made;
}

// Loads the missing descriptors with one request. Ids with a live entry are skipped and not
// reported, so with ids 5, 7, 5 and 7 already live, 5 is asked for once and created gains at most
// one descriptor. The cache holds weak references, so the caller has to keep created for the
// descriptors to stay.
void RemoteParameterDescriptor::GetOrCreateMultiple(Client* client, const std::vector<std::int64_t>& ids,
                                                    std::vector<std::shared_ptr<RemoteParameterDescriptor>>* created) {
  DescriptorCache& cache = Cache();
  pm::GetParameterDescriptorMultipleDigestsRequest request;
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (const std::int64_t id : ids) {
      auto found = cache.entries.find({client, id});
      if (found != cache.entries.end() && !found->second.expired()) continue;
      const auto& asked = request.value_descriptor_id();
      // A repeated id would get two digests and put the same descriptor into created twice.
      if (std::find(asked.begin(), asked.end(), id) == asked.end()) request.add_value_descriptor_id(id);
    }
  }
  if (request.value_descriptor_id_size() == 0 || client == nullptr) return;
  pm::GetParameterDescriptorMultipleDigestsResponse response;
  if (!CallStubOk(client->parameter_descriptor_service(), &pm::ParameterDescriptorService_Stub::GetMultipleDigests,
                  request, &response, client->short_deadline())) {
    return;
  }
  // Digest i answers id i: a reply of another length cannot be matched up.
  if (response.digest_size() != request.value_descriptor_id_size()) return;
  for (int i = 0; i < response.digest_size(); ++i) {
    const auto& digest = response.digest(i);
    // A failed digest costs its own id alone; the others are still entered.
    if (digest.result() != pm::RESULT_OK) continue;
    const std::int64_t id = request.value_descriptor_id(i);
    // Built before the cache lock is taken, since the constructor calls into the client to
    // register and to find a remapping. As in GetOrCreate, a losing made is destroyed after the
    // lock.
    std::shared_ptr<RemoteParameterDescriptor> made(new RemoteParameterDescriptor(client, id, digest));
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::weak_ptr<RemoteParameterDescriptor>& entry = cache.entries[{client, id}];
    if (auto live = entry.lock()) {
      created->push_back(std::move(live));  // made meanwhile by another thread
      continue;
    }
    entry = made;
    created->push_back(std::move(made));
  }
}

// The keys hold bare client pointers, so entries left behind could be found by a later client
// created at the same address. Living descriptors are not touched.
void RemoteParameterDescriptor::ForgetClient(const Client* client) {
  DescriptorCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  for (auto it = cache.entries.begin(); it != cache.entries.end();) {
    // erase returns the following entry, so both branches move the loop on.
    it = it->first.first == client ? cache.entries.erase(it) : std::next(it);
  }
}

RemoteParameterDescriptor::RemoteParameterDescriptor(Client* client, std::int64_t id) : client_(client), id_(id) {
  // Registered before the digest is requested; a change published between the two would otherwise
  // be missed.
  if (client_ != nullptr) client_->AddServerMessageListener(id_, this);
  Refresh();
}

RemoteParameterDescriptor::RemoteParameterDescriptor(Client* client, std::int64_t id, const Digest& digest)
    : client_(client), id_(id) {
  if (client_ != nullptr) client_->AddServerMessageListener(id_, this);
  ApplyDigest(digest);
}

RemoteParameterDescriptor::~RemoteParameterDescriptor() {
  {
    // Only this descriptor's entry: a newer descriptor for the id may have
    // taken its place already.
    DescriptorCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.entries.find({client_, id_});
    // The last strong reference is gone by now, so this descriptor's own entry reads as expired
    // and a live one belongs to another. A descriptor that lost the race in GetOrCreate thus
    // leaves the winner's entry alone.
    if (found != cache.entries.end() && found->second.expired()) cache.entries.erase(found);
  }
  if (client_ != nullptr) client_->RemoveServerMessageListener(id_, this);
  ObjectRef root;
  std::map<std::int32_t, ObjectRef> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    root = std::move(associated_root_object_);
    sources.swap(modulation_sources_);
  }
  // The lookup that stored the root also added this listener; left registered, it would point to a
  // destroyed descriptor.
  if (root) root->RemoveListener(this);
  // The references go here, with no lock held.
}

// Sends a request under the client's short deadline. A missing client counts as a failed call, so
// callers have one failure to handle and may use client_ freely after a success.
template <typename Request, typename Response>
bool RemoteParameterDescriptor::Call(void (pm::ParameterDescriptorService_Stub::*method)(const Request&, Response*,
                                                                                         std::int32_t),
                                     const Request& request, Response* response) const {
  if (client_ == nullptr) return false;
  return CallStubOk(client_->parameter_descriptor_service(), method, request, response, client_->short_deadline());
}

// A failed call changes nothing, and the data of the last digest stays in use.
bool RemoteParameterDescriptor::Refresh() {
  pm::GetParameterDescriptorDigestRequest request;
  request.set_value_descriptor_id(id_);
  pm::GetParameterDescriptorDigestResponse response;
  if (!Call(&pm::ParameterDescriptorService_Stub::GetDigest, request, &response)) return false;
  ApplyDigest(response);
  return true;
}

// Takes over a digest, whose missing parts are treated differently. Without a descriptor record
// server_data_ goes back to defaults; an empty list of value groups or valid values just clears
// its known flag; missing database types leave the earlier ones.
void RemoteParameterDescriptor::ApplyDigest(const Digest& digest) {
  server_data_.SetFromMessage(digest.has_value_descriptor() ? digest.value_descriptor()
                                                            : pm::ParameterDescriptor::default_instance());
  // server_data_ is a descriptor of its own, so the name is kept in both. The remapping is looked
  // up by this name from the server.
  const std::string name = server_data_.GetName();
  SetName(name);
  // Made before the lock: neither needs it, and the lock stays short.
  std::shared_ptr<ParameterDescriptorRemapping> remapping = client_ ? client_->FindRemapping(name) : nullptr;
  std::shared_ptr<ParameterControlTaper> taper;
  if (digest.has_value_descriptor() && digest.value_descriptor().has_control_taper()) {
    taper = PiecewiseLinearParameterControlTaper::Create(digest.value_descriptor().control_taper());
  }
  std::vector<VariantValue> valid;
  valid.reserve(static_cast<std::size_t>(digest.valid_value_size()));
  for (const auto& v : digest.valid_value()) valid.push_back(VariantValue::FromProtocol(v));

  // GetType below takes the storage's lock while this one is held; keep to that order.
  std::lock_guard<std::mutex> lock(mutex_);
  // A digest of another kind keeps the old list, unused while the kind is
  // not a string list.
  if (server_data_.GetType() == kStringList) {
    string_list_.assign(digest.string_list_value().begin(), digest.string_list_value().end());
  }
  // An empty list means that the digest brought none, not that there are no groups: GetValueGroup
  // then asks the server and leaves the old list unread.
  value_groups_known_ = digest.value_group_size() > 0;
  if (value_groups_known_) value_groups_.assign(digest.value_group().begin(), digest.value_group().end());
  // The flag is set before the move below empties valid.
  valid_values_known_ = !valid.empty();
  if (valid_values_known_) valid_values_ = std::move(valid);
  if (digest.associated_database_type_size() > 0) {
    std::vector<std::int32_t> types(digest.associated_database_type().begin(),
                                    digest.associated_database_type().end());
    // The list is handed out as a bare pointer without a length, so a 0 closes it: types 4 and 9
    // are stored as 4, 9, 0.
    types.push_back(0);
    associated_database_types_.Set(types);
  }
  associated_root_object_id_ = digest.associated_root_object_id();
  remapping_ = std::move(remapping);
  // A taper record that gives no taper, being of another kind or without points, stores null here
  // and so drops the former one.
  if (digest.has_value_descriptor() && digest.value_descriptor().has_control_taper()) {
    control_taper_ = std::move(taper);
  }
}

// Returns a shared copy, which keeps the remapping alive if a digest replaces it meanwhile. An
// operation with several steps should fetch it once, so that its steps use the same one.
std::shared_ptr<ParameterDescriptorRemapping> RemoteParameterDescriptor::Remapping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remapping_;
}

// Callers speak in terms of the remapping's target and the server in terms of its source, hence
// the From direction on the way out.
VariantValue RemoteParameterDescriptor::ToServerValue(const VariantValue& value) const {
  const auto remapping = Remapping();
  return remapping ? remapping->RemapFromTarget(server_data_, value) : value;
}

VariantValue RemoteParameterDescriptor::FromServerValue(const VariantValue& value) const {
  const auto remapping = Remapping();
  return remapping ? remapping->RemapToTarget(server_data_, value) : value;
}

// Tests the server's kind, because GetType may report that of the remapping's target.
bool RemoteParameterDescriptor::HasStringList() const {
  if (server_data_.GetType() != kStringList) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !string_list_.empty();
}

VariantValue RemoteParameterDescriptor::GetMinValue() const {
  const auto remapping = Remapping();
  // Under a remapping the bound is rebuilt as an integer from the target; otherwise the server's
  // variant is passed on and may be null.
  return remapping ? VariantValue::MakeInt(remapping->GetTarget().GetMinInt()) : server_data_.GetMinValue();
}

VariantValue RemoteParameterDescriptor::GetMaxValue() const {
  const auto remapping = Remapping();
  return remapping ? VariantValue::MakeInt(remapping->GetTarget().GetMaxInt()) : server_data_.GetMaxValue();
}

std::int32_t RemoteParameterDescriptor::GetMinInt() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().GetMinInt() : server_data_.GetMinInt();
}

std::int32_t RemoteParameterDescriptor::GetMaxInt() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().GetMaxInt() : server_data_.GetMaxInt();
}

bool RemoteParameterDescriptor::AllowsUndo() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().AllowsUndo() : server_data_.AllowsUndo();
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::GetType() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().GetType() : server_data_.GetType();
}

bool RemoteParameterDescriptor::CanModulate() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().CanModulate() : server_data_.CanModulate();
}

std::int32_t RemoteParameterDescriptor::GetMaxTextLength() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().GetMaxTextLength() : server_data_.GetMaxTextLength();
}

std::string RemoteParameterDescriptor::GetUnitText() const {
  const auto remapping = Remapping();
  return remapping ? remapping->GetTarget().GetUnitText() : server_data_.GetUnitText();
}

std::shared_ptr<ParameterControlTaper> RemoteParameterDescriptor::GetControlTaper() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // With a remapping the target's answer is final, even null; the server's taper is no fallback.
  if (remapping_) return remapping_->GetTarget().GetControlTaper();
  return control_taper_;
}

// Group names come from the server's data even under a remapping, just as GetValueGroup maps its
// value to the server's side.
std::int32_t RemoteParameterDescriptor::GetNumValueGroupNames() const { return server_data_.GetNumValueGroupNames(); }

std::string RemoteParameterDescriptor::GetValueGroupName(std::int32_t index) const {
  return server_data_.GetValueGroupName(index);
}

// The array ends with the 0 that ApplyDigest appended; null means that no list is stored.
const std::int32_t* RemoteParameterDescriptor::GetAssociatedDatabaseTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* types = associated_database_types_.Get();
  return types ? types->data() : nullptr;
}

// A known list decides alone, without a request. Otherwise the server is asked, and a failed call
// counts as not valid.
bool RemoteParameterDescriptor::IsValidValue(const VariantValue& value) const {
  const VariantValue v = ToServerValue(value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_values_known_) {
      return std::any_of(valid_values_.begin(), valid_values_.end(),
                         [&](const VariantValue& valid) { return valid.Equals(v); });
    }
  }
  pm::IsValidValueRequest request;
  request.set_value_descriptor_id(id_);
  *request.mutable_value() = ToProtocol(v);
  pm::IsValidValueResponse response;
  return Call(&pm::ParameterDescriptorService_Stub::IsValidValue, request, &response) && response.is_valid();
}

std::int32_t RemoteParameterDescriptor::GetValueGroup(const VariantValue& value) const {
  const VariantValue v = ToServerValue(value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (value_groups_known_) {
      // Indexed by the value itself, not by its distance from the minimum.
      const std::int32_t index = v.AsInt();
      // With groups 0, 0, 1 the value 2 gives group 1, while 3 and -1 give 0, which is also the
      // answer when a request fails.
      if (index < 0 || static_cast<std::size_t>(index) >= value_groups_.size()) return 0;
      return value_groups_[static_cast<std::size_t>(index)];
    }
  }
  pm::GetValueGroupRequest request;
  request.set_value_descriptor_id(id_);
  *request.mutable_value() = ToProtocol(v);
  pm::GetValueGroupResponse response;
  return Call(&pm::ParameterDescriptorService_Stub::GetValueGroup, request, &response) ? response.value_group() : 0;
}

// Tries three sources in turn: the remapping's text converter, the cached string list, and a
// request.
std::string RemoteParameterDescriptor::ConvertValueToText(const VariantValue& value) const {
  const auto remapping = Remapping();
  // The converter belongs to the target's side, so it gets the caller's value unmapped.
  if (remapping && remapping->GetTextConverter()) return remapping->GetTextConverter()->ValueToText(value.AsInt());
  const VariantValue v = remapping ? remapping->RemapFromTarget(server_data_, value) : value;
  if (server_data_.GetType() == kStringList) {
    // The list starts at the minimum: with minimum 1, value 3 reads entry 2. The 64-bit difference
    // cannot overflow, as 1 minus a minimum of -2147483648 would in 32 bits.
    const std::int64_t index = static_cast<std::int64_t>(v.AsInt()) - server_data_.GetMinInt();
    std::lock_guard<std::mutex> lock(mutex_);
    // An index outside the list is no error here; the server is asked instead.
    if (index >= 0 && static_cast<std::uint64_t>(index) < string_list_.size()) {
      return string_list_[static_cast<std::size_t>(index)];
    }
  }
  pm::ConvertValueToTextRequest request;
  request.set_value_descriptor_id(id_);
  *request.mutable_value() = ToProtocol(v);
  pm::ConvertValueToTextResponse response;
  if (!Call(&pm::ParameterDescriptorService_Stub::ConvertValueToText, request, &response)) return "Invalid";
  return response.text();
}

// The way back from a text. Unlike ConvertValueToText it does not consult the string list, so
// without a text converter each call is a request, and a failed one gives a default VariantValue.
VariantValue RemoteParameterDescriptor::ConvertTextToValue(const std::string& text) const {
  const auto remapping = Remapping();
  if (remapping && remapping->GetTextConverter()) {
    return VariantValue::MakeInt(remapping->GetTextConverter()->TextToValue(text));
  }
  pm::ConvertTextToValueRequest request;
  request.set_value_descriptor_id(id_);
  request.set_text(text);
  pm::ConvertTextToValueResponse response;
  if (!Call(&pm::ParameterDescriptorService_Stub::ConvertTextToValue, request, &response)) return VariantValue();
  const VariantValue v = VariantValue::FromProtocol(response.value());
  // The server answers in its own terms, so the value is mapped to the target's before it is
  // returned.
  return remapping ? remapping->RemapToTarget(server_data_, v) : v;
}

// No remapping is applied here or in ConvertValueFromStorage: the value goes out, and the answer
// comes back, as it stands.
VariantValue RemoteParameterDescriptor::ConvertValueToStorage(const VariantValue& value) const {
  pm::ConvertValueToStorageRequest request;
  request.set_value_descriptor_id(id_);
  *request.mutable_value() = ToProtocol(value);
  pm::ConvertValueToStorageResponse response;
  if (!Call(&pm::ParameterDescriptorService_Stub::ConvertValueToStorage, request, &response)) return VariantValue();
  return VariantValue::FromProtocol(response.value());
}

VariantValue RemoteParameterDescriptor::ConvertValueFromStorage(const VariantValue& value) const {
  pm::ConvertValueFromStorageRequest request;
  request.set_value_descriptor_id(id_);
  *request.mutable_value() = ToProtocol(value);
  pm::ConvertValueFromStorageResponse response;
  if (!Call(&pm::ParameterDescriptorService_Stub::ConvertValueFromStorage, request, &response)) {
    return VariantValue();
  }
  return VariantValue::FromProtocol(response.value());
}

// The pointer returned is borrowed from modulation_sources_, which lets go of its references on
// the next change message; callers should not keep it beyond that.
Object* RemoteParameterDescriptor::GetModulationSourceObject(std::int32_t source_id) const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = modulation_sources_.find(source_id);
    // A stored empty reference counts as found and gives null without a request.
    if (found != modulation_sources_.end()) return found->second.get();
  }
  pm::GetModulationSourceObjectRequest request;
  request.set_value_descriptor_id(id_);
  request.set_source_id(source_id);
  pm::GetModulationSourceObjectResponse response;
  // Only an answer that succeeded names an object.
  if (!Call(&pm::ParameterDescriptorService_Stub::GetModulationSourceObject, request, &response) ||
      response.object_id() == 0) {
    // Nothing is stored on this path, so the next call asks again.
    return nullptr;
  }
  // client_ is not null here, since Call fails without a client.
  ObjectRef object = client_->GetObjectById(response.object_id());
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have stored it meanwhile; the first answer stays. The
  // entry is kept even for none, so the instrument is not asked again.
  auto entry = modulation_sources_.emplace(source_id, std::move(object)).first;
  return entry->second.get();
}

Object* RemoteParameterDescriptor::GetAssociatedRootObject() const {
  std::int64_t root_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (associated_root_object_) return associated_root_object_.get();
    // Copied out so that the object can be looked up with the lock released.
    root_id = associated_root_object_id_;
  }
  if (root_id == 0 || client_ == nullptr) return nullptr;
  ObjectRef root = client_->GetObjectById(root_id);
  if (!root) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread that comes second returns before AddListener, so a stored root is listened to once.
    if (associated_root_object_) return associated_root_object_.get();
    associated_root_object_ = root;
  }
  // Listening is not the descriptor's state: a const lookup may start it.
  root->AddListener(const_cast<RemoteParameterDescriptor*>(this));
  // The local reference has kept the object alive up to here, even if ObjectDeleted emptied the
  // member meanwhile.
  return root.get();
}

bool RemoteParameterDescriptor::IsAssociatedLeafObject(Object* object) const {
  if (object == nullptr) return false;
  pm::IsAssociatedLeafObjectRequest request;
  request.set_value_descriptor_id(id_);
  request.set_object_id(object->GetID());
  pm::IsAssociatedLeafObjectResponse response;
  // A flag of an answer that failed means nothing.
  return Call(&pm::ParameterDescriptorService_Stub::IsAssociatedLeafObject, request, &response) &&
         response.is_leaf();
}

void RemoteParameterDescriptor::HandleServerMessage(const pm::ServerPublishMessage& message) {
  if (message.server_message_type_case() != pm::ServerPublishMessage::kParameterDescriptorChanged) return;
  std::map<std::int32_t, ObjectRef> sources;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapped out rather than cleared in place, so the objects are released after the lock; later
    // lookups ask the server afresh.
    sources.swap(modulation_sources_);
  }
  sources.clear();  // released with no lock held
  Refresh();
  // Comes after Refresh, so a listener that reads the descriptor meets the new data. If the
  // refresh failed, listeners are still told and find the old data.
  NotifyListeners(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

// Lets go of the root if it is the object deleted; another object changes nothing. With the member
// empty, GetAssociatedRootObject looks the root up by id again and the destructor has no listener
// to remove.
void RemoteParameterDescriptor::ObjectDeleted(Object* object) {
  ObjectRef gone;  // declared first: released after the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (associated_root_object_.get() == object) gone = std::move(associated_root_object_);
}

}  // namespace Oskavel
