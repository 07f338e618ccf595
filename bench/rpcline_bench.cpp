// The transport under load, against a raw ZeroMQ DEALER/ROUTER echo measured
// in the same process:
//   - synchronous round trips: a raw echo, a stub call through the server
//     half, and a stub call answered by the raw echo (the client half alone),
//     measured alternately run after run; medians and the median and range
//     of the per-run ratios, with context switches, system calls (where the
//     kernel's tracepoints can be read) and allocations per call; the same
//     for requests and replies of 4 KiB and 64 KiB;
//   - asynchronous calls per second at 1, 64, 256 and 1024 in flight;
//   - fairness: another connection's call while one floods slow calls;
//   - memory: a connection that never reads its large replies.
// The last line is the summary.
#include <linux/perf_event.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "ProductMessages.rpc.h"
#include "rpcline/application.h"
#include "rpcline/server.h"

// Every allocation of the process, counted: malloc and its kin are
// interposed here and passed on to the C library's own (operator new ends
// in malloc).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {
std::atomic<long long> allocations{0};
}  // namespace

extern "C" {
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}

namespace {

using UldaProtocolMessage::Vornal8::ProductService;
using UldaProtocolMessage::Vornal8::ProductService_Stub;
using UldaProtocolMessage::Vornal8::ShowPopupMessageRequest;
using UldaProtocolMessage::Vornal8::ShowPopupMessageResponse;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Text "slow": answers after time_ms milliseconds on the serving thread.
// Text "big": answers with a 150 KB payload. Text "echo...": answers with the
// request's own bytes (read as the response they are unknown fields), as
// the raw echo does. Otherwise at once.
class popup_service : public ProductService {
 public:
  void ShowPopupMessage(const ShowPopupMessageRequest& request,
                        rpcline::reply_handle<ShowPopupMessageResponse> reply) override {
    if (request.text() == "slow") {
      slow_started.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(request.time_ms()));
    } else if (request.text() == "big") {
      big_served.fetch_add(1);
      reply.send_frames({"", std::string(150000, 'x')});
      return;
    } else if (request.text().compare(0, 4, "echo") == 0) {
      ShowPopupMessageResponse response;
      response.ParseFromString(request.SerializeAsString());
      reply.send(response);
      return;
    }
    ShowPopupMessageResponse response;
    response.set_result(static_cast<UldaProtocolMessage::QueryResult>(request.time_ms() & 7));
    reply.send(response);
  }
  std::atomic<int> slow_started{0};
  std::atomic<int> big_served{0};
};

ShowPopupMessageRequest popup_request(const std::string& text = "Transferring data", int time_ms = -1) {
  ShowPopupMessageRequest request;
  request.set_text(text);
  request.set_time_ms(time_ms);
  return request;
}

// A server application with the popup service, as the instrument would be.
struct served_popup {
  popup_service service;
  rpcline::application app;
  rpcline::server server{app.get_connection_manager()};
  std::string endpoint;
  served_popup() {
    server.register_service(&service);
    endpoint = server.bind("tcp://127.0.0.1:*");
  }
  ~served_popup() { server.close(); }
};

// A thread that owns a ROUTER socket and sends every message back as it
// came, draining what is queued before it polls again.
class raw_echo_server {
 public:
  raw_echo_server() : router_(context_, ZMQ_ROUTER), stop_pull_(context_, ZMQ_PAIR) {
    router_.set(zmq::sockopt::linger, 0);
    router_.bind("tcp://127.0.0.1:*");
    endpoint_ = router_.get(zmq::sockopt::last_endpoint);
    stop_pull_.bind("inproc://raw-echo-stop");
    thread_ = std::thread([this] { echo(); });
  }
  ~raw_echo_server() {
    zmq::socket_t stop_push(context_, ZMQ_PAIR);
    stop_push.connect("inproc://raw-echo-stop");
    stop_push.send(zmq::message_t(), zmq::send_flags::none);
    thread_.join();
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  void echo() {
    zmq::pollitem_t items[] = {{router_.handle(), 0, ZMQ_POLLIN, 0}, {stop_pull_.handle(), 0, ZMQ_POLLIN, 0}};
    std::vector<zmq::message_t> frames;
    for (;;) {
      zmq::poll(items, 2, std::chrono::milliseconds(-1));
      if (items[1].revents != 0) return;
      for (;;) {
        frames.clear();
        zmq::message_t first;
        if (!router_.recv(first, zmq::recv_flags::dontwait)) break;
        frames.push_back(std::move(first));
        while (frames.back().more()) {
          frames.emplace_back();
          (void)router_.recv(frames.back());
        }
        for (size_t i = 0; i < frames.size(); ++i) {
          router_.send(frames[i], i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        }
      }
    }
  }

  zmq::context_t context_{1};
  zmq::socket_t router_;
  zmq::socket_t stop_pull_;
  std::string endpoint_;
  std::thread thread_;
};

// The frames of a ShowPopupMessage request through a raw DEALER socket (with
// a context and I/O thread of its own, as the other end of a real
// connection has) to the echo: the floor of any round trip.
class raw_echo_client {
 public:
  raw_echo_client(const std::string& endpoint, const ShowPopupMessageRequest& request)
      : dealer_(context_, ZMQ_DEALER) {
    dealer_.set(zmq::sockopt::linger, 0);
    dealer_.connect(endpoint);
    rpcline::rpc_request_header header;
    header.set_service("ProductService");
    header.set_method("ShowPopupMessage");
    header_ = header.SerializeAsString();
    payload_ = request.SerializeAsString();
  }
  void round_trip() {
    dealer_.send(zmq::message_t(), zmq::send_flags::sndmore);
    dealer_.send(zmq::message_t(&event_id_, 8), zmq::send_flags::sndmore);
    dealer_.send(zmq::buffer(header_), zmq::send_flags::sndmore);
    dealer_.send(zmq::buffer(payload_), zmq::send_flags::none);
    ++event_id_;
    zmq::message_t frame;
    do {
      (void)dealer_.recv(frame);
    } while (frame.more());
  }

 private:
  zmq::context_t context_{1};
  zmq::socket_t dealer_;
  std::string header_;
  std::string payload_;
  uint64_t event_id_ = 1;
};

// System calls of every thread of the process, through the kernel's
// raw_syscalls:sys_enter tracepoint (unavailable without tracefs: -1).
class syscall_counter {
 public:
  syscall_counter() {
    std::ifstream id_file("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
    long id = -1;
    if (!(id_file >> id)) return;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      perf_event_attr attr;
      std::memset(&attr, 0, sizeof attr);
      attr.size = sizeof attr;
      attr.type = PERF_TYPE_TRACEPOINT;
      attr.config = static_cast<uint64_t>(id);
      const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, std::atoi(e->d_name), -1, -1, 0));
      if (fd >= 0) fds_.push_back(fd);
    }
    closedir(dir);
  }
  ~syscall_counter() {
    for (int fd : fds_) close(fd);
  }
  bool available() const { return !fds_.empty(); }
  // The count so far; the counter's own reads add a few per thread.
  long long read_total() const {
    long long total = 0;
    for (int fd : fds_) {
      long long value = 0;
      if (::read(fd, &value, sizeof value) == sizeof value) total += value;
    }
    return total;
  }

 private:
  std::vector<int> fds_;
};

// Context switches of each thread of the process, summed by thread name.
std::map<std::string, long> switches_by_thread() {
  std::map<std::string, long> result;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return result;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string folder = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::ifstream(folder + "/comm") >> name;
    std::ifstream status(folder + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.compare(0, 23, "voluntary_ctxt_switches") == 0 || line.compare(0, 26, "nonvoluntary_ctxt_switches") == 0) {
        result[name] += std::atol(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return result;
}

long context_switches() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct round_trip_kind {
  std::string name;
  std::function<void()> call;
  int calls;  // per run
  std::vector<double> us_per_call;  // per run
  long long switches = 0;
  long long syscalls = 0;
  long long allocated = 0;
  long long total_calls = 0;

  double per_call(long long count) const { return double(count) / double(total_calls); }
};

void measure(round_trip_kind& kind, const syscall_counter& counter) {
  const long switches_before = context_switches();
  const long long syscalls_before = counter.read_total();
  const long long allocations_before = allocations.load();
  const auto start = clock_type::now();
  for (int i = 0; i < kind.calls; ++i) kind.call();
  kind.us_per_call.push_back(seconds_since(start) * 1e6 / kind.calls);
  kind.allocated += allocations.load() - allocations_before;
  kind.syscalls += counter.read_total() - syscalls_before;
  kind.switches += context_switches() - switches_before;
  kind.total_calls += kind.calls;
}

struct ratio_range {
  double median;
  double low;
  double high;
};

// Per-run ratios of one kind's time to another's.
ratio_range ratios(const round_trip_kind& kind, const round_trip_kind& baseline) {
  std::vector<double> values;
  for (size_t run = 0; run < kind.us_per_call.size(); ++run) {
    values.push_back(kind.us_per_call[run] / baseline.us_per_call[run]);
  }
  return ratio_range{median(values), *std::min_element(values.begin(), values.end()),
                     *std::max_element(values.begin(), values.end())};
}

// Keeps `depth` asynchronous calls in flight: each completion starts the
// next call from the worker it runs on, until `total` have been started.
class async_run {
 public:
  async_run(ProductService_Stub& stub, int total) : stub_(stub), request_(popup_request()), total_(total) {}

  // Calls per second.
  double go(int depth) {
    const auto start = clock_type::now();
    for (int i = 0; i < depth; ++i) {
      if (started_.fetch_add(1) < total_) start_one();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return completed_ == total_; });
    return total_ / seconds_since(start);
  }
  int failures() const { return failures_.load(); }
  int cancelled() const { return cancelled_.load(); }

 private:
  struct call {
    rpcline::rpc rpc;
    ShowPopupMessageResponse response;
  };

  void start_one() {
    auto* c = new call;
    c->rpc.set_deadline_ms(30000);
    stub_.ShowPopupMessageAsync(request_, &c->response, &c->rpc, rpcline::new_callback([this, c] { done(c); }));
  }

  void done(call* c) {
    if (c->rpc.get_status() != rpcline::status::OK) failures_.fetch_add(1);
    if (c->rpc.get_status() == rpcline::status::CANCELLED) cancelled_.fetch_add(1);
    delete c;  // nobody else waits on the call
    if (started_.fetch_add(1) < total_) start_one();
    std::lock_guard<std::mutex> lock(mutex_);
    if (++completed_ == total_) cond_.notify_all();
  }

  ProductService_Stub& stub_;
  const ShowPopupMessageRequest request_;
  const int total_;
  std::atomic<int> started_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> cancelled_{0};
  std::mutex mutex_;
  std::condition_variable cond_;
  int completed_ = 0;
};

struct async_call {
  rpcline::rpc rpc;
  ShowPopupMessageResponse response;
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // "async": only the asynchronous rates, for a profiler.
  const bool async_only = argc > 1 && std::string(argv[1]) == "async";
  // Synchronous round trips.
  served_popup served;
  raw_echo_server echo;
  rpcline::application client_app;
  ProductService_Stub stub(client_app.create_rpc_channel(served.endpoint));
  ProductService_Stub echo_stub(client_app.create_rpc_channel(echo.endpoint()));
  const ShowPopupMessageRequest request = popup_request();
  ShowPopupMessageResponse response;
  // Requests (and replies) of 4 KiB and 64 KiB, both ways the same size.
  const ShowPopupMessageRequest request_4k = popup_request("echo" + std::string(4096 - 8, 'x'));
  const ShowPopupMessageRequest request_64k = popup_request("echo" + std::string(65536 - 8, 'x'));
  raw_echo_client raw(echo.endpoint(), request);
  raw_echo_client raw_4k(echo.endpoint(), request_4k);
  raw_echo_client raw_64k(echo.endpoint(), request_64k);
  ShowPopupMessageResponse response_4k;
  ShowPopupMessageResponse response_64k;

  std::vector<round_trip_kind> kinds;
  kinds.push_back({"raw echo", [&] { raw.round_trip(); }, 2000, {}});
  kinds.push_back({"sync call", [&] { stub.ShowPopupMessage(request, &response, 5000); }, 2000, {}});
  kinds.push_back({"sync call to raw echo", [&] { echo_stub.ShowPopupMessage(request, &response, 5000); }, 2000, {}});
  kinds.push_back({"raw echo 4 KiB", [&] { raw_4k.round_trip(); }, 1000, {}});
  kinds.push_back({"sync call 4 KiB", [&] { stub.ShowPopupMessage(request_4k, &response_4k, 5000); }, 1000, {}});
  kinds.push_back({"raw echo 64 KiB", [&] { raw_64k.round_trip(); }, 300, {}});
  kinds.push_back({"sync call 64 KiB", [&] { stub.ShowPopupMessage(request_64k, &response_64k, 5000); }, 300, {}});
  for (round_trip_kind& kind : kinds) {
    for (int i = 0; i < 500; ++i) kind.call();  // warm up
  }
  if (argc > 1 && std::string(argv[1]) == "threads") {
    // Where the switches of each kind of round trip happen, thread by thread.
    for (size_t k = 0; k < 3; ++k) {
      const std::map<std::string, long> before = switches_by_thread();
      for (int i = 0; i < 5000; ++i) kinds[k].call();
      const std::map<std::string, long> after = switches_by_thread();
      std::printf("%s:", kinds[k].name.c_str());
      for (const auto& entry : after) {
        auto was = before.find(entry.first);
        const long delta = entry.second - (was == before.end() ? 0 : was->second);
        if (delta > 0) std::printf(" %s %.2f", entry.first.c_str(), delta / 5000.0);
      }
      std::printf("\n");
    }
    return 0;
  }
  const int runs = async_only ? 1 : 21;
  bool syscalls_counted = false;
  {
    const syscall_counter counter;
    syscalls_counted = counter.available();
    for (int run = 0; run < runs; ++run) {
      // Alternate the order too, so that no kind always follows another.
      for (size_t k = 0; k < kinds.size(); ++k) measure(kinds[(run + k) % kinds.size()], counter);
    }
  }
  std::printf("%-24s %10s %10s %14s %14s %14s\n", "round trip", "median us", "best us", "switches/call",
              "syscalls/call", "allocs/call");
  for (round_trip_kind& kind : kinds) {
    char syscalls_text[32] = "n/a";
    if (syscalls_counted) std::snprintf(syscalls_text, sizeof syscalls_text, "%.1f", kind.per_call(kind.syscalls));
    std::printf("%-24s %10.2f %10.2f %14.2f %14s %14.1f\n", kind.name.c_str(), median(kind.us_per_call),
                *std::min_element(kind.us_per_call.begin(), kind.us_per_call.end()), kind.per_call(kind.switches),
                syscalls_text, kind.per_call(kind.allocated));
  }
  const ratio_range sync_ratios = ratios(kinds[1], kinds[0]);
  const ratio_range half_ratios = ratios(kinds[2], kinds[0]);
  const ratio_range ratios_4k = ratios(kinds[4], kinds[3]);
  const ratio_range ratios_64k = ratios(kinds[6], kinds[5]);
  const double sync_ratio = sync_ratios.median;
  std::printf("sync call / raw echo, median of %d per-run ratios: %.2f (range %.2f-%.2f; client half alone: %.2f,"
              " range %.2f-%.2f)\n",
              runs, sync_ratio, sync_ratios.low, sync_ratios.high, half_ratios.median, half_ratios.low,
              half_ratios.high);
  std::printf("4 KiB: %.2f (range %.2f-%.2f); 64 KiB: %.2f (range %.2f-%.2f)\n", ratios_4k.median, ratios_4k.low,
              ratios_4k.high, ratios_64k.median, ratios_64k.low, ratios_64k.high);
  const double extra_switches = kinds[1].per_call(kinds[1].switches) - kinds[0].per_call(kinds[0].switches);
  const double extra_allocations = kinds[1].per_call(kinds[1].allocated) - kinds[0].per_call(kinds[0].allocated);
  char extra_syscalls[32] = "n/a";
  if (syscalls_counted) {
    std::snprintf(extra_syscalls, sizeof extra_syscalls, "%+.1f",
                  kinds[1].per_call(kinds[1].syscalls) - kinds[0].per_call(kinds[0].syscalls));
  }
  std::printf("per sync call over the raw echo: %+.2f context switches, %s system calls, %+.1f allocations\n",
              extra_switches, extra_syscalls, extra_allocations);

  // Asynchronous calls in flight.
  double rate_256 = 0;
  for (int depth : {1, 64, 256, 1024}) {
    std::vector<double> rates;
    int failures = 0;
    int cancelled = 0;
    const int total = depth == 1 ? 5000 : 40000;
    const long switches_before = context_switches();
    for (int i = 0; i < 5; ++i) {
      async_run run(stub, total);
      rates.push_back(run.go(depth));
      failures += run.failures();
      cancelled += run.cancelled();
    }
    const double switches = double(context_switches() - switches_before) / (5.0 * total);
    const double rate = median(rates);
    if (depth == 256) rate_256 = rate;
    std::printf("async, %4d in flight: %9.0f calls/s (median of 5, best %.0f), %.2f switches/call, %d failed"
                " (%d of them with the connection's queue full)\n",
                depth, rate, *std::max_element(rates.begin(), rates.end()), switches, failures, cancelled);
  }

  // Fairness: one connection floods slow calls, another asks something quick.
  if (!async_only) {
    served_popup slow_server;  // 3 workers
    rpcline::application flooder_app;
    std::unique_ptr<ProductService_Stub> flooder(
        new ProductService_Stub(flooder_app.create_rpc_channel(slow_server.endpoint)));
    ProductService_Stub other(client_app.create_rpc_channel(slow_server.endpoint));
    other.ShowPopupMessage(request, &response, 5000);  // connected
    const int flood = 1000;
    const ShowPopupMessageRequest slow = popup_request("slow", 10);
    std::vector<std::unique_ptr<async_call>> flood_calls;
    for (int i = 0; i < flood; ++i) {
      flood_calls.emplace_back(new async_call);
      flood_calls.back()->rpc.set_deadline_ms(60000);
      flooder->ShowPopupMessageAsync(slow, &flood_calls.back()->response, &flood_calls.back()->rpc, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the flood has reached the server
    std::vector<double> waits;
    for (int i = 0; i < 5; ++i) {
      const auto start = clock_type::now();
      other.ShowPopupMessage(request, &response, 60000);
      waits.push_back(seconds_since(start) * 1000);
    }
    // The flooder leaves: what it left queued is not carried out.
    flooder.reset();
    flooder_app.terminate();
    const int started_at_leave = slow_server.service.slow_started.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.ShowPopupMessage(request, &response, 60000);
    const int carried_out_after = slow_server.service.slow_started.load() - started_at_leave;
    std::printf("fairness: another connection's call during a flood of %d slow calls: median %.1f ms, worst %.1f ms;"
                " slow calls started after the flooder left: %d\n",
                flood, median(waits), *std::max_element(waits.begin(), waits.end()), carried_out_after);
    for (auto& call : flood_calls) call->rpc.wait();
  }

  // Memory: a connection that sends and never reads its 150 KB replies.
  if (!async_only) {
    served_popup big_server;
    zmq::context_t context(1);
    zmq::socket_t dealer(context, ZMQ_DEALER);
    dealer.set(zmq::sockopt::linger, 0);
    dealer.set(zmq::sockopt::rcvhwm, 1);
    dealer.set(zmq::sockopt::rcvbuf, 65536);
    dealer.connect(big_server.endpoint);
    rpcline::rpc_request_header header;
    header.set_service("ProductService");
    header.set_method("ShowPopupMessage");
    const std::string header_bytes = header.SerializeAsString();
    const std::string payload = popup_request("big").SerializeAsString();
    const long before = resident_kib();
    const int requests = 2000;
    for (uint64_t i = 1; i <= requests; ++i) {
      dealer.send(zmq::message_t(), zmq::send_flags::sndmore);
      dealer.send(zmq::message_t(&i, 8), zmq::send_flags::sndmore);
      dealer.send(zmq::buffer(header_bytes), zmq::send_flags::sndmore);
      dealer.send(zmq::buffer(payload), zmq::send_flags::none);
    }
    // Until the server has served what it will.
    int served_before = -1;
    while (big_server.service.big_served.load() != served_before) {
      served_before = big_server.service.big_served.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const long after = resident_kib();
    std::printf("memory: a connection that never reads %d replies of 150 KB: %d served, resident memory +%.1f MB\n",
                requests, served_before, (after - before) / 1024.0);
  }

  std::printf("rpcline: sync/raw %.2f, async %.0f calls/s at 256 in flight; per sync call %+.2f switches, %s syscalls,"
              " %+.1f allocations over raw; 4 KiB %.2f, 64 KiB %.2f\n",
              sync_ratio, rate_256, extra_switches, extra_syscalls, extra_allocations, ratios_4k.median,
              ratios_64k.median);
  return 0;
}
