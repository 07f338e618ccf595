/*
 * Puts scripted behaviour between incoming calls and the service that answers them.
 * InterceptingService logs each call, looks up the behaviour for its service and method, and
 * either forwards it at once or wraps the answer in a closure that can be held at a gate, delayed,
 * replaced or dropped. Hooks keeps behaviours, counts, log and gates under mutex_, and the queue
 * of timed answers under timer_mutex_, which one timer thread drains. Where both locks are needed,
 * mutex_ is taken first. Answers run with neither lock held, because they may call back into
 * Hooks.
 */
#include "emulator/Services/Hooks.h"

#include <iostream>
#include <memory>

namespace emulator {

namespace {

using AnyReply = rpcline::reply_handle<google::protobuf::Message>;

// Lets a service answer a call whose reply the hooks already hold.
class ForwardingChannel : public rpcline::server_call_channel {
 public:
  // peer_ is read from the member reply_, since the parameter has been moved from by then. This
  // relies on reply_ being declared before peer_.
  ForwardingChannel(AnyReply reply, std::string name)
      : reply_(std::move(reply)), name_(std::move(name)), peer_(reply_.peer()) {}
  void send_response(const google::protobuf::Message& response) override { reply_.send(response); }
  void send_error(int32_t code, const std::string& text) override { reply_.send_error(code, text); }
  void send_frames(const std::vector<std::string>& frames) override { reply_.send_frames(frames); }
  const std::string& method_name() const override { return name_; }
  const std::string& peer() const override { return peer_; }

 private:
  AnyReply reply_;
  std::string name_;
  std::string peer_;
};

// Applies a ResponseEdit to the handler's answer on its way out.
class EditingChannel : public rpcline::server_call_channel {
 public:
  // Takes ownership of inner, which is destroyed together with this channel.
  EditingChannel(rpcline::server_call_channel* inner, ResponseEdit edit) : inner_(inner), edit_(std::move(edit)) {}
  void send_response(const google::protobuf::Message& response) override {
    // The response is const, so the edit works on a new message of the same concrete type.
    std::unique_ptr<google::protobuf::Message> edited(response.New());
    edited->CopyFrom(response);
    Apply(edited.get());
    inner_->send_response(*edited);
  }
  void send_error(int32_t code, const std::string& text) override { inner_->send_error(code, text); }
  void send_frames(const std::vector<std::string>& frames) override { inner_->send_frames(frames); }
  const std::string& method_name() const override { return inner_->method_name(); }
  const std::string& peer() const override { return inner_->peer(); }

 private:
  // The order matters: clearing comes after the result is set, so a cleared_field of "result"
  // wins, and a list cleared here is resized from empty. A field name the message lacks is
  // skipped, so one edit can be applied to different response types.
  void Apply(google::protobuf::Message* message) const {
    const auto* descriptor = message->GetDescriptor();
    const auto* reflection = message->GetReflection();
    if (edit_.result) {
      const auto* field = descriptor->FindFieldByName("result");
      if (field && field->type() == google::protobuf::FieldDescriptor::TYPE_ENUM && !field->is_repeated()) {
        reflection->SetEnumValue(message, field, *edit_.result);
      }
    }
    if (!edit_.cleared_field.empty()) Clear(message, edit_.cleared_field);
    const auto* list = edit_.repeated_field.empty() ? nullptr : descriptor->FindFieldByName(edit_.repeated_field);
    if (!list || !list->is_repeated()) return;
    // A negative count_change removes entries from the end and stops at an empty list: -3 on a
    // list of two leaves none. Only one of the two loops runs, depending on the sign.
    for (int n = edit_.count_change; n < 0 && reflection->FieldSize(*message, list) > 0; ++n) {
      reflection->RemoveLast(message, list);
    }
    for (int n = 0; n < edit_.count_change; ++n) AddCopyOfLast(message, list);
  }

  // Clears the field at `path` (see ResponseEdit::cleared_field); a path
  // that names no field changes nothing.
  static void Clear(google::protobuf::Message* message, const std::string& path) {
    const auto dot = path.find('.');
    const auto* reflection = message->GetReflection();
    // Without a dot, substr(0, npos) is the whole path. With "a.b", the field "a" is looked up
    // here and "b" is passed down to the recursion.
    const auto* field = message->GetDescriptor()->FindFieldByName(path.substr(0, dot));
    if (!field) return;
    if (dot == std::string::npos) {
      reflection->ClearField(message, field);
      return;
    }
    if (field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) return;
    const std::string rest = path.substr(dot + 1);
    if (field->is_repeated()) {
      // The rest of the path is applied to every element, so "a.b" on a repeated a clears b in
      // each of them.
      for (int i = 0; i < reflection->FieldSize(*message, field); ++i) {
        Clear(reflection->MutableRepeatedMessage(message, field, i), rest);
      }
    } else if (reflection->HasField(*message, field)) {
      Clear(reflection->MutableMessage(message, field), rest);
    }
  }

  // An empty list gets a zero, false or empty entry instead of a copy. Floating-point lists fall
  // to the default case and stay as they are.
  static void AddCopyOfLast(google::protobuf::Message* message, const google::protobuf::FieldDescriptor* list) {
    using FD = google::protobuf::FieldDescriptor;
    const auto* reflection = message->GetReflection();
    // The size is taken before adding, so last still points at the old final entry once the new
    // one exists.
    const int size = reflection->FieldSize(*message, list);
    const int last = size - 1;
    switch (list->cpp_type()) {
      case FD::CPPTYPE_INT32:
        reflection->AddInt32(message, list, size ? reflection->GetRepeatedInt32(*message, list, last) : 0);
        break;
      case FD::CPPTYPE_INT64:
        reflection->AddInt64(message, list, size ? reflection->GetRepeatedInt64(*message, list, last) : 0);
        break;
      case FD::CPPTYPE_UINT32:
        reflection->AddUInt32(message, list, size ? reflection->GetRepeatedUInt32(*message, list, last) : 0);
        break;
      case FD::CPPTYPE_UINT64:
        reflection->AddUInt64(message, list, size ? reflection->GetRepeatedUInt64(*message, list, last) : 0);
        break;
      case FD::CPPTYPE_BOOL:
        reflection->AddBool(message, list, size ? reflection->GetRepeatedBool(*message, list, last) : false);
        break;
      case FD::CPPTYPE_ENUM:
        reflection->AddEnumValue(message, list, size ? reflection->GetRepeatedEnumValue(*message, list, last) : 0);
        break;
      case FD::CPPTYPE_STRING:
        reflection->AddString(message, list,
                              size ? reflection->GetRepeatedString(*message, list, last) : std::string());
        break;
      case FD::CPPTYPE_MESSAGE: {
        auto* added = reflection->AddMessage(message, list);
        if (size) added->CopyFrom(reflection->GetRepeatedMessage(*message, list, last));
        break;
      }
      default:
        break;
    }
  }

  std::unique_ptr<rpcline::server_call_channel> inner_;
  ResponseEdit edit_;
};

// The channel the handler answers on: the edit applied, when there is one.
rpcline::server_call_channel* Edited(rpcline::server_call_channel* channel, const ResponseEdit& edit) {
  // With an edit, the new channel owns the one passed in, so the caller must go on with the
  // returned pointer only.
  return edit.Empty() ? channel : new EditingChannel(channel, edit);
}

}  // namespace

// The thread starts during construction, so the members TimerLoop uses must be declared before
// timer_.
Hooks::Hooks() : timer_([this] { TimerLoop(); }) {}

Hooks::~Hooks() { Stop(); }

void Hooks::SetBehaviour(const std::string& service, const std::string& method, MethodBehaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviours_[{service, method}] = std::move(behaviour);
  // Remembers the calls made so far, so that after_calls counts from this moment and not from the
  // start.
  behaviour_base_[{service, method}] = call_counts_[{service, method}];
  // Setting a behaviour closes the gate again, even if it was opened earlier. Calls already held
  // stay held.
  gate_open_[{service, method}] = false;
}

void Hooks::ClearBehaviours() {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviours_.clear();
    OpenGates(released);
  }
  // Done after the lock is released, because RunLater runs the work on this thread once the hooks
  // are stopped.
  for (auto& answer : released) RunLater(0, std::move(answer));
}

void Hooks::OpenGates(std::vector<std::function<void()>>& released) {
  for (auto& [key, answers] : held_) {
    for (auto& answer : answers) released.push_back(std::move(answer));
  }
  held_.clear();
  // A call may have read its gated behaviour but not yet reached PassGate. Marking known gates
  // open lets it through, where otherwise it would be held after the release.
  for (auto& [key, open] : gate_open_) open = true;
}

void Hooks::OpenGate(const std::string& service, const std::string& method) {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_[{service, method}] = true;
    auto it = held_.find({service, method});
    if (it != held_.end()) {
      released = std::move(it->second);
      held_.erase(it);
    }
  }
  // On the timer thread, in order: the test's thread does no handler's work.
  for (auto& answer : released) RunLater(0, std::move(answer));
}

std::size_t Hooks::WaitingAtGate(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = held_.find({service, method});
  return it == held_.end() ? 0 : it->second.size();
}

bool Hooks::WaitForGate(const std::string& service, const std::string& method, std::size_t count,
                        std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Shares the condition variable with WaitForRequests; PassGate signals it when it holds an
  // answer. The count is of calls held now, so released ones no longer contribute.
  return logged_.wait_for(lock, timeout, [&] {
    const auto it = held_.find({service, method});
    return (it == held_.end() ? 0 : it->second.size()) >= count;
  });
}

void Hooks::PassGate(const std::string& service, const std::string& method, std::function<void()> answer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool stopping;
    {
      // Stop sets stopping_ and empties the gates under both locks. An answer is therefore either
      // held in time for Stop to release it, or sees stopping_ and runs at once.
      std::lock_guard<std::mutex> timer_lock(timer_mutex_);
      stopping = stopping_;
    }
    if (!stopping && !gate_open_[{service, method}]) {
      held_[{service, method}].push_back(std::move(answer));
      // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
      // test below.
      answer = nullptr;
    }
  }
  if (answer) {
    answer();
  } else {
    logged_.notify_all();
  }
}

std::optional<MethodBehaviour> Hooks::BehaviourOf(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = behaviours_.find({service, method});
  if (it == behaviours_.end()) return std::nullopt;
  if (it->second.after_calls > 0) {
    // Calls are counted before their behaviour is looked up.
    const auto count = call_counts_.find({service, method});
    const auto base = behaviour_base_.find({service, method});
    // With after_calls 2 and a base of 5, the calls counted 6 and 7 give 1 and 2 and behave
    // normally; the call counted 8 gives 3 and gets the behaviour.
    const std::size_t since = (count == call_counts_.end() ? 0 : count->second) -
                              (base == behaviour_base_.end() ? 0 : base->second);
    if (since <= it->second.after_calls) return std::nullopt;
  }
  return it->second;
}

void Hooks::SetLogging(bool logging) {
  std::lock_guard<std::mutex> lock(mutex_);
  logging_ = logging;
}

void Hooks::Log(const std::string& service, const std::string& method, const google::protobuf::Message& request,
               const std::string& peer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted even when logging is off, since CallCount and after_calls depend on it.
    ++call_counts_[{service, method}];
    if (!logging_) return;
    log_.push_back({service, method, request.SerializeAsString(), std::chrono::steady_clock::now(), peer});
    log_bytes_ += log_.back().request.size();
    // Drops the oldest entries until both limits hold. The newest is kept even if it alone exceeds
    // the byte limit, so waiters can still see it.
    while (log_.size() > kMaxLoggedRequests || (log_bytes_ > kMaxLoggedBytes && log_.size() > 1)) {
      log_bytes_ -= log_.front().request.size();
      log_.pop_front();
    }
  }
  logged_.notify_all();
}

std::vector<LoggedRequest> Hooks::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LoggedRequest>(log_.begin(), log_.end());
}

std::vector<LoggedRequest> Hooks::Requests(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (r.service == service && r.method == method) out.push_back(r);
  }
  return out;
}

void Hooks::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  log_bytes_ = 0;
}

std::size_t Hooks::CallCount(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = call_counts_.find({service, method});
  return it == call_counts_.end() ? 0 : it->second;
}

bool Hooks::WaitForRequests(const std::string& service, const std::string& method, std::size_t count,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts entries in the log, not calls: requests that were trimmed, cleared or made with logging
  // off do not count. Returns false if the timeout passes first.
  return logged_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : log_) n += (r.service == service && r.method == method) ? 1 : 0;
    return n >= count;
  });
}

void Hooks::RunLater(int delay_ms, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    if (!stopping_) {
      // timer_order_ gives each entry its own number, which tells apart entries with the same due
      // time.
      timed_.push(
          {std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), timer_order_++, std::move(work)});
      work = nullptr;
    }
  }
  if (work) {
    work();  // stopped: answer now rather than never
  } else {
    // The new entry may be due before the one the timer thread is sleeping for, so it must look at
    // the queue again.
    timer_wake_.notify_one();
  }
}

void Hooks::Stop() {
  std::vector<std::function<void()>> released;
  {
    // Both locks are held so that no call can slip into a gate between setting stopping_ and
    // emptying the gates.
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> timer_lock(timer_mutex_);
    stopping_ = true;
    OpenGates(released);
  }
  // Answer held calls now rather than never.
  for (auto& answer : released) answer();
  timer_wake_.notify_one();
  // Joining waits until the queue is drained. A second Stop finds nothing to join, which lets the
  // destructor follow an explicit call. Must not be called from the timer thread, which cannot
  // join itself.
  if (timer_.joinable()) timer_.join();
}

void Hooks::TimerLoop() {
  std::unique_lock<std::mutex> lock(timer_mutex_);
  for (;;) {
    if (timed_.empty()) {
      // Checked only when the queue is empty, so entries still queued at Stop are run, without
      // waiting for their due time, before the thread ends.
      if (stopping_) return;
      timer_wake_.wait(lock);
      continue;
    }
    // A copy: RunLater may grow the queue (and move its entries) while this
    // thread waits with the lock released.
    const auto due = timed_.top().due;
    if (!stopping_ && std::chrono::steady_clock::now() < due) {
      // After any wake-up the loop starts over, as an earlier entry may have arrived or Stop may
      // have been called.
      timer_wake_.wait_until(lock, due);
      continue;
    }
    // top() gives only const access; the entry is popped right after its work is moved out.
    auto work = std::move(const_cast<Timed&>(timed_.top()).work);
    timed_.pop();
    // The work may call RunLater, as a gated answer with a delay does, and that takes this same
    // mutex.
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      // A delayed answer that fails must not end the instrument.
      std::cerr << "vornalith-emulator: a delayed answer failed: " << e.what() << std::endl;
    }
    lock.lock();
  }
}

InterceptingService::InterceptingService(rpcline::service* target, Hooks* hooks, SessionState* session)
    : target_(target), hooks_(hooks), session_(session) {}

const google::protobuf::ServiceDescriptor* InterceptingService::GetDescriptor() { return target_->GetDescriptor(); }

const google::protobuf::Message& InterceptingService::GetRequestPrototype(
    const google::protobuf::MethodDescriptor* method) const {
  return target_->GetRequestPrototype(method);
}

const google::protobuf::Message& InterceptingService::GetResponsePrototype(
    const google::protobuf::MethodDescriptor* method) const {
  return target_->GetResponsePrototype(method);
}

void InterceptingService::call_method(const google::protobuf::MethodDescriptor* method,
                                      const google::protobuf::Message& request, rpcline::server_call_channel* channel) {
  const std::string& service = method->service()->name();
  if (session_) session_->Touch(channel->peer());
  // Must come before BehaviourOf, which expects the current call to be in the count already.
  hooks_->Log(service, method->name(), request, channel->peer());
  const auto behaviour = hooks_->BehaviourOf(service, method->name());
  if (!behaviour) {
    target_->call_method(method, request, channel);
    return;
  }
  // With nothing but an edit, or a behaviour that changes nothing, the call needs no copy of the
  // request and runs directly on this thread.
  if (behaviour->delay_ms <= 0 && !behaviour->silent && !behaviour->raw_reply && !behaviour->fail_code &&
      !behaviour->gated) {
    target_->call_method(method, request, Edited(channel, behaviour->edit));
    return;
  }

  // The request dies when this call returns; a delayed answer needs its own.
  std::shared_ptr<google::protobuf::Message> copy(request.New());
  copy->CopyFrom(request);
  // The reply owns the channel from here on, whoever answers.
  AnyReply reply(channel);
  // Holds its own copy of the behaviour, so later changes to the hooks do not affect a waiting
  // call. It also holds this, so the service and its target must live until the answer has run.
  // Silence wins over a raw reply, and a raw reply over a failure code.
  auto answer = [this, method, behaviour = *behaviour, copy, reply]() mutable {
    if (behaviour.silent) {
      reply.abandon();
    } else if (behaviour.raw_reply) {
      reply.send_frames(*behaviour.raw_reply);
    } else if (behaviour.fail_code) {
      reply.send_error(*behaviour.fail_code, behaviour.fail_text);
    } else {
      target_->call_method(method, *copy, Edited(new ForwardingChannel(reply, method->name()), behaviour.edit));
    }
  };
  // The gate is considered first, so hold_worker has no effect on a gated call: its delay always
  // goes through the timer.
  if (behaviour->gated) {
    // The delay, if any, counts from the gate's opening.
    if (behaviour->delay_ms > 0) {
      hooks_->PassGate(service, method->name(), [hooks = hooks_, delay = behaviour->delay_ms,
                                                  answer = std::move(answer)]() mutable {
        hooks->RunLater(delay, std::move(answer));
      });
    } else {
      hooks_->PassGate(service, method->name(), std::move(answer));
    }
  } else if (behaviour->delay_ms > 0 && behaviour->hold_worker) {
    // Blocks the thread that delivered the call for the whole delay, while the branch below frees
    // it and leaves the answer to the timer thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(behaviour->delay_ms));
    answer();
  } else if (behaviour->delay_ms > 0) {
    hooks_->RunLater(behaviour->delay_ms, std::move(answer));
  } else {
    answer();
  }
}

}  // namespace emulator
