// The process-wide messaging context: one instance with its options, and at
// shutdown deleted after the objects whose sockets live in it.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "Oskavel/API/ZmqContext.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"

namespace {

using Oskavel::DeletedAtShutdown;
using Oskavel::API::ZmqContext;

TEST(ZmqContext, OneContextWithOneIoThreadAndAThousandSockets) {
  zmq::context_t& first = ZmqContext::Get();
  zmq::context_t& second = ZmqContext::Get();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.get(zmq::ctxopt::io_threads), 1);
  EXPECT_EQ(first.get(zmq::ctxopt::max_sockets), 1023);
}

// Stands for the client: a singleton registered after the context, with a
// socket in it until it is deleted.
class SocketHolder : public DeletedAtShutdown {
 public:
  explicit SocketHolder(std::vector<std::string>* log)
      : log_(log), socket_(ZmqContext::Get(), zmq::socket_type::pair) {
    socket_.bind("inproc://shutdown-order");
  }
  ~SocketHolder() override { log_->push_back("holder"); }

 private:
  std::vector<std::string>* log_;
  zmq::socket_t socket_;
};

void ShutdownChild() {
  // zmq_ctx_term would wait for ever for a socket left open: the alarm turns
  // such a hang into a failure.
  alarm(10);
  std::vector<std::string> log;
  ZmqContext::Get();
  new SocketHolder(&log);
  DeletedAtShutdown::DeleteAll();
  bool refused = false;
  try {
    ZmqContext::Get();
  } catch (const zmq::error_t&) {
    refused = true;  // no second context after shutdown
  }
  std::_Exit(log == std::vector<std::string>{"holder"} && refused ? 0 : 1);
}

TEST(ZmqContext, ShutdownDeletesTheContextAfterTheSocketsInIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShutdownChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
