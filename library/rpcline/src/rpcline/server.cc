#include "rpcline/server.h"

#include <climits>
#include <stdexcept>

#include "proto/rpcline.pb.h"

namespace rpcline {

namespace {

message_vector error_reply(int32_t application_error, const std::string& text) {
  rpc_response_header header;
  header.set_status(rpc_response_header::APPLICATION_ERROR);
  header.set_application_error(application_error);
  header.set_error(text);
  message_vector frames;
  frames.push_back(header.SerializeAsString());
  return frames;
}

void reply_error(const client_connection& sender, int32_t application_error, const std::string& text) {
  message_vector frames = error_reply(application_error, text);
  sender.reply(frames);
}

// The reply channel of one received call.
class call_channel : public server_call_channel {
 public:
  call_channel(const client_connection& sender, const std::string& method_name)
      : sender_(sender), method_name_(method_name) {}

  void send_response(const google::protobuf::Message& response) override {
    const size_t size = response.ByteSizeLong();
    zmq::message_t payload(size <= INT_MAX ? size : 0);
    if (size > INT_MAX || !response.SerializeToArray(payload.data(), static_cast<int>(size))) {
      send_error(rpc_response_header::INVALID_MESSAGE, "Response serialization failed.");
      return;
    }
    message_vector frames;
    frames.push_back(rpc_response_header().SerializeAsString());  // status OK: 0 bytes
    frames.push_back(std::move(payload));
    sender_.reply(frames);
  }

  void send_error(int32_t application_error, const std::string& text) override {
    reply_error(sender_, application_error, text);
  }

  void send_frames(const std::vector<std::string>& frames) override {
    message_vector out;
    for (const std::string& frame : frames) out.push_back(frame);
    sender_.reply(out);
  }

  const std::string& method_name() const override { return method_name_; }
  const std::string& peer() const override { return sender_.get_identity(); }

 private:
  client_connection sender_;
  std::string method_name_;
};

}  // namespace

class server::core {
 public:
  void add(service* s) {
    const std::string& name = s->GetDescriptor()->name();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!services_.emplace(name, s).second) throw std::invalid_argument("service already registered: " + name);
  }

  void dispatch(const client_connection& sender, message_iterator& iter) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
      ++active_;
    }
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
  service* find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second;
  }

  void serve(const client_connection& sender, message_iterator& iter) {
    rpc_request_header header;
    if (!iter.has_more()) {
      reply_error(sender, rpc_response_header::INVALID_HEADER, "Missing request header.");
      return;
    }
    const zmq::message_t& header_frame = iter.next();
    if (!header.ParseFromArray(header_frame.data(), static_cast<int>(header_frame.size()))) {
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
    std::unique_ptr<google::protobuf::Message> request(target->GetRequestPrototype(method).New());
    if (!request->ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
      reply_error(sender, rpc_response_header::INVALID_MESSAGE, "Invalid request message.");
      return;
    }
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

std::string server::bind(const std::string& endpoint) {
  std::shared_ptr<core> target = core_;
  server_binding binding = manager_->bind(
      endpoint, [target](const client_connection& sender, message_iterator& iter) { target->dispatch(sender, iter); });
  std::lock_guard<std::mutex> lock(mutex_);
  bindings_.push_back(binding.index);
  return binding.endpoint;
}

void server::close() {
  std::vector<uint64_t> bindings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
    if (port > 65535) return -1;
  }
  return port;
}

}  // namespace rpcline
