/*
 * Forwards both settings calls to the process-wide client, fetched anew on each call, and reports
 * false when there is none.
 */
#include "common/src/ClientDeviceSettings.h"

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/Object/Object.h"

namespace Oskavel {
namespace Vornalith {

bool ClientDeviceSettings::RecallDefaultSettings(const juce::String& object_path) {
  OskavelClient* client = OskavelClient::Instance();
  if (client == nullptr) return false;
  const ObjectRef object = client->GetObjectByPath(object_path.toStdString());
  // The null test comes first, so the recall runs only on an object that was found.
  return object != nullptr && object->RecallDefaultSettings();
}

bool ClientDeviceSettings::WriteGlobalSettings() {
  OskavelClient* client = OskavelClient::Instance();
  return client != nullptr && client->WriteGlobalSettings();
}

}  // namespace Vornalith
}  // namespace Oskavel
