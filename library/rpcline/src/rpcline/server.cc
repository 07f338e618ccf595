/*
 * Turns request frames into handler calls and handler answers into reply frames. Each endpoint
 * bound by bind() passes its messages to core::dispatch, which counts the running call and lets
 * serve() parse the header, find service and method, parse the payload and start the handler with
 * a fresh call_channel. That channel carries the answer back to the sender, possibly long after
 * serve() has returned. The core is shared with the callbacks given to the manager, and its mutex
 * guards the service map, the closed flag and the count of running calls.
 */
#include "rpcline/server.h"

#include <climits>
#include <stdexcept>
#include <unordered_map>

#include "private/parse.h"
#include "private/pool.h"
#include "proto/rpcline.pb.h"

namespace rpcline {

namespace {

// The status is APPLICATION_ERROR for every failure; the code tells them apart, so an unknown
// method goes out with NO_SUCH_METHOD in application_error. The text travels in the header, and no
// payload frame follows.
zmq::message_t error_header(int32_t application_error, const std::string& text) {
  rpc_response_header header;
  header.set_status(rpc_response_header::APPLICATION_ERROR);
  header.set_application_error(application_error);
  header.set_error(text);
  zmq::message_t frame(header.ByteSizeLong());
  header.SerializeToArray(frame.data(), static_cast<int>(frame.size()));
  return frame;
}

void reply_error(const client_connection& sender, int32_t application_error, const std::string& text) {
  zmq::message_t frame = error_header(application_error, text);
  internal::reply_frames(sender, &frame, 1);
}

// The reply channel of one received call; kept for reuse.
class call_channel : public server_call_channel, public internal::pooled<call_channel> {
 public:
  using internal::pooled<call_channel>::operator new;
  using internal::pooled<call_channel>::operator delete;

  // `method_name` lives as long as its descriptor, for the whole process.
  call_channel(const client_connection& sender, const std::string& method_name)
      : sender_(sender), method_name_(&method_name) {}

  void send_response(const google::protobuf::Message& response) override {
    const size_t size = response.ByteSizeLong();
    zmq::message_t frames[2];  // the header with status OK is 0 bytes
    // SerializeToArray takes an int, so a response above INT_MAX bytes gets an empty frame here
    // and is turned into an error by the next test. Nothing has been sent by then, so the caller
    // sees either the two frames or the error, not both.
    frames[1].rebuild(size <= INT_MAX ? size : 0);
    if (size > INT_MAX || !response.SerializeToArray(frames[1].data(), static_cast<int>(size))) {
      send_error(rpc_response_header::INVALID_MESSAGE, "Response serialization failed.");
      return;
    }
    internal::reply_frames(sender_, frames, 2);
  }

  void send_error(int32_t application_error, const std::string& text) override {
    reply_error(sender_, application_error, text);
  }

  void send_frames(const std::vector<std::string>& frames) override {
    std::vector<zmq::message_t> out;
    for (const std::string& frame : frames) out.emplace_back(frame.data(), frame.size());
    internal::reply_frames(sender_, out.data(), out.size());
  }

  const std::string& method_name() const override { return *method_name_; }
  const std::string& peer() const override { return sender_.get_identity(); }

 private:
  client_connection sender_;
  const std::string* method_name_;
};

// Request messages of this thread, one per request type, cleared and used
// again; a handler sees its request only while it runs. A handler that
// serves another request meanwhile on the same thread gets a fresh one.
class request_cache {
 public:
  // The lookup creates the entry on first use, still without a message. That first request is
  // therefore a new object, and give_back() puts it into the entry afterwards.
  google::protobuf::Message* take(const google::protobuf::Message& prototype) {
    entry& e = entries_[&prototype];
    if (e.message == nullptr || e.in_use) return prototype.New();
    e.in_use = true;
    return e.message.get();
  }
  // `bytes` is the size of the serialized payload and decides what is kept: 65536 bytes still are,
  // 65537 are not. The message is the cached one coming back, or a new one that fills an empty
  // entry, or a surplus one that is deleted. The last happens when a nested request of the same
  // type has filled the entry first.
  void give_back(google::protobuf::Message* message, const google::protobuf::Message& prototype, size_t bytes) {
    auto it = entries_.find(&prototype);
    if (it != entries_.end() && it->second.message.get() == message) {
      it->second.in_use = false;
      // A large request would keep its memory for good.
      if (bytes > kKeptBytes) it->second.message.reset();
      return;
    }
    if (it != entries_.end() && it->second.message == nullptr && bytes <= kKeptBytes) {
      it->second.message.reset(message);
      return;
    }
    delete message;
  }

 private:
  static constexpr size_t kKeptBytes = 64 * 1024;
  struct entry {
    std::unique_ptr<google::protobuf::Message> message;
    bool in_use = false;
  };
  std::unordered_map<const google::protobuf::Message*, entry> entries_;
};

}  // namespace

class server::core {
 public:
  void add(service* s) {
    const std::string& name = s->GetDescriptor()->name();
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves the map unchanged when the name exists, so the service registered first keeps
    // serving.
    if (!services_.emplace(name, s).second) throw std::invalid_argument("service already registered: " + name);
  }

  void dispatch(const client_connection& sender, message_iterator& iter) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Tested and counted under one lock: otherwise close_and_wait() could find no running call
      // between the two steps and return just before a handler starts. A request that comes after
      // closing is dropped without a reply.
      if (closed_) return;
      ++active_;
    }
    // Handlers can nest on one thread, even across servers, so the previous value is put back
    // afterwards instead of null.
    core* const outer = current_;
    current_ = this;
    try {
      serve(sender, iter);
    } catch (...) {
      // A handler that throws has its call answered by its reply handle.
    }
    current_ = outer;
    std::lock_guard<std::mutex> lock(mutex_);
    if (--active_ == 0) idle_.notify_all();
  }

  void close_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    const int own = current_ == this ? 1 : 0;
    idle_.wait(lock, [&] { return active_ <= own; });
  }

 private:
  // The pointer is used after the lock is released. That holds because entries are never removed
  // and the services must outlive the serving.
  service* find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);  // a leaf; held for the lookup only
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second;
  }

  void serve(const client_connection& sender, message_iterator& iter) {
    // Used again from request to request: parsing keeps the strings' room.
    thread_local rpc_request_header header;
    thread_local request_cache requests;
    if (!iter.has_more()) {
      reply_error(sender, rpc_response_header::INVALID_HEADER, "Missing request header.");
      return;
    }
    const zmq::message_t& header_frame = iter.next();
    if (!internal::parse_bounded(&header, header_frame.data(), header_frame.size())) {
      reply_error(sender, rpc_response_header::INVALID_HEADER, "Invalid request header.");
      return;
    }
    service* target = find(header.service());
    if (target == nullptr) {
      reply_error(sender, rpc_response_header::NO_SUCH_SERVICE, "Service " + header.service() + " not found.");
      return;
    }
    // The method is looked up by name in the service's own descriptor, so
    // the service's dispatch only ever sees one of its own methods.
    const google::protobuf::MethodDescriptor* method = target->GetDescriptor()->FindMethodByName(header.method());
    if (method == nullptr) {
      reply_error(sender, rpc_response_header::NO_SUCH_METHOD,
                  "Method " + header.service() + "." + header.method() + "() not found.");
      return;
    }
    if (!iter.has_more()) {
      reply_error(sender, rpc_response_header::INVALID_MESSAGE, "Missing request message.");
      return;
    }
    const zmq::message_t& payload = iter.next();
    const google::protobuf::Message& prototype = target->GetRequestPrototype(method);
    google::protobuf::Message* request = requests.take(prototype);
    // Returns the message on every way out of serve(): a parse failure, a normal end or a handler
    // that throws. The request is thus gone or reused once call_method() returns, and a handler
    // that replies later must copy what it needs from it.
    struct give_back {
      request_cache& cache;
      google::protobuf::Message* message;
      const google::protobuf::Message& prototype;
      size_t bytes;
      ~give_back() { cache.give_back(message, prototype, bytes); }
    } keep{requests, request, prototype, payload.size()};
    if (!internal::parse_bounded(request, payload.data(), payload.size())) {
      reply_error(sender, rpc_response_header::INVALID_MESSAGE, "Invalid request message.");
      return;
    }
    // The name comes from the descriptor and not from `header`, because the channel keeps only a
    // pointer to it and the next request on this thread overwrites the header. The handler's reply
    // handle takes ownership of the channel.
    target->call_method(method, *request, new call_channel(sender, method->name()));
  }

  static thread_local core* current_;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::map<std::string, service*> services_;
  bool closed_ = false;
  int active_ = 0;
};

thread_local server::core* server::core::current_ = nullptr;

server::server(connection_manager* manager) : manager_(manager), core_(std::make_shared<core>()) {}

server::~server() { close(); }

void server::register_service(service* service) { core_->add(service); }

void server::set_peer_departed(departure_function departed) {
  std::lock_guard<std::mutex> lock(mutex_);
  departed_ = std::move(departed);
}

std::string server::bind(const std::string& endpoint) {
  std::shared_ptr<core> target = core_;
  departure_function departed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    departed = departed_;
  }
  // The callback holds the core and not the server, so a late message still finds a live object.
  // `departed` was copied before, so a later set_peer_departed() does not change this endpoint. If
  // bind raises, no index is recorded.
  server_binding binding = manager_->bind(
      endpoint, [target](const client_connection& sender, message_iterator& iter) { target->dispatch(sender, iter); },
      std::move(departed));
  std::lock_guard<std::mutex> lock(mutex_);
  bindings_.push_back(binding.index);
  return binding.endpoint;
}

void server::close() {
  std::vector<uint64_t> bindings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the list leaves it empty, so the destructor after an explicit close() unbinds nothing
    // twice. The unbinding itself runs without the lock.
    bindings.swap(bindings_);
  }
  for (uint64_t index : bindings) manager_->unbind(index);
  core_->close_and_wait();
}

int endpoint_port(const std::string& endpoint) {
  const size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon + 1 >= endpoint.size()) return -1;
  int port = 0;
  for (size_t i = colon + 1; i < endpoint.size(); ++i) {
    if (endpoint[i] < '0' || endpoint[i] > '9') return -1;
    port = port * 10 + (endpoint[i] - '0');
    // Tested at each digit, so a long run of digits cannot overflow the int: "65536" reaches 6553
    // * 10 + 6 and is refused.
    if (port > 65535) return -1;
  }
  return port;
}

}  // namespace rpcline
