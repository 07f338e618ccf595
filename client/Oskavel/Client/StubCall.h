#pragma once
// One synchronous request through a generated stub, the client's way: every
// failure of the call (the transport's rpc_error, a request that cannot be
// serialized, a ZeroMQ error of the caller's own socket) is caught here and
// becomes false, so nothing a peer does or fails to do reaches the caller as
// an exception.
//
//   pm::GetIDResponse response;
//   if (CallStubOk(client.object_service(), &pm::ObjectService_Stub::GetID, request, &response,
//                  client.short_deadline())) use(response.object_id());
#include <cstdint>
#include <exception>
#include <memory>

#include "API/Message/QueryResult.pb.h"

namespace Oskavel {

// True when the call came back without error; the response is then filled.
// False, without a request, when there is no stub.
template <typename Stub, typename Request, typename Response>
bool CallStub(const std::shared_ptr<Stub>& stub, void (Stub::*method)(const Request&, Response*, std::int32_t),
              const Request& request, Response* response, std::int32_t deadline_ms) {
  if (!stub) return false;
  try {
    ((*stub).*method)(request, response, deadline_ms);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// As CallStub, and the response's result must be RESULT_OK.
template <typename Stub, typename Request, typename Response>
bool CallStubOk(const std::shared_ptr<Stub>& stub, void (Stub::*method)(const Request&, Response*, std::int32_t),
                const Request& request, Response* response, std::int32_t deadline_ms) {
  return CallStub(stub, method, request, response, deadline_ms) &&
         response->result() == UldaProtocolMessage::RESULT_OK;
}

}  // namespace Oskavel
