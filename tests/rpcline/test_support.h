#pragma once
// Helpers for the transport tests: a closure that records its completion,
// a raw ROUTER peer that plays the server byte by byte, and process counters.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "rpcline/callback.h"
#include "rpcline/rpc.h"

namespace rpcline_test {

// A permanent closure owned by the test; records that and where it ran.
class done_flag : public rpcline::closure {
 public:
  void run() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++runs_;
    thread_ = std::this_thread::get_id();
    cond_.notify_all();
  }
  bool wait(int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return runs_ > 0; });
  }
  int runs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
  }
  std::thread::id thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int runs_ = 0;
  std::thread::id thread_;
};

// Counts events across threads and waits for a number of them.
class counter {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cond_.notify_all();
  }
  bool wait_for_count(int n, int timeout_ms = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};

inline std::string frame_string(const zmq::message_t& frame) {
  return std::string(static_cast<const char*>(frame.data()), frame.size());
}

inline std::string le64(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

inline uint64_t from_le64(const std::string& bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// One socket bound on a free loopback port, read and written frame by frame.
class raw_peer {
 public:
  explicit raw_peer(int type) : socket_(context_, type) {
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvtimeo, 20000);
  }
  std::string bind() {
    socket_.bind("tcp://127.0.0.1:*");
    return socket_.get(zmq::sockopt::last_endpoint);
  }
  void connect(const std::string& endpoint) { socket_.connect(endpoint); }

  // All frames of the next message; empty after the receive time-out.
  std::vector<std::string> receive(int timeout_ms = 20000) {
    socket_.set(zmq::sockopt::rcvtimeo, timeout_ms);
    std::vector<std::string> frames;
    for (;;) {
      zmq::message_t frame;
      if (!socket_.recv(frame)) return {};
      frames.push_back(frame_string(frame));
      if (!frame.more()) return frames;
    }
  }
  void send(const std::vector<std::string>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
      socket_.send(zmq::buffer(frames[i]), i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }
  }

 private:
  zmq::context_t context_;
  zmq::socket_t socket_;
};

// Entries of a /proc/self folder: threads ("task") or open files ("fd").
inline int count_entries(const char* folder) {
  int n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(dir);
  }
  return n;
}
inline int thread_count() { return count_entries("/proc/self/task"); }
inline int open_file_count() { return count_entries("/proc/self/fd"); }

// A loopback endpoint on which nobody listens, for as long as this object
// lives: the port stays bound (without listening), so no other test can take
// it, and connecting to it is refused.
class unused_endpoint {
 public:
  unused_endpoint() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot reserve a loopback port");
    }
    endpoint_ = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~unused_endpoint() { close(fd_); }
  unused_endpoint(const unused_endpoint&) = delete;
  unused_endpoint& operator=(const unused_endpoint&) = delete;

  const std::string& str() const { return endpoint_; }
  operator const std::string&() const { return endpoint_; }

 private:
  int fd_;
  std::string endpoint_;
};

}  // namespace rpcline_test
