/*
 * Runs a proxy on one thread that polls an eventfd, the SUB socket, the client-facing ROUTER and
 * XPUB, and a DEALER per client. Requests are counted and passed on; replies are matched to their
 * request by event id, altered by any fault set for that method, and held in a time-ordered queue
 * until due. Notifications, forwarded or injected, share one outgoing queue. Public calls either
 * post work to that thread or touch the fault and request maps under a mutex. Sockets, queues and
 * connection state belong to the proxy thread once it runs, so they need no lock.
 */
#include "support/FaultyInstrument.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <future>
#include <stdexcept>

#include <google/protobuf/message_lite.h>

#include "proto/rpcline.pb.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// The frames of one message; false when none waits.
bool ReceiveAll(zmq::socket_t& socket, std::vector<std::string>* frames) {
  frames->clear();
  for (;;) {
    zmq::message_t frame;
    // Only the first receive is non-blocking. ZeroMQ delivers a multipart message whole, so once
    // its first frame is here the blocking receives for the rest do not stall the loop.
    if (!socket.recv(frame, frames->empty() ? zmq::recv_flags::dontwait : zmq::recv_flags::none)) return false;
    frames->push_back(frame.to_string());
    if (!frame.more()) return true;
  }
}

void SendAll(zmq::socket_t& socket, const std::vector<std::string>& frames) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    socket.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
  }
}

std::string Loopback(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace

// A reply on its way to the client: its envelope and its frames.
struct FaultyInstrument::Pending {
  std::string identity;
  std::string event_id;
  Frames frames;
};

struct FaultyInstrument::Injection {
  std::function<std::string(std::uint64_t)> make;
  std::uint64_t count = 0;
  // Both the index for the next call of `make` and the number of frames made so far; the injection
  // is over when it reaches `count`.
  std::uint64_t next = 0;
  double per_second = 0;
  Clock::time_point start;
};

// One client connection's way to the instrument, and the calls on it.
struct FaultyInstrument::Upstream {
  zmq::socket_t dealer;
  std::string identity;
  std::map<std::string, std::pair<std::string, std::string>> calls;  // event id -> service, method
};

class FaultyInstrument::Loop {
 public:
  // Everything the thread uses is set up here before it starts: the sockets move to it with the
  // thread's creation, and the owner's port is not written again, so it can be read without a
  // lock.
  Loop(FaultyInstrument* owner) : owner_(owner), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_ < 0) throw std::runtime_error("no eventfd");
    sub_ = zmq::socket_t(context_, zmq::socket_type::sub);
    sub_.set(zmq::sockopt::linger, 0);
    sub_.set(zmq::sockopt::subscribe, "");
    sub_.connect(owner_->instrument_notifications_);
    for (int attempt = 0; attempt < 200 && owner_->rpc_port_ == 0; ++attempt) {
      zmq::socket_t router = MakeRouter();
      router.bind("tcp://127.0.0.1:*");
      const std::string endpoint = router.get(zmq::sockopt::last_endpoint);
      const int port = std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
      // The notification port is one higher, and 65535 has no successor. On this path and on a
      // failed second bind, the local sockets are destroyed and another round asks for a new port.
      if (port >= 65535) continue;
      zmq::socket_t xpub = MakeXpub();
      try {
        xpub.bind(Loopback(port + 1));
      } catch (const zmq::error_t&) {
        continue;
      }
      router_ = std::move(router);
      xpub_ = std::move(xpub);
      owner_->rpc_port_ = port;
    }
    if (owner_->rpc_port_ == 0) throw std::runtime_error("no free pair of loopback ports");
    thread_ = std::thread([this] { Run(); });
  }

  ~Loop() {
    // The flag is set before the wake-up so that the loop sees it when poll returns. The join must
    // come before the eventfd is closed and the members go, because the thread uses them all.
    stop_ = true;
    Wake();
    thread_.join();
    ::close(wake_);
  }

  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(work_mutex_);
      work_.push_back(std::move(work));
    }
    Wake();
  }

 private:
  // What waits here for the client, in frames and in bytes (floods of
  // frames of megabytes are measured in the same process).
  static constexpr std::size_t kMaxQueuedNotifications = 10000;
  // 32 MiB. Both limits hold back only the rate or flood injection; forwarded notifications and
  // single injected frames are queued regardless.
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{32} << 20;

  zmq::socket_t MakeRouter() {
    zmq::socket_t router(context_, zmq::socket_type::router);
    router.set(zmq::sockopt::linger, 0);
    return router;
  }
  zmq::socket_t MakeXpub() {
    zmq::socket_t xpub(context_, zmq::socket_type::xpub);
    xpub.set(zmq::sockopt::linger, 0);
    // Injected floods wait for the client instead of being dropped here.
    xpub.set(zmq::sockopt::xpub_nodrop, 1);
    // A small limit keeps the backlog in the outgoing queue, where it can be measured and where a
    // drop can discard it, instead of inside the socket.
    xpub.set(zmq::sockopt::sndhwm, 16);
    return xpub;
  }

  void Wake() {
    const std::uint64_t one = 1;
    // The eventfd adds up writes, so several wake-ups before the loop gets round to reading become
    // one.
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  }

 public:
  // Forgets clients, held replies and queued notifications along with the ports. A running
  // injection survives: it pauses while disconnected, and one with a rate catches up after the
  // restore, since its due count follows elapsed time. At 100 a second, a gap of two seconds
  // leaves about 200 frames due at once.
  void Drop() {
    if (!connected_) return;
    router_.close();
    xpub_.close();
    upstreams_.clear();
    delayed_.clear();
    outgoing_.clear();
    outgoing_bytes_ = 0;
    connected_ = false;
  }

  void Restore() {
    if (connected_) return;
    router_ = MakeRouter();
    xpub_ = MakeXpub();
    router_.bind(Loopback(owner_->rpc_port_));
    xpub_.bind(Loopback(owner_->rpc_port_ + 1));
    connected_ = true;
  }

  // Frames arriving while the connection is down are discarded. The byte total must change
  // together with the queue, as the injection limit relies on it.
  void Queue(std::string frame) {
    if (!connected_) return;
    outgoing_bytes_ += frame.size();
    outgoing_.push_back(std::move(frame));
  }

  void StartInjection(Injection injection) { injection_ = std::move(injection); }
  void StopInjection() { injection_.reset(); }
  void SetForwarding(bool forward) { forward_ = forward; }

 private:
  void Run() {
    std::vector<std::string> frames;
    while (!stop_) {
      // Built anew each round, because the sockets, the set of clients and the wish to write can
      // all change in between.
      std::vector<zmq::pollitem_t> items;
      items.push_back({nullptr, wake_, ZMQ_POLLIN, 0});
      items.push_back({sub_.handle(), 0, ZMQ_POLLIN, 0});
      if (connected_) {
        items.push_back({router_.handle(), 0, ZMQ_POLLIN, 0});
        // Write readiness is asked for only with something to send; an idle socket is nearly
        // always writable and would make poll return at once, over and over.
        items.push_back({xpub_.handle(), 0, static_cast<short>(ZMQ_POLLIN | (outgoing_.empty() ? 0 : ZMQ_POLLOUT)), 0});
      }
      // By identity: posted work may drop the connection, and every
      // upstream with it, before they are read.
      std::vector<std::string> dealers;
      for (auto& [identity, upstream] : upstreams_) {
        items.push_back({upstream->dealer.handle(), 0, ZMQ_POLLIN, 0});
        dealers.push_back(identity);
      }
      zmq::poll(items.data(), items.size(), NextTimeout());

      if (items[0].revents & ZMQ_POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the counter to zero; otherwise the descriptor would stay readable and
        // poll would never sleep.
        [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof count);
      }
      RunPostedWork();
      if (stop_) break;

      while (ReceiveAll(sub_, &frames)) {
        // The socket is drained even when forwarding is off, so notifications from that time are
        // thrown away and do not appear later.
        if (forward_ && !frames.empty()) Queue(frames.front());
      }
      // Handling a request or reply may drop the connection (posted work
      // runs first), so each step checks again.
      if (connected_) {
        while (connected_ && ReceiveAll(router_, &frames)) ForwardRequest(frames);
        // These messages have to be read although they are ignored, or the socket would stay
        // readable and keep waking the loop.
        while (connected_ && ReceiveAll(xpub_, &frames)) {
          // Subscriptions of the client: everything goes to every subscriber.
        }
      }
      for (const std::string& identity : dealers) {
        auto found = upstreams_.find(identity);
        if (found == upstreams_.end()) continue;
        while (ReceiveAll(found->second->dealer, &frames)) TakeReply(found->second.get(), frames);
      }
      // Comes after the replies are taken, so one without a delay leaves in the same round.
      // Injection likewise precedes the flush, which sends what was just made.
      SendDueReplies();
      Inject();
      FlushNotifications();
    }
  }

  void RunPostedWork() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard<std::mutex> lock(work_mutex_);
      // Swapping the list out lets the work run without the lock, so other threads can post
      // meanwhile. Their wake-up brings on another round.
      work.swap(work_);
    }
    for (auto& item : work) item();
  }

  std::chrono::milliseconds NextTimeout() const {
    auto timeout = std::chrono::milliseconds(100);
    const auto now = Clock::now();
    if (!delayed_.empty()) {
      // The cast truncates: with 0.6 ms left the timeout is 0, and the loop turns quickly until
      // the reply is due.
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.begin()->first - now));
    }
    if (injection_) {
      // At a rate: look again each millisecond; as fast as the client takes
      // them: at once while there is room, else when the socket has room.
      if (injection_->per_second > 0) {
        timeout = std::chrono::milliseconds(1);
      } else if (outgoing_.empty()) {
        timeout = std::chrono::milliseconds(0);
      }
    }
    // An overdue reply gives a negative difference, and poll takes a negative timeout as waiting
    // without end.
    return std::max(timeout, std::chrono::milliseconds(0));
  }

  // [identity, "", event id, header, payload...] from the client.
  void ForwardRequest(const std::vector<std::string>& frames) {
    if (frames.size() < 4) return;
    const std::string& identity = frames[0];
    rpcline::rpc_request_header header;
    header.ParseFromString(frames[3]);
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      // Counted before forwarding and whatever fault is set. Faults act on replies only, so the
      // instrument still receives a request whose answer will be dropped.
      ++owner_->requests_[{header.service(), header.method()}];
    }
    // A DEALER per client identity keeps clients apart: replies come back on the socket of the
    // client that asked, and equal event ids from two clients do not clash.
    auto& upstream = upstreams_[identity];
    if (!upstream) {
      upstream = std::make_unique<Upstream>();
      upstream->identity = identity;
      upstream->dealer = zmq::socket_t(context_, zmq::socket_type::dealer);
      upstream->dealer.set(zmq::sockopt::linger, 0);
      upstream->dealer.connect(owner_->instrument_rpc_);
    }
    upstream->calls[frames[2]] = {header.service(), header.method()};
    // Leaves out the identity frame, which only this ROUTER needs; TakeReply puts it back from the
    // upstream.
    SendAll(upstream->dealer, std::vector<std::string>(frames.begin() + 1, frames.end()));
  }

  // ["", event id, header, payload...] from the instrument.
  void TakeReply(Upstream* upstream, const std::vector<std::string>& frames) {
    if (frames.size() < 3) return;
    Pending pending{upstream->identity, frames[1], Frames(frames.begin() + 2, frames.end())};
    // Copied under the lock and applied after its release, so `mutate` runs unlocked and a later
    // SetFault cannot change it midway. The lookup happens when the reply arrives, so a fault also
    // hits requests already under way.
    std::optional<Fault> fault;
    auto call = upstream->calls.find(frames[1]);
    if (call != upstream->calls.end()) {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      auto found = owner_->faults_.find(call->second);
      if (found != owner_->faults_.end()) fault = found->second;
    }
    // Erased before the drop check, so silenced calls do not pile up. A second reply with the same
    // event id finds no entry and passes unaltered.
    if (call != upstream->calls.end()) upstream->calls.erase(call);
    int copies = 1;
    auto due = Clock::now();
    if (fault) {
      if (fault->drop) return;
      if (fault->replace) pending.frames = *fault->replace;
      if (fault->mutate) fault->mutate(&pending.frames);
      due += std::chrono::milliseconds(fault->delay_ms);
      // `duplicates` of 2 sends three copies; a negative value still sends one.
      copies += std::max(0, fault->duplicates);
    }
    // A multimap keeps equal keys in insertion order, so replies due at the same moment stay in
    // sequence, while a delayed one can be overtaken by later replies.
    for (int i = 0; i < copies; ++i) delayed_.emplace(due, pending);
  }

  void SendDueReplies() {
    const auto now = Clock::now();
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
      Pending pending = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
      if (!connected_) continue;
      std::vector<std::string> frames{pending.identity, std::string(), pending.event_id};
      frames.insert(frames.end(), pending.frames.begin(), pending.frames.end());
      SendAll(router_, frames);
    }
  }

  void Inject() {
    if (!injection_ || !connected_) return;
    Injection& injection = *injection_;
    std::uint64_t due = injection.count;
    if (injection.per_second > 0) {
      const double seconds = std::chrono::duration<double>(Clock::now() - injection.start).count();
      // The extra one makes frame 0 due at once. At 100 a second, 0.25 s after the start, 26
      // frames are due, capped by `count`.
      due = std::min(due, static_cast<std::uint64_t>(seconds * injection.per_second) + 1);
    }
    // Stops at the limits and resumes in a later round from the same index, so no frame is
    // skipped. Size is checked before adding, so the queue can pass the byte limit by one frame:
    // 31 MiB plus a 5 MiB frame gives 36.
    while (injection.next < due && outgoing_.size() < kMaxQueuedNotifications &&
           (outgoing_.empty() || outgoing_bytes_ < kMaxQueuedBytes)) {
      Queue(injection.make(injection.next++));
      ++owner_->injected_;
    }
    // Ends once the last frame is queued, not sent; what waits in the outgoing queue still goes
    // out, also after StopInjecting.
    if (injection.next >= injection.count) injection_.reset();
  }

  void FlushNotifications() {
    while (connected_ && !outgoing_.empty()) {
      try {
        // The frame is removed only after the socket has accepted it, so a refused one stays at
        // the front and the order holds.
        if (!xpub_.send(zmq::buffer(outgoing_.front()), zmq::send_flags::dontwait)) return;  // full: later
      } catch (const zmq::error_t&) {
        return;
      }
      outgoing_bytes_ -= outgoing_.front().size();
      outgoing_.pop_front();
    }
  }

  FaultyInstrument* owner_;
  const int wake_;
  // Declared before the sockets so that it is destroyed after them; closing a context waits until
  // its sockets are closed.
  zmq::context_t context_;
  zmq::socket_t router_;
  zmq::socket_t xpub_;
  zmq::socket_t sub_;
  bool connected_ = true;
  bool forward_ = true;
  std::map<std::string, std::unique_ptr<Upstream>> upstreams_;
  std::multimap<Clock::time_point, Pending> delayed_;
  std::deque<std::string> outgoing_;
  std::size_t outgoing_bytes_ = 0;
  std::optional<Injection> injection_;
  std::mutex work_mutex_;
  std::vector<std::function<void()>> work_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

FaultyInstrument::FaultyInstrument(std::string instrument_rpc_endpoint, std::string instrument_notification_endpoint)
    : instrument_rpc_(std::move(instrument_rpc_endpoint)),
      instrument_notifications_(std::move(instrument_notification_endpoint)),
      loop_(std::make_unique<Loop>(this)) {}

// Joins the proxy thread while the mutex, maps and counter it uses still exist.
FaultyInstrument::~FaultyInstrument() { loop_.reset(); }

std::string FaultyInstrument::rpc_endpoint() const { return Loopback(rpc_port_); }

std::string FaultyInstrument::notification_endpoint() const { return Loopback(rpc_port_ + 1); }

// Replaces the whole earlier fault of this method; fields of the two are not merged.
void FaultyInstrument::SetFault(const std::string& service, const std::string& method, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[{service, method}] = std::move(fault);
}

void FaultyInstrument::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::size_t FaultyInstrument::Requests(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = requests_.find({service, method});
  return found == requests_.end() ? 0 : found->second;
}

FaultyInstrument::Frames FaultyInstrument::OkReply(const std::string& payload) {
  return {rpcline::rpc_response_header().SerializeAsString(), payload};
}

FaultyInstrument::Frames FaultyInstrument::OkReply(const google::protobuf::MessageLite& payload) {
  return OkReply(payload.SerializeAsString());
}

FaultyInstrument::Frames FaultyInstrument::ErrorReply(int application_error, const std::string& text) {
  rpcline::rpc_response_header header;
  header.set_status(rpcline::rpc_response_header::APPLICATION_ERROR);
  header.set_application_error(application_error);
  header.set_error(text);
  return {header.SerializeAsString()};
}

// Must not be called on the proxy thread itself, which includes `make` and `mutate`: it would wait
// for work that only it can run. The promise is shared because std::function needs a copyable
// callable.
void FaultyInstrument::RunOnLoop(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  loop_->Post([work = std::move(work), done] {
    work();
    done->set_value();
  });
  finished.wait();
}

// Returns without waiting, so injected() may lag behind. Work runs in posting order, so a later
// call that does wait returns after this frame has been handled.
void FaultyInstrument::Inject(std::string frame) {
  loop_->Post([this, frame = std::move(frame)]() mutable {
    loop_->Queue(std::move(frame));
    ++injected_;
  });
}

void FaultyInstrument::Inject(const google::protobuf::MessageLite& notification) {
  Inject(notification.SerializeAsString());
}

void FaultyInstrument::InjectAtRate(std::function<std::string(std::uint64_t)> make, std::uint64_t count,
                                    double per_second) {
  Injection injection;
  injection.make = std::move(make);
  injection.count = count;
  injection.per_second = per_second;
  injection.start = Clock::now();
  // Capturing the local by reference works only because RunOnLoop waits until the work is done.
  RunOnLoop([this, &injection] { loop_->StartInjection(std::move(injection)); });
}

void FaultyInstrument::StopInjecting() {
  RunOnLoop([this] { loop_->StopInjection(); });
}

void FaultyInstrument::SetForwardingNotifications(bool forward) {
  RunOnLoop([this, forward] { loop_->SetForwarding(forward); });
}

void FaultyInstrument::DropConnection() {
  RunOnLoop([this] { loop_->Drop(); });
}

void FaultyInstrument::RestoreConnection() {
  RunOnLoop([this] { loop_->Restore(); });
}

}  // namespace testsupport
