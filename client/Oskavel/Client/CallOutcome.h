#pragma once
// Why the last request of this thread ended as it did: the transport failed,
// the deadline passed, the instrument refused (its result code), or there
// was no session to send it on. Every synchronous request that goes through
// CallStub or CallStubOk records its outcome here, per thread, so that code
// above the client (a worker thread of the application) can tell the user
// why an operation that only returned false failed, without every client
// operation changing its signature.
#include <string>

namespace Oskavel {

struct CallOutcome {
  enum Kind {
    kOk = 0,
    kNoSession,       // nothing connected: no request was sent
    kTransport,       // the connection failed or closed, or the request could not be sent
    kDeadline,        // no answer within the deadline
    kInstrumentError, // the instrument answered with an error of the RPC layer
    kRefused,         // the instrument answered with a result code other than OK
  };

  Kind kind = kOk;
  // The instrument's result code for kRefused, the RPC status otherwise.
  int code = 0;
  // A short text for a person: "the instrument did not answer in time",
  // "the instrument refused it (RESULT_NO_OBJECT)".
  std::string text;

  bool ok() const { return kind == kOk; }

  static CallOutcome Ok() { return {}; }
  static CallOutcome Make(Kind kind, int code, std::string text) { return {kind, code, std::move(text)}; }
};

// The outcome of this thread's last request (kOk before the first).
const CallOutcome& LastCallOutcome();
void SetLastCallOutcome(CallOutcome outcome);

// The outcome of an RPC status (rpcline::status_code) and its message.
CallOutcome OutcomeOfRpcStatus(int status, const std::string& message);
// The outcome of a result code the instrument answered (OK gives kOk).
CallOutcome OutcomeOfResult(int query_result);

}  // namespace Oskavel
