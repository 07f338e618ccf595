/*
 * Compares and changes the application's state: Update uses the comparison to stay silent when
 * nothing changed, whereas SetBusy notifies on each call.
 */
#include "common/src/ApplicationState.h"

namespace Oskavel {
namespace Vornalith {

bool ApplicationState::operator==(const ApplicationState& other) const {
  // A field left out here would let Update discard a change to that field alone.
  return connected == other.connected && connecting == other.connecting && busy == other.busy &&
         reconnect_pending == other.reconnect_pending && host == other.host && port == other.port &&
         device_name == other.device_name && pending_host == other.pending_host &&
         pending_port == other.pending_port && pending_device_name == other.pending_device_name;
}

void ApplicationStateModel::Update(const std::function<void(ApplicationState&)>& change) {
  // The change works on a copy, so if it throws, the stored state stays as it was and no listener
  // is called.
  ApplicationState next = state_;
  change(next);
  if (next == state_) return;
  state_ = next;
  listeners_.call([this](Listener& listener) { listener.ApplicationStateChanged(state_); });
}

void ApplicationStateModel::SetBusy(bool busy) {
  state_.busy = busy;
  listeners_.call([this](Listener& listener) { listener.ApplicationStateChanged(state_); });
}

}  // namespace Vornalith
}  // namespace Oskavel
