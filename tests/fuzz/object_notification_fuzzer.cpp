// Notifications as the client's listeners take them: a remote object made
// from a digest (a reply of the instrument, read from the input too), the
// sound library and the mixer feedback, all of a client without a session,
// so every request they would make fails at once.
//
// Input: a 32-bit digest length, the digest (GetDigestResponse), then the
// notification frame.
#include <memory>

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Mixer/RemotePerformanceMixerFeedback.h"
#include "Oskavel/Notification/NotificationParsing.h"
#include "Oskavel/Object/RemoteObject.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace pm = UldaProtocolMessage;

struct Listeners {
  Oskavel::Client client;
  Oskavel::RemoteSoundLibrary library{&client};
  Oskavel::RemotePerformanceMixerFeedback mixer{&client};
};

Listeners* listeners = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietProtobuf();
  // Kept for the process's life: its transport threads need not end between
  // inputs.
  listeners = new Listeners();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::Input input(data, size);
  const std::string digest_bytes = input.TakeBytes(input.Take<std::uint32_t>());
  pm::ServerPublishMessage message;
  if (!Oskavel::ParseNotification(input.data(), input.size(), &message)) return 0;

  listeners->library.HandleServerMessage(message);
  listeners->mixer.HandleServerMessage(message);

  pm::GetDigestResponse digest;
  if (digest.ParseFromString(digest_bytes) && digest.object_id() != 0) {
    Oskavel::ObjectRef object(new Oskavel::RemoteObject(&listeners->client, digest));
    if (auto* remote = dynamic_cast<Oskavel::RemoteObject*>(object.get())) {
      remote->HandleServerMessage(message);
      remote->GetNumChildren();
    }
  }
  listeners->client.DeleteQueuedObjects();
  return 0;
}
