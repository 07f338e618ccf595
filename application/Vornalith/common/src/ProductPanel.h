#pragma once
// The instrument's panel lock and pop-up messages through the product
// client, as the presenter asks for them.
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/JobPresenter.h"

namespace Oskavel {
namespace Vornalith {

class ProductPanel : public InstrumentPanel {
 public:
  // The client is the process-wide one: it outlives every task.
  explicit ProductPanel(Vornal8::VornalithClient& client) : client_(client) {}

  void PreventActivity(bool prevent) override { client_.PreventActivity(prevent); }
  void ShowPopupMessage(const std::string& text, std::int32_t time_ms) override {
    client_.ShowPopupMessage(text, time_ms);
  }
  void ShowPopupMessageAsync(const std::string& text, std::int32_t time_ms,
                             std::function<void(bool answered)> done) override {
    client_.ShowPopupMessageAsync(text, time_ms, std::move(done));
  }

 private:
  Vornal8::VornalithClient& client_;
};

}  // namespace Vornalith
}  // namespace Oskavel
