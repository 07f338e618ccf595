// What peers send is parsed within bounds: input nested far deeper than any
// message (groups a parser skips, or messages that hold themselves) fails as
// unreadable, on either half, and the connection goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rpcline/application.h"
#include "rpcline/server.h"
#include "rpcline_test.rpc.h"
#include "test_support.h"

namespace {

using rpcline_test::done_flag;
using rpcline_test::raw_peer;
using rpclinetest::sub::Tree;
using rpclinetest::sub::TreeService;
using rpclinetest::sub::TreeService_Stub;
namespace status = rpcline::status;

void append_varint(std::string* out, uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

size_t varint_size(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

// `depth` groups of field 15, each inside the last: unknown to every message.
std::string nested_groups(size_t depth) {
  std::string bytes(depth, static_cast<char>((15 << 3) | 3));
  bytes.append(depth, static_cast<char>((15 << 3) | 4));
  return bytes;
}

// `depth` messages in field `field` (length-delimited), each inside the last.
std::string nested_fields(size_t depth, int field) {
  std::vector<uint64_t> lengths(depth + 1, 0);  // lengths[i]: the bytes inside level i
  const size_t tag = static_cast<size_t>(field << 3 | 2);
  for (size_t i = 1; i <= depth; ++i) lengths[i] = varint_size(tag) + varint_size(lengths[i - 1]) + lengths[i - 1];
  std::string bytes;
  bytes.reserve(lengths[depth]);
  for (size_t i = depth; i >= 1; --i) {
    append_varint(&bytes, tag);
    append_varint(&bytes, lengths[i - 1]);
  }
  return bytes;
}

struct deep_case {
  const char* name;
  std::string bytes;
  // Whether it is nested for the headers too: a header has no field that
  // holds a message, so nested fields are one unknown field to it (read
  // past, not into), while groups are nested for every message.
  bool deep_for_headers;
};

std::vector<deep_case> deep_cases() {
  return {
      {"1,000,000 nested unknown groups", nested_groups(1000000), true},
      {"200,000 nested messages", nested_fields(200000, 1), false},
      {"200,000 nested messages after a valid field", std::string("\x10\x01", 2) + nested_fields(200000, 1), false},
  };
}

TEST(ParseLimits, DeeplyNestedRepliesEndTheCallAsUnreadable) {
  raw_peer router(ZMQ_ROUTER);
  const std::string endpoint = router.bind();
  rpcline::application app;
  TreeService_Stub stub(app.create_rpc_channel(endpoint));
  const std::string ok_header;  // status OK serializes to nothing
  const std::string error_header_field = "\x1A";  // the header's error text, field 3
  for (const deep_case& c : deep_cases()) {
    SCOPED_TRACE(c.name);
    // As the payload of an OK reply, and as the header itself.
    for (bool in_header : {false, true}) {
      if (in_header && !c.deep_for_headers) continue;
      rpcline::rpc call;
      Tree request;
      Tree response;
      done_flag done;
      call.set_deadline_ms(60000);
      stub.GrowAsync(request, &response, &call, &done);
      const std::vector<std::string> frames = router.receive();
      ASSERT_EQ(5u, frames.size());
      if (in_header) {
        router.send({frames[0], "", frames[2], c.bytes, ""});
      } else {
        router.send({frames[0], "", frames[2], ok_header, c.bytes});
      }
      ASSERT_TRUE(done.wait(60000));
      EXPECT_EQ(status::APPLICATION_ERROR, call.get_status()) << call.to_string();
      EXPECT_EQ(rpcline::rpc_response_header::INVALID_MESSAGE, call.get_application_error_code());
    }
  }
  // A reply nested within the bounds is read, and the connection goes on.
  Tree shallow;
  Tree* level = &shallow;
  for (int i = 0; i < 50; ++i) level = level->mutable_child();
  level->set_value(7);
  rpcline::rpc call;
  Tree request;
  Tree response;
  done_flag done;
  call.set_deadline_ms(60000);
  stub.GrowAsync(request, &response, &call, &done);
  const std::vector<std::string> frames = router.receive();
  ASSERT_EQ(5u, frames.size());
  router.send({frames[0], "", frames[2], ok_header, shallow.SerializeAsString()});
  ASSERT_TRUE(done.wait());
  ASSERT_EQ(status::OK, call.get_status()) << call.to_string();
  const Tree* read = &response;
  for (int i = 0; i < 50; ++i) read = &read->child();
  EXPECT_EQ(7, read->value());
}

class tree_service : public TreeService {
 public:
  void Grow(const Tree& request, rpcline::reply_handle<Tree> reply) override {
    Tree response;
    response.set_value(request.value() + 1);
    reply.send(response);
  }
};

TEST(ParseLimits, DeeplyNestedRequestsAreAnsweredAsInvalid) {
  tree_service service;
  rpcline::application server_app;
  rpcline::server server(server_app.get_connection_manager());
  server.register_service(&service);
  const std::string endpoint = server.bind("tcp://127.0.0.1:*");
  raw_peer client(ZMQ_DEALER);
  client.connect(endpoint);
  rpcline::rpc_request_header header;
  header.set_service("TreeService");
  header.set_method("Grow");
  const std::string good_header = header.SerializeAsString();
  uint64_t id = 1;
  for (const deep_case& c : deep_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reply;
    rpcline::rpc_response_header answer;
    if (c.deep_for_headers) {
      client.send({"", rpcline_test::le64(id), c.bytes, ""});
      reply = client.receive(60000);
      ASSERT_EQ(3u, reply.size());
      EXPECT_EQ(rpcline_test::le64(id++), reply[1]);
      ASSERT_TRUE(answer.ParseFromString(reply[2]));
      EXPECT_EQ(rpcline::rpc_response_header::INVALID_HEADER, answer.application_error());
    }

    client.send({"", rpcline_test::le64(id), good_header, c.bytes});
    reply = client.receive(60000);
    ASSERT_EQ(3u, reply.size());
    EXPECT_EQ(rpcline_test::le64(id++), reply[1]);
    ASSERT_TRUE(answer.ParseFromString(reply[2]));
    EXPECT_EQ(rpcline::rpc_response_header::INVALID_MESSAGE, answer.application_error());
  }
  // The server goes on serving.
  Tree request;
  request.set_value(41);
  client.send({"", rpcline_test::le64(id), good_header, request.SerializeAsString()});
  const std::vector<std::string> reply = client.receive();
  ASSERT_EQ(4u, reply.size());
  Tree response;
  ASSERT_TRUE(response.ParseFromString(reply[3]));
  EXPECT_EQ(42, response.value());
}

}  // namespace
