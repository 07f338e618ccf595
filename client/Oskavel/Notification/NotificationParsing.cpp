/*
 * Parses one serialized notification under fixed limits on size and nesting.
 */
#include "Oskavel/Notification/NotificationParsing.h"

#include <google/protobuf/io/coded_stream.h>

#include "API/Message/ServerMessages.pb.h"

namespace Oskavel {

bool ParseNotification(const void* data, std::size_t size, UldaProtocolMessage::ServerPublishMessage* message) {
  message->Clear();
  // Checked before the casts to int below, which a larger size might not fit.
  if (size > static_cast<std::size_t>(kMaxNotificationBytes)) return false;
  google::protobuf::io::CodedInputStream input(static_cast<const std::uint8_t*>(data), static_cast<int>(size));
  input.SetTotalBytesLimit(static_cast<int>(kMaxNotificationBytes));
  input.SetRecursionLimit(kNotificationRecursionLimit);
  // A parse can also stop early at a stray end-group tag; ConsumedEntireMessage rejects that.
  return message->MergeFromCodedStream(&input) && input.ConsumedEntireMessage();
}

}  // namespace Oskavel
