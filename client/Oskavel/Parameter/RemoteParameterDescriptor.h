#pragma once
// One of the instrument's parameter descriptors, by its id: loaded from the
// instrument's digest, answering locally what the digest holds (range, kind,
// unit, string lists, value groups, valid values, taper) and asking the
// instrument for the rest, reloaded when the instrument publishes that the
// descriptor changed.
//
//   auto d = RemoteParameterDescriptor::GetOrCreate(&client, id);  // shared
//   d->ConvertValueToText(value);
//
// One process-wide cache hands out one descriptor per client and id while
// anybody holds it; it keeps only weak references. A descriptor may be
// remapped (a remapping set of the client names its descriptor): it then
// shows the remapping's target and converts values between the domains.
//
// Threads: any thread reads; the "Client" thread reloads. Every reading
// operation takes a copy under the descriptor's lock, which is never held
// across a request or while a listener runs. Pointers handed out
// (GetAssociatedDatabaseTypes) stay valid for the descriptor's life; the
// objects handed out (modulation sources, the associated root) stay valid
// while the descriptor holds them: until the instrument says the
// descriptor changed, or the object is deleted.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/Object/ObjectRef.h"
#include "Oskavel/Parameter/ParameterDescriptor.h"
#include "Oskavel/Parameter/ParameterDescriptorStorage.h"
#include "Oskavel/Util/RetainedSnapshots.h"

namespace UldaProtocolMessage {
class GetParameterDescriptorDigestResponse;
class ParameterDescriptorService_Stub;
}  // namespace UldaProtocolMessage

namespace Oskavel {

class Client;
class ParameterDescriptorRemapping;

class RemoteParameterDescriptor : public ParameterDescriptor, public ServerMessageListener, public Object::Listener {
 public:
  using Digest = UldaProtocolMessage::GetParameterDescriptorDigestResponse;

  // The live descriptor of this client and id, or a new one (which sends
  // ParameterDescriptorService.GetDigest); never none. Threads that ask at
  // once for one id all get the descriptor entered first.
  static std::shared_ptr<RemoteParameterDescriptor> GetOrCreate(Client* client, std::int64_t id);
  // Makes the descriptors of the ids that the cache does not know with one
  // GetMultipleDigests and appends them to `created`, which keeps them
  // alive. Ids the cache knows, repeated ids and ids whose digest fails are
  // not made (one made meanwhile by another thread is appended instead); a
  // reply with another number of digests than ids asked for makes none.
  static void GetOrCreateMultiple(Client* client, const std::vector<std::int64_t>& ids,
                                  std::vector<std::shared_ptr<RemoteParameterDescriptor>>* created);
  // The cache forgets the client's descriptors (its session ended): their
  // holders keep them, the next lookup makes new ones.
  static void ForgetClient(const Client* client);

  // Registers for the descriptor's notifications, then loads it (Refresh),
  // or takes the digest given.
  RemoteParameterDescriptor(Client* client, std::int64_t id);
  RemoteParameterDescriptor(Client* client, std::int64_t id, const Digest& digest);
  ~RemoteParameterDescriptor() override;

  std::int64_t GetDescriptorId() const { return id_; }
  // GetDigest and ApplyDigest; false (the data left as it was) when the
  // request fails.
  bool Refresh();
  void ApplyDigest(const Digest& digest);
  // A value into the instrument's domain and back (through the remapping,
  // when there is one; otherwise a copy).
  VariantValue ToServerValue(const VariantValue& value) const;
  VariantValue FromServerValue(const VariantValue& value) const;
  // A string list with texts, whose values convert to text locally.
  bool HasStringList() const;

  VariantValue GetMinValue() const override;
  VariantValue GetMaxValue() const override;
  std::int32_t GetMinInt() const override;
  std::int32_t GetMaxInt() const override;
  bool AllowsUndo() const override;
  bool IsValidValue(const VariantValue& value) const override;
  ParameterType GetType() const override;
  bool CanModulate() const override;
  Object* GetModulationSourceObject(std::int32_t source_id) const override;
  std::shared_ptr<ParameterControlTaper> GetControlTaper() const override;
  VariantValue ConvertTextToValue(const std::string& text) const override;
  std::string ConvertValueToText(const VariantValue& value) const override;
  std::int32_t GetMaxTextLength() const override;
  std::string GetUnitText() const override;
  std::int32_t GetValueGroup(const VariantValue& value) const override;
  std::int32_t GetNumValueGroupNames() const override;
  std::string GetValueGroupName(std::int32_t index) const override;
  VariantValue ConvertValueToStorage(const VariantValue& value) const override;
  VariantValue ConvertValueFromStorage(const VariantValue& value) const override;
  const std::int32_t* GetAssociatedDatabaseTypes() const override;
  Object* GetAssociatedRootObject() const override;
  bool IsAssociatedLeafObject(Object* object) const override;

  // parameter_descriptor_changed: the modulation sources are forgotten, the
  // digest loaded again, and the listeners told (also when the load failed).
  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;
  // The associated root object went: the next call looks it up again.
  void ObjectDeleted(Object* object) override;

 private:
  std::shared_ptr<ParameterDescriptorRemapping> Remapping() const;
  template <typename Request, typename Response>
  bool Call(void (UldaProtocolMessage::ParameterDescriptorService_Stub::*method)(const Request&, Response*,
                                                                                 std::int32_t),
            const Request& request, Response* response) const;

  Client* const client_;
  const std::int64_t id_;
  // The digest's descriptor record; it has a lock of its own.
  ParameterDescriptorStorage server_data_;

  mutable std::mutex mutex_;
  std::vector<std::string> string_list_;
  std::vector<std::int32_t> value_groups_;
  bool value_groups_known_ = false;
  std::vector<VariantValue> valid_values_;
  bool valid_values_known_ = false;
  RetainedSnapshots<std::vector<std::int32_t>> associated_database_types_;
  std::int64_t associated_root_object_id_ = 0;
  mutable ObjectRef associated_root_object_;
  mutable std::map<std::int32_t, ObjectRef> modulation_sources_;
  std::shared_ptr<ParameterDescriptorRemapping> remapping_;
  std::shared_ptr<ParameterControlTaper> control_taper_;
};

}  // namespace Oskavel
