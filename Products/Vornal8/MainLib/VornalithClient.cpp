#include "Vornal8/MainLib/VornalithClient.h"

#include "Oskavel/Client/StubCall.h"
#include "ProductMessages.rpc.h"
#include "rpcline/rpc_channel.h"

namespace Oskavel::Vornal8 {

namespace pm = UldaProtocolMessage::Vornal8;

VornalithClient::~VornalithClient() { Disconnect(); }

void VornalithClient::CreateProductServices() {
  auto stub = std::make_shared<pm::ProductService_Stub>(CreateRpcChannel());
  std::lock_guard<std::mutex> lock(product_mutex_);
  product_service_ = std::move(stub);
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
