#pragma once
// Test hooks of the emulator: a log of every request received, in order and
// with the time it arrived, and per-method behaviours (delay the answer,
// fail it, stay silent, answer with raw frames, change the result, the
// length of a list or clear a field in the handler's own answer). Every served service is wrapped in an InterceptingService that
// applies them before the service's own handler runs.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "emulator/Services/SessionServices.h"
#include "rpcline/service.h"

namespace emulator {

struct LoggedRequest {
  std::string service;  // short name, e.g. "ClientService"
  std::string method;   // rpc name, e.g. "Checkpoint"
  std::string request;  // the serialized request message
  std::chrono::steady_clock::time_point received;
  std::string peer;  // who sent it (the transport's name for the connection)
};

// A change of the handler's own answer, made before it is sent.
struct ResponseEdit {
  // The response's `result` field becomes this (the handler's work stands).
  std::optional<std::int32_t> result;
  // The repeated field of this name (a top-level field of the response)
  // loses its last entries (count_change < 0) or gains copies of its last
  // entry, or default entries when it has none (count_change > 0).
  std::string repeated_field;
  int count_change = 0;
  // The field at this path is cleared: names of fields joined by ".", each
  // but the last a message field; through a repeated one, in every entry
  // ("imported_record.already_existed").
  std::string cleared_field;

  bool Empty() const {
    return !result && (repeated_field.empty() || count_change == 0) && cleared_field.empty();
  }
};

struct MethodBehaviour {
  int delay_ms = 0;  // answer this much later (the worker is not held)
  // Spend the delay on the serving thread instead, as a slow handler would.
  bool hold_worker = false;
  // Answer with an application error instead of running the handler.
  std::optional<std::int32_t> fail_code;
  std::string fail_text;
  bool silent = false;  // never answer: the caller's deadline decides
  // Answer with exactly these frames after the delimiter and event id.
  std::optional<std::vector<std::string>> raw_reply;
  // Otherwise the handler answers, changed this way.
  ResponseEdit edit;
  // The behaviour holds only from the call after this many calls of the
  // method that arrive once it is set; those answer as usual.
  std::size_t after_calls = 0;
  // Hold the answer (the rest of the behaviour applied) until the test
  // opens the method's gate, so a test decides when the instrument answers
  // instead of racing a fixed delay. The worker is not held.
  bool gated = false;
};

class Hooks {
 public:
  Hooks();
  ~Hooks();  // Stop()
  Hooks(const Hooks&) = delete;
  Hooks& operator=(const Hooks&) = delete;

  void SetBehaviour(const std::string& service, const std::string& method, MethodBehaviour behaviour);
  void ClearBehaviours();
  std::optional<MethodBehaviour> BehaviourOf(const std::string& service, const std::string& method) const;

  // The log is kept only when asked for: requests can be large (uploads).
  // It keeps the newest kMaxLoggedRequests requests of at most
  // kMaxLoggedBytes together.
  static constexpr std::size_t kMaxLoggedRequests = 10000;
  static constexpr std::size_t kMaxLoggedBytes = 64 * 1024 * 1024;
  void SetLogging(bool logging);
  void Log(const std::string& service, const std::string& method, const google::protobuf::Message& request,
           const std::string& peer = std::string());
  std::vector<LoggedRequest> Requests() const;
  // Requests of one method, in order.
  std::vector<LoggedRequest> Requests(const std::string& service, const std::string& method) const;
  void ClearLog();
  // How many requests of the method arrived, counted whether or not the
  // log is kept.
  std::size_t CallCount(const std::string& service, const std::string& method) const;
  // Waits until `count` requests of the method have arrived; false on time-out.
  bool WaitForRequests(const std::string& service, const std::string& method, std::size_t count,
                       std::chrono::milliseconds timeout) const;

  // Gates (MethodBehaviour::gated). Setting the method's behaviour closes
  // its gate; OpenGate lets every held answer through, in arrival order,
  // and the calls after it pass until the behaviour is set again.
  // ClearBehaviours and Stop open every gate: no caller is left waiting.
  void OpenGate(const std::string& service, const std::string& method);
  std::size_t WaitingAtGate(const std::string& service, const std::string& method) const;
  // Waits until `count` answers of the method wait at its gate; false on time-out.
  bool WaitForGate(const std::string& service, const std::string& method, std::size_t count,
                   std::chrono::milliseconds timeout) const;
  // Holds `answer` at the method's gate, or runs it now when the gate is open.
  void PassGate(const std::string& service, const std::string& method, std::function<void()> answer);

  // Runs `work` on the hooks' timer thread after `delay_ms`. Work still
  // pending at Stop() runs at once, so no caller is left without an answer.
  void RunLater(int delay_ms, std::function<void()> work);
  void Stop();

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    std::uint64_t order;
    std::function<void()> work;
    bool operator>(const Timed& other) const {
      return due != other.due ? due > other.due : order > other.order;
    }
  };
  void TimerLoop();

  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::map<std::pair<std::string, std::string>, MethodBehaviour> behaviours_;
  std::deque<LoggedRequest> log_;
  std::size_t log_bytes_ = 0;
  std::map<std::pair<std::string, std::string>, std::size_t> call_counts_;
  // The method's call count when its behaviour was set.
  std::map<std::pair<std::string, std::string>, std::size_t> behaviour_base_;
  bool logging_ = false;
  using Key = std::pair<std::string, std::string>;
  std::map<Key, std::vector<std::function<void()>>> held_;
  std::map<Key, bool> gate_open_;
  void OpenGates(std::vector<std::function<void()>>& released);  // all of them; mutex_ held

  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::priority_queue<Timed, std::vector<Timed>, std::greater<Timed>> timed_;
  std::uint64_t timer_order_ = 0;
  bool stopping_ = false;
  std::thread timer_;
};

// Serves `target` under its own name, logging every request and applying the
// hooks' behaviour for its method first; tells `session` (if given) who called.
class InterceptingService : public rpcline::service {
 public:
  InterceptingService(rpcline::service* target, Hooks* hooks, SessionState* session = nullptr);

  const google::protobuf::ServiceDescriptor* GetDescriptor() override;
  void call_method(const google::protobuf::MethodDescriptor* method, const google::protobuf::Message& request,
                   rpcline::server_call_channel* channel) override;
  const google::protobuf::Message& GetRequestPrototype(
      const google::protobuf::MethodDescriptor* method) const override;
  const google::protobuf::Message& GetResponsePrototype(
      const google::protobuf::MethodDescriptor* method) const override;

 private:
  rpcline::service* target_;
  Hooks* hooks_;
  SessionState* session_;
};

}  // namespace emulator
