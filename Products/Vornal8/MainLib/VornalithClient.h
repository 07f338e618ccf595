#pragma once
// The Vornalith's own client: the process-wide client with the instrument's
// product service (messages on the instrument's display, its panel locked
// during long transfers, a restart).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Oskavel/Client/OskavelClient.h"

namespace UldaProtocolMessage::Vornal8 {
class ProductService_Stub;
}

namespace Oskavel::Vornal8 {

class VornalithClient : public OskavelClient {
 public:
  VornalithClient() = default;
  // Ends the session first: a listener on the "Client" thread may still be
  // calling the product service.
  ~VornalithClient() override;

  // Called by OpenSession: a new product-service stub on a channel of its
  // own; the previous one goes once nobody uses it.
  void CreateProductServices() override;
  void ReleaseProductServices() override;

  // ProductService.ShowPopupMessage / PreventActivity / Reboot with the
  // short deadline. Failures are dropped: the instrument's display and panel
  // are a courtesy to its user, never worth an error here. Nothing is sent
  // before the first session.
  void ShowPopupMessage(const std::string& text, std::int32_t time_ms);
  // The same, sent without waiting: `done` runs once, on a transport thread
  // (or at once when nothing could be sent), with whether the instrument
  // answered. For the message thread, which never waits for the instrument.
  void ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms, std::function<void(bool answered)> done);
  void PreventActivity(bool prevent);
  void Reboot();

  // The product-service stub of the last session; none before the first.
  std::shared_ptr<UldaProtocolMessage::Vornal8::ProductService_Stub> product_service() const;

 private:
  mutable std::mutex product_mutex_;
  std::shared_ptr<UldaProtocolMessage::Vornal8::ProductService_Stub> product_service_;
};

}  // namespace Oskavel::Vornal8
