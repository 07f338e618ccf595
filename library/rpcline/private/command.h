#pragma once
// The command protocol on a connection manager's in-process frontend socket.
//
// Every message is one fixed-layout command frame followed by the frames the
// command carries. Callers, workers and the manager send on DEALER sockets;
// the broker's ROUTER socket puts the sender's identity before the command
// frame as it receives it, and the broker addresses a worker or caller by
// sending that identity first.

#include <cstdint>
#include <cstring>
#include <zmq.hpp>

#include "rpcline/zmq_utils.h"

namespace rpcline {
namespace internal {

enum command : char {
  kCall = 0x01,        // caller: a = connection id, b = due time, c = call_target*; header, payload
  kConnect = 0x02,     // caller: endpoint. Answer: a = connection id, b = error number
  kBind = 0x03,        // caller: endpoint, server function (object frame). Answer: a = index, b = error; endpoint
  kReply = 0x04,       // any thread: a = server socket index; peer identity, event id, reply frames
  kDisconnect = 0x05,  // caller: a = connection id
  kUnbind = 0x06,      // caller: a = server socket index. Answer: empty command
  kQuit = 0x0F,
  kRunClosure = 0x11,            // caller, then broker to worker: c = closure*
  kHandleRequest = 0x12,         // broker to worker: a = socket index, c = server_function*; peer identity,
                                 // event id, request frames
  kInvokeClientCallback = 0x13,  // broker to worker: status, c = call_target*; reply frames after the event id
  kWorkerQuit = 0x1F,
  kReady = 0x21,       // worker: a = its index among the worker slots
  kWorkerDone = 0x22,  // worker: a = its index
  kWorkerIdle = 0x23,  // worker: a = its index; sent only while the broker is stopping
  kHeldBack = 0x24,    // worker: a source was held back because its peer does not read
};

// 32 bytes, so that ZeroMQ keeps it inside the message itself: sending one
// allocates nothing.
struct command_frame {
  char command = 0;
  char status = 0;
  char unused[6] = {};
  uint64_t a = 0;
  int64_t b = 0;
  uint64_t c = 0;
};
static_assert(sizeof(command_frame) == 32, "a command frame fits in a small ZeroMQ message");

inline command_frame make_command(char command, uint64_t a = 0, int64_t b = 0, uint64_t c = 0) {
  command_frame frame;
  frame.command = command;
  frame.a = a;
  frame.b = b;
  frame.c = c;
  return frame;
}

inline bool read_command(const zmq::message_t& message, command_frame* frame) {
  if (message.size() != sizeof(command_frame)) return false;
  std::memcpy(frame, message.data(), sizeof(command_frame));
  return true;
}

inline bool send_command(zmq::socket_t& socket, const command_frame& frame, int flags) {
  zmq::message_t message(&frame, sizeof frame);
  return send_message(socket, message, flags);
}

template <typename T>
uint64_t pointer_word(T* pointer) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

template <typename T>
T* word_pointer(uint64_t word) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(word));
}

}  // namespace internal
}  // namespace rpcline
