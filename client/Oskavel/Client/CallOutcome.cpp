/*
 * Holds one outcome per thread and turns an RPC status or the instrument's result code into a
 * kind, the raw number and a readable text. The two conversions store nothing: a result reaches
 * LastCallOutcome only through SetLastCallOutcome.
 */
#include "Oskavel/Client/CallOutcome.h"

#include "API/Message/QueryResult.pb.h"
#include "rpcline/rpc.h"

namespace Oskavel {

namespace {
thread_local CallOutcome last_outcome;
}  // namespace

// The reference is to the calling thread's own slot, so that thread's next SetLastCallOutcome
// changes what it shows; copy it to keep it.
const CallOutcome& LastCallOutcome() { return last_outcome; }

void SetLastCallOutcome(CallOutcome outcome) { last_outcome = std::move(outcome); }

CallOutcome OutcomeOfRpcStatus(int status, const std::string& message) {
  switch (status) {
    case rpcline::status::OK:
      return CallOutcome::Ok();
    case rpcline::status::DEADLINE_EXCEEDED:
      return CallOutcome::Make(CallOutcome::kDeadline, status, "the instrument did not answer in time");
    case rpcline::status::APPLICATION_ERROR:
      // A long message is cut to its first 200 bytes.
      return CallOutcome::Make(CallOutcome::kInstrumentError, status,
                               message.empty() ? std::string("the instrument reported an error")
                                               : "the instrument reported an error: " + message.substr(0, 200));
    // Includes TERMINATED, with which pending calls end; `message` is dropped, but the code keeps
    // the status.
    default:
      return CallOutcome::Make(CallOutcome::kTransport, status, "the connection to the instrument failed");
  }
}

CallOutcome OutcomeOfResult(int query_result) {
  if (query_result == UldaProtocolMessage::RESULT_OK) return CallOutcome::Ok();
  std::string name;
  // A number outside the enum has no name, so its digits go into the text instead.
  if (UldaProtocolMessage::QueryResult_IsValid(query_result)) {
    name = UldaProtocolMessage::QueryResult_Name(static_cast<UldaProtocolMessage::QueryResult>(query_result));
  } else {
    name = "result " + std::to_string(query_result);
  }
  return CallOutcome::Make(CallOutcome::kRefused, query_result, "the instrument refused it (" + name + ")");
}

}  // namespace Oskavel
