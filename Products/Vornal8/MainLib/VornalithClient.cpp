/*
 * Sends the instrument's product requests through a stub held in a shared pointer that
 * product_mutex_ guards. Each request works on its own copy of that pointer, taken by
 * product_service(), so the lock is not held while the instrument is asked. The waiting requests
 * hand their copy to CallStub; the asynchronous one keeps its call data alive until the completion
 * has run.
 */
#include "Vornal8/MainLib/VornalithClient.h"

#include "Oskavel/Client/StubCall.h"
#include "ProductMessages.rpc.h"
#include "rpcline/callback.h"
#include "rpcline/rpc.h"
#include "rpcline/rpc_channel.h"

namespace Oskavel::Vornal8 {

namespace pm = UldaProtocolMessage::Vornal8;

// In this body the mutex and the stub still exist; by the time the base's destructor runs they are
// gone.
VornalithClient::~VornalithClient() { Disconnect(); }

void VornalithClient::CreateProductServices() {
  // Built before the lock is taken, so readers of the pointer never wait for a channel to be made.
  auto stub = std::make_shared<pm::ProductService_Stub>(CreateRpcChannel());
  std::lock_guard<std::mutex> lock(product_mutex_);
  product_service_ = std::move(stub);
}

void VornalithClient::ReleaseProductServices() {
  // Declared before the lock and so destroyed after it: if this was the last reference, the stub
  // is deleted with the mutex already free.
  std::shared_ptr<pm::ProductService_Stub> released;
  std::lock_guard<std::mutex> lock(product_mutex_);
  released.swap(product_service_);
}

std::shared_ptr<pm::ProductService_Stub> VornalithClient::product_service() const {
  std::lock_guard<std::mutex> lock(product_mutex_);
  return product_service_;
}

void VornalithClient::ShowPopupMessage(const std::string& text, std::int32_t time_ms) {
  pm::ShowPopupMessageRequest request;
  request.set_text(text);
  request.set_time_ms(time_ms);
  pm::ShowPopupMessageResponse response;
  CallStub(product_service(), &pm::ProductService_Stub::ShowPopupMessage, request, &response, short_deadline());
}

void VornalithClient::ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms,
                                            std::function<void(bool answered)> done) {
  // The transport writes to rpc and response after this method has returned, so they live on the
  // heap, shared with the completion.
  struct Call {
    rpcline::rpc rpc;
    pm::ShowPopupMessageResponse response;
    std::function<void(bool)> done;
  };
  auto call = std::make_shared<Call>();
  call->done = std::move(done);
  auto finish = [call](bool answered) {
    // An empty function is accepted: the message is sent and nobody is told.
    if (!call->done) return;
    try {
      call->done(answered);
    } catch (...) {
      // A caller's completion must not end a worker of the transport.
    }
  };
  const std::shared_ptr<pm::ProductService_Stub> stub = product_service();
  if (!stub) {
    finish(false);
    return;
  }
  pm::ShowPopupMessageRequest request;
  request.set_text(text);
  request.set_time_ms(time_ms);
  call->rpc.set_deadline_ms(short_deadline());
  // A call that ends with another status than OK, a missed deadline for instance, reports false.
  rpcline::closure* completion = rpcline::new_callback(
      std::function<void()>([call, finish] { finish(call->rpc.get_status() == rpcline::status::OK); }));
  try {
    stub->ShowPopupMessageAsync(request, &call->response, &call->rpc, completion);
  } catch (const std::exception&) {
    delete completion;  // not handed over: it never runs
    // The lambda holds its own reference to the call, so deleting the completion has not taken
    // `done` away.
    finish(false);
  }
}

void VornalithClient::PreventActivity(bool prevent) {
  pm::PreventActivityRequest request;
  request.set_prevent(prevent);
  pm::PreventActivityResponse response;
  CallStub(product_service(), &pm::ProductService_Stub::PreventActivity, request, &response, short_deadline());
}

void VornalithClient::Reboot() {
  pm::RebootResponse response;
  CallStub(product_service(), &pm::ProductService_Stub::Reboot, pm::RebootRequest(), &response, short_deadline());
}

}  // namespace Oskavel::Vornal8
