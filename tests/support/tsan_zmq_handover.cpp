// For the ThreadSanitizer build only: every ZeroMQ send releases, and every
// successful receive acquires, one synchronisation object, so that a
// message is seen to order what its sender did before it with what its
// receiver does after it. libzmq is not built with ThreadSanitizer, so its
// queues order nothing in the checker's eyes, and every object handed from
// one thread to another inside a message (the transport hands calls and
// handlers to its broker that way) would be reported as raced. One object
// for all sockets is coarser than ZeroMQ: a receive is taken to follow
// every send made before it on any socket.
//
// Linked into every program of that build, with the linker's --wrap of each
// function below (see the root CMakeLists.txt).
#include <sanitizer/tsan_interface.h>
#include <zmq.h>

namespace {
char handover;
}

extern "C" {

int __real_zmq_msg_send(zmq_msg_t* message, void* socket, int flags);
int __real_zmq_msg_recv(zmq_msg_t* message, void* socket, int flags);
int __real_zmq_send(void* socket, const void* buffer, size_t length, int flags);
int __real_zmq_send_const(void* socket, const void* buffer, size_t length, int flags);
int __real_zmq_recv(void* socket, void* buffer, size_t length, int flags);
int __real_zmq_sendmsg(void* socket, zmq_msg_t* message, int flags);
int __real_zmq_recvmsg(void* socket, zmq_msg_t* message, int flags);

int __wrap_zmq_msg_send(zmq_msg_t* message, void* socket, int flags) {
  __tsan_release(&handover);
  return __real_zmq_msg_send(message, socket, flags);
}

int __wrap_zmq_msg_recv(zmq_msg_t* message, void* socket, int flags) {
  const int result = __real_zmq_msg_recv(message, socket, flags);
  if (result >= 0) __tsan_acquire(&handover);
  return result;
}

int __wrap_zmq_send(void* socket, const void* buffer, size_t length, int flags) {
  __tsan_release(&handover);
  return __real_zmq_send(socket, buffer, length, flags);
}

int __wrap_zmq_send_const(void* socket, const void* buffer, size_t length, int flags) {
  __tsan_release(&handover);
  return __real_zmq_send_const(socket, buffer, length, flags);
}

int __wrap_zmq_recv(void* socket, void* buffer, size_t length, int flags) {
  const int result = __real_zmq_recv(socket, buffer, length, flags);
  if (result >= 0) __tsan_acquire(&handover);
  return result;
}

int __wrap_zmq_sendmsg(void* socket, zmq_msg_t* message, int flags) {
  __tsan_release(&handover);
  return __real_zmq_sendmsg(socket, message, flags);
}

int __wrap_zmq_recvmsg(void* socket, zmq_msg_t* message, int flags) {
  const int result = __real_zmq_recvmsg(socket, message, flags);
  if (result >= 0) __tsan_acquire(&handover);
  return result;
}

}  // extern "C"
