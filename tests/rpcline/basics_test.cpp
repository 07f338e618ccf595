// Call objects, errors, events, closures, event ids, message helpers and the
// reactor.
#include <gtest/gtest.h>

#include <google/protobuf/stubs/common.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "rpcline/callback.h"
#include "private/event_id.h"
#include "private/reactor.h"
#include "rpcline/rpc.h"
#include "rpcline/sync_event.h"
#include "rpcline/zmq_utils.h"
#include "test_support.h"

namespace {

using rpcline::status_code;
namespace status = rpcline::status;

// Tests the building blocks of rpcline one at a time, without a server or a network connection.
// Message helpers and the reactor run over in-process sockets, where a test holds both ends and
// can choose what is waiting before it reads. Ownership is checked by counting the references to a
// shared token: a closure or frame that is released must give its copy back. The reactor tests
// record the order in which closures run, and end the loop from inside one of them.
struct text_case {
  status_code code;
  int32_t application_error;
  std::string message;
  std::string text;
};

TEST(CallText, ShowsStatusThenCodeThenMessage) {
  const std::vector<text_case> cases = {
      {status::INACTIVE, 0, "", "status: INACTIVE"},
      {status::APPLICATION_ERROR, 0, "", "status: APPLICATION_ERROR(0)"},
      {status::OK, 0, "by hand", "status: OK: by hand"},
      {status::DEADLINE_EXCEEDED, 0, "", "status: DEADLINE_EXCEEDED"},
      {status::APPLICATION_ERROR, -4, "", "status: APPLICATION_ERROR(-4)"},
      {status::APPLICATION_ERROR, -5, "Method Reboot() not implemented.",
       "status: APPLICATION_ERROR(-5): Method Reboot() not implemented."},
      {status::TERMINATED, 0, "", "status: TERMINATED"},
      {static_cast<status_code>(42), 0, "", "status: "},
  };
  for (const text_case& c : cases) {
    rpcline::rpc call;
    if (c.code == status::APPLICATION_ERROR) {
      call.set_failed(c.application_error, c.message);
    } else {
      call.set_status(c.code);
      // Here the message gets in through set_failed, which also turns the status into
      // APPLICATION_ERROR, so the wanted status is set again afterwards. That must keep the
      // message: the third case ends as "status: OK: by hand", with no code, since the code is
      // shown for APPLICATION_ERROR alone.
      if (!c.message.empty()) {
        call.set_failed(0, c.message);
        call.set_status(c.code);
      }
    }
    EXPECT_EQ(c.text, call.to_string());
  }
}

TEST(CallObject, StartsInactiveWithoutDeadline) {
  rpcline::rpc call;
  EXPECT_EQ(status::INACTIVE, call.get_status());
  EXPECT_EQ("", call.get_error_message());
  EXPECT_EQ(0, call.get_application_error_code());
  EXPECT_EQ(-1, call.get_deadline_ms());
}

TEST(CallObject, WaitBeforeSendIsFatal) {
  rpcline::rpc call;
  try {
    call.wait();
    FAIL() << "wait() returned";
  } catch (const google::protobuf::FatalException& e) {
    // The failed check arrives as an exception, and its text includes the condition as written in
    // the source, so rewording that condition breaks this test.
    EXPECT_EQ("CHECK failed: (status) != (status::INACTIVE): Request must be sent before calling wait()", e.message());
  }
}

TEST(RpcError, KeepsCopiesOfTheOutcome) {
  std::unique_ptr<rpcline::rpc_error> error;
  {
    rpcline::rpc call;
    call.set_failed(-5, "Method Reboot() not implemented.");
    error.reset(new rpcline::rpc_error(call));
  }
  // The call is already gone, and the first error goes next, so the copy has to own its text and
  // codes.
  const rpcline::rpc_error copy = *error;
  error.reset();
  EXPECT_STREQ("status: APPLICATION_ERROR(-5): Method Reboot() not implemented.", copy.what());
  EXPECT_EQ(status::APPLICATION_ERROR, copy.get_status());
  EXPECT_EQ(-5, copy.get_application_error_code());
  EXPECT_EQ("Method Reboot() not implemented.", copy.get_error_message());
  const std::runtime_error& base = copy;
  EXPECT_STREQ(copy.what(), base.what());
}

TEST(SyncEvent, ReleasesEveryWaiterAndStaysSet) {
  rpcline::sync_event event;
  std::atomic<int> waiting{0};
  std::atomic<int> released{0};
  std::thread a([&] { ++waiting; event.wait(); ++released; });
  std::thread b([&] { ++waiting; event.wait(); ++released; });
  // Both are at (or about to enter) their wait before the one signal.
  while (waiting.load() < 2) std::this_thread::yield();
  // The counter rises just before wait(), so the pause gives both threads time to block. The
  // result does not depend on it: a thread that comes late finds the event set.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  event.signal();
  a.join();
  b.join();
  EXPECT_EQ(2, released.load());
  event.wait();  // already set: returns at once
}

// A null token adds 100, which exposes a closure that gives away its stored copy on the first run:
// the permanent one below would then end at 1 + 10 + 110 = 121 instead of 21.
void note(std::shared_ptr<int> token, int* count, int add) { *count += add + static_cast<int>(token ? 0 : 100); }

struct target {
  int sum = 0;
  void add(int n) { sum += n; }
  void add_two(int a, int b) { sum += a * b; }
};

TEST(Closure, OneShotDeletesItselfPermanentStays) {
  auto token = std::make_shared<int>(0);
  int count = 0;
  rpcline::closure* once = rpcline::new_callback(&note, token, &count, 1);
  // One reference is the local token, the other the closure's stored copy. After run() the pointer
  // dangles and must not be used again.
  EXPECT_EQ(2, token.use_count());
  once->run();
  EXPECT_EQ(1, count);
  EXPECT_EQ(1, token.use_count());  // the closure and its copy are gone

  rpcline::closure* permanent = rpcline::new_permanent_callback(&note, token, &count, 10);
  permanent->run();
  permanent->run();
  EXPECT_EQ(21, count);
  EXPECT_EQ(2, token.use_count());
  // A permanent closure survives its runs, so whoever holds it has to delete it.
  delete permanent;
  EXPECT_EQ(1, token.use_count());

  target t;
  rpcline::new_callback(&t, &target::add, 5)->run();
  rpcline::new_callback(&t, &target::add_two, 3, 4)->run();
  // 5 from add, plus 3 * 4 from add_two.
  EXPECT_EQ(17, t.sum);
}

TEST(EventIds, EachIsThePreviousDoubledModuloTheModulus) {
  const uint64_t m = rpcline::internal::event_id_generator::kModulus;
  rpcline::internal::event_id_generator ids((uint64_t{0x12345678} << 32) + 4242);
  uint64_t previous = ids.next();
  for (int i = 0; i < 200; ++i) {
    const uint64_t id = ids.next();
    EXPECT_LT(id, m);
    EXPECT_EQ((previous * 2) % m, id);  // previous < 2^63: no wrap
    // Doubling leaves a value unchanged modulo m only if that value is 0, so this also shows that
    // the sequence has not collapsed to zero.
    EXPECT_NE(previous, id);
    previous = id;
  }
}

TEST(EventIds, ASeedThatWouldMakeEveryIdZeroIsReplaced) {
  const uint64_t m = rpcline::internal::event_id_generator::kModulus;
  // Zero doubled stays zero, so one zero id would make all later ones zero. 0, m and 2m are
  // already 0 modulo m. Doubled in 64 bits, 2^63 wraps to 0 and 2^63 + m wraps to 2m, which again
  // is 0 modulo m.
  for (uint64_t seed : {uint64_t{0}, m, 2 * m, uint64_t{1} << 63, (uint64_t{1} << 63) + m}) {
    rpcline::internal::event_id_generator ids(seed);
    for (int i = 0; i < 5; ++i) EXPECT_NE(0u, ids.next()) << "seed " << seed;
  }
}

// A connected pair of in-process sockets.
struct socket_pair {
  // Declared before the sockets so that it is destroyed after them; ending a context blocks until
  // its sockets are closed.
  zmq::context_t context;
  zmq::socket_t a{context, ZMQ_PAIR};
  zmq::socket_t b{context, ZMQ_PAIR};
  socket_pair() {
    static int n = 0;
    const std::string endpoint = "inproc://pair-" + std::to_string(++n);
    // Without this, messages still unsent at close could hold up the end of the context.
    a.set(zmq::sockopt::linger, 0);
    b.set(zmq::sockopt::linger, 0);
    a.bind(endpoint);
    b.connect(endpoint);
  }
};

TEST(MessageHelpers, FramesHaveTheirByteForms) {
  socket_pair p;
  rpcline::send_empty_message(p.a, ZMQ_SNDMORE);
  rpcline::send_char(p.a, 0x13, ZMQ_SNDMORE);
  // The number travels lowest byte first, so 0x0102030405060708 arrives as 08 07 06 05 04 03 02
  // 01.
  rpcline::send_uint64(p.a, 0x0102030405060708ULL, ZMQ_SNDMORE);
  rpcline::send_string(p.a, "text", 0);
  rpcline::message_iterator iter(p.b);
  EXPECT_EQ(0u, iter.next().size());
  EXPECT_EQ(std::string("\x13", 1), rpcline_test::frame_string(iter.next()));
  EXPECT_EQ(std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8), rpcline_test::frame_string(iter.next()));
  // current() gives the frame that next() just returned, without moving on.
  EXPECT_EQ(0x0102030405060708ULL, rpcline::read_uint64(iter.current()));
  EXPECT_EQ("text", rpcline_test::frame_string(iter.next()));
  EXPECT_FALSE(iter.has_more());
}

TEST(MessageHelpers, ObjectFrameIsUsedInPlaceAndReleasedWithTheFrame) {
  socket_pair p;
  auto token = std::make_shared<int>(7);
  rpcline::send_object(p.a, token, 0);
  // The second reference is the copy that travels with the frame. Destroying the received frame at
  // the end of the block below releases it.
  EXPECT_EQ(2, token.use_count());
  {
    zmq::message_t frame;
    ASSERT_TRUE(p.b.recv(frame));
    EXPECT_EQ(7, *rpcline::object_in<std::shared_ptr<int>>(frame));
  }
  EXPECT_EQ(1, token.use_count());
}

TEST(MessageHelpers, IteratorLeavesTheSocketAtTheNextMessage) {
  socket_pair p;
  rpcline::send_string(p.a, "1", ZMQ_SNDMORE);
  rpcline::send_string(p.a, "2", ZMQ_SNDMORE);
  rpcline::send_string(p.a, "3", 0);
  rpcline::send_string(p.a, "next", 0);
  {
    // Stops after the first of three frames. The iterator's destructor has to discard "2" and "3",
    // or the next iterator would begin with "2".
    rpcline::message_iterator iter(p.b);
    EXPECT_EQ("1", rpcline_test::frame_string(iter.next()));
  }
  rpcline::message_iterator iter(p.b);
  EXPECT_EQ("next", rpcline_test::frame_string(iter.next()));
}

TEST(MessageHelpers, ForwardCopiesTheRestAndNothingAtTheEnd) {
  socket_pair in;
  socket_pair out;
  rpcline::send_string(in.a, "head", ZMQ_SNDMORE);
  rpcline::send_string(in.a, "x", ZMQ_SNDMORE);
  rpcline::send_string(in.a, "y", 0);
  {
    rpcline::message_iterator iter(in.b);
    // Takes the head off, so forwarding starts at "x".
    iter.next();
    // The frames must stay one message: "x" goes out marked as having more, "y" as the last, which
    // the checks on the copy confirm.
    EXPECT_TRUE(rpcline::forward_messages(iter, out.a));
    EXPECT_TRUE(rpcline::forward_messages(iter, out.a));  // at the end: nothing
  }
  rpcline::message_iterator copy(out.b);
  EXPECT_EQ("x", rpcline_test::frame_string(copy.next()));
  EXPECT_TRUE(copy.has_more());
  EXPECT_EQ("y", rpcline_test::frame_string(copy.next()));
  EXPECT_FALSE(copy.has_more());
  EXPECT_FALSE(copy.try_first());  // nothing else was sent
}

// Records the order in which reactor closures run.
struct recorder {
  // Has to be set before mark_and_quit runs; mark does not use it.
  rpcline::reactor* reactor = nullptr;
  std::vector<int> order;
  void mark(int n) { order.push_back(n); }
  void mark_and_quit(int n) {
    order.push_back(n);
    reactor->set_should_quit();
  }
};

TEST(Reactor, DueClosuresRunInTimeThenInsertionOrder) {
  rpcline::reactor r;
  recorder rec;
  rec.reactor = &r;
  const int64_t now = rpcline::clock_now_ms();
  // Inserted as 4, 1, 2, 3, but due at -5, -10, -10 and -7 ms, so they run as 1, 2, 3, 4, with the
  // tie at -10 settled by insertion. The closure that quits is due last, so the others have run by
  // then.
  r.run_closure_at(now - 5, rpcline::new_callback(&rec, &recorder::mark_and_quit, 4));
  r.run_closure_at(now - 10, rpcline::new_callback(&rec, &recorder::mark, 1));
  r.run_closure_at(now - 10, rpcline::new_callback(&rec, &recorder::mark, 2));
  r.run_closure_at(now - 7, rpcline::new_callback(&rec, &recorder::mark, 3));
  EXPECT_EQ(0, r.loop());  // nothing to poll: returns only if all ran before the poll
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), rec.order);
}

TEST(Reactor, CancelledAndLeftOverClosuresAreDeletedWithoutRunning) {
  auto token = std::make_shared<int>(0);
  int count = 0;
  {
    rpcline::reactor r;
    // Due 100 seconds ahead, and the loop is never started, so the count can only drop by
    // deletion.
    auto timer = r.run_closure_at(rpcline::clock_now_ms() + 100000, rpcline::new_callback(&note, token, &count, 1));
    r.run_closure_at(rpcline::clock_now_ms() + 100000, rpcline::new_callback(&note, token, &count, 1));
    EXPECT_EQ(3, token.use_count());
    r.cancel(timer);
    // Cancelling deletes the closure at once, taking the count from 3 to 2. The reactor's
    // destructor deletes the other one, leaving just the local token.
    EXPECT_EQ(2, token.use_count());
  }
  EXPECT_EQ(1, token.use_count());
  EXPECT_EQ(0, count);
}

// Each message read decides the next step, so the test drives the loop entirely from inside the
// reactor's own closures.
struct socket_reader {
  rpcline::reactor* reactor = nullptr;
  std::vector<std::string> seen;
  zmq::socket_t* to_add = nullptr;
  zmq::socket_t* push1 = nullptr;
  zmq::socket_t* push2 = nullptr;
  void read(zmq::socket_t* socket) {
    for (;;) {
      rpcline::message_iterator iter(*socket);
      if (!iter.try_first()) return;  // read everything that waits
      handle(rpcline_test::frame_string(iter.current()));
    }
  }
  void handle(const std::string& text) {
    seen.push_back(text);
    if (seen.back() == "add") {
      // Adds a socket while the reactor is in the middle of running closures, so its list of
      // sockets has to tolerate growing during a pass.
      reactor->add_socket(to_add, rpcline::new_permanent_callback(this, &socket_reader::read, to_add));
    } else if (seen.back() == "from third") {
      // Both readable in the next pass; the first closure asks to quit.
      rpcline::send_string(*push1, "quit", 0);
      rpcline::send_string(*push2, "also", 0);
    } else if (seen.back() == "quit") {
      reactor->set_should_quit();
    }
  }
};

TEST(Reactor, SocketsAddedByAClosureArePolledAndQuitFinishesThePass) {
  zmq::context_t context;
  // These three are never deleted here. The reactor has to close them, and being declared after
  // the context it is destroyed first, before the context waits for its sockets.
  auto* first = new zmq::socket_t(context, ZMQ_PULL);
  auto* second = new zmq::socket_t(context, ZMQ_PULL);
  auto* third = new zmq::socket_t(context, ZMQ_PULL);
  zmq::socket_t push1(context, ZMQ_PUSH), push2(context, ZMQ_PUSH), push3(context, ZMQ_PUSH);
  for (zmq::socket_t* s : {first, second, third, &push1, &push2, &push3}) s->set(zmq::sockopt::linger, 0);
  first->bind("inproc://r1");
  second->bind("inproc://r2");
  third->bind("inproc://r3");
  push1.connect("inproc://r1");
  push2.connect("inproc://r2");
  push3.connect("inproc://r3");

  socket_reader reader;
  reader.to_add = third;
  reader.push1 = &push1;
  reader.push2 = &push2;
  rpcline::reactor r;
  reader.reactor = &r;
  r.add_socket(first, rpcline::new_permanent_callback(&reader, &socket_reader::read, first));
  r.add_socket(second, rpcline::new_permanent_callback(&reader, &socket_reader::read, second));
  // Sent first but seen second: nobody polls the third socket until "add" has been handled.
  rpcline::send_string(push3, "from third", 0);
  rpcline::send_string(push1, "add", 0);
  EXPECT_EQ(0, r.loop());
  // "also" after "quit" shows that a request to quit lets the current pass finish: the second
  // socket was readable in the same pass, so its closure still runs.
  EXPECT_EQ((std::vector<std::string>{"add", "from third", "quit", "also"}), reader.seen);
}

}  // namespace
