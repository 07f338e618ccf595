#pragma once
// One synchronous request through a generated stub, the client's way: every
// failure of the call (the transport's rpc_error, a request that cannot be
// serialized, a ZeroMQ error of the caller's own socket) is caught here and
// becomes false, so nothing a peer does or fails to do reaches the caller as
// an exception. Each call also records why it ended in LastCallOutcome().
//
//   pm::GetIDResponse response;
//   if (CallStubOk(client.object_service(), &pm::ObjectService_Stub::GetID, request, &response,
//                  client.short_deadline())) use(response.object_id());
#include <cstdint>
#include <exception>
#include <memory>

#include "API/Message/QueryResult.pb.h"
#include "Oskavel/Client/CallOutcome.h"
#include "rpcline/rpc.h"

namespace Oskavel {

// True when the call came back without error; the response is then filled.
// False, without a request, when there is no stub.
template <typename Stub, typename Request, typename Response>
bool CallStub(const std::shared_ptr<Stub>& stub, void (Stub::*method)(const Request&, Response*, std::int32_t),
              const Request& request, Response* response, std::int32_t deadline_ms) {
  if (!stub) {
    SetLastCallOutcome(CallOutcome::Make(CallOutcome::kNoSession, 0, "no instrument is connected"));
    return false;
  }
  try {
    ((*stub).*method)(request, response, deadline_ms);
  } catch (const rpcline::rpc_error& error) {
    SetLastCallOutcome(OutcomeOfRpcStatus(error.get_status(), error.what()));
    return false;
  } catch (const std::exception&) {
    SetLastCallOutcome(CallOutcome::Make(CallOutcome::kTransport, 0, "the request could not be sent"));
    return false;
  }
  SetLastCallOutcome(CallOutcome::Ok());
  return true;
}

// As CallStub, and the response's result must be RESULT_OK.
template <typename Stub, typename Request, typename Response>
bool CallStubOk(const std::shared_ptr<Stub>& stub, void (Stub::*method)(const Request&, Response*, std::int32_t),
                const Request& request, Response* response, std::int32_t deadline_ms) {
  if (!CallStub(stub, method, request, response, deadline_ms)) return false;
  if (response->result() == UldaProtocolMessage::RESULT_OK) return true;
  SetLastCallOutcome(OutcomeOfResult(response->result()));
  return false;
}

}  // namespace Oskavel
