/*
 * Keeps the newest client in an atomic pointer, which callers read without a lock, and adds track
 * program lookups and object file requests on top of the base client's GetID and object service.
 */
#include "Oskavel/Client/OskavelClient.h"

#include <atomic>

#include "API/Message/ObjectMessages.rpc.h"
#include "Oskavel/Client/StubCall.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;

namespace {
std::atomic<OskavelClient*> instance{nullptr};
}  // namespace

// A later client simply replaces the earlier one here.
OskavelClient::OskavelClient() { instance.store(this); }

OskavelClient::~OskavelClient() {
  OskavelClient* self = this;
  // Clears the pointer only while it still names this client, so a newer one stays reachable. A
  // failed exchange overwrites its first argument, hence the local copy.
  instance.compare_exchange_strong(self, nullptr);
}

OskavelClient* OskavelClient::Instance() { return instance.load(); }

std::string OskavelClient::GetAPIName() { return kAPIName; }

std::int32_t OskavelClient::GetAPIVersion() { return kAPIVersion; }

ObjectId OskavelClient::GetTrackProgramId(int track) { return GetID(MakeTrackProgramPath(track)); }

std::string OskavelClient::MakeTrackProgramPath(int track) {
  // Track 3 gives "|Current Performance|Tracks|3|Program"; the number is not range-checked.
  return "|Current Performance|Tracks|" + std::to_string(track) + "|Program";
}

bool OskavelClient::WriteObjectToFile(Object* object, const std::string& file_path) {
  pm::WriteToFileRequest request;
  request.set_file_path(file_path);
  pm::WriteToFileResponse response;
  // The reply serves only for its result and is dropped on return.
  return CallStubOk(object_service(), &pm::ObjectService_Stub::WriteToFile, request, &response, short_deadline());
}

bool OskavelClient::ReadObjectFromFile(Object* object, const std::string& file_path) {
  pm::ReadFromFileRequest request;
  request.set_file_path(file_path);
  pm::ReadFromFileResponse response;
  return CallStubOk(object_service(), &pm::ObjectService_Stub::ReadFromFile, request, &response, short_deadline());
}

}  // namespace Oskavel
