#pragma once
// Reading one notification frame from the instrument. Everything in it is
// untrusted: the parse is held to a nesting depth and a byte count that no
// notification of ours comes near, so a hostile frame costs at most one
// bounded parse and is then dropped.
#include <cstddef>
#include <cstdint>

namespace UldaProtocolMessage {
class ServerPublishMessage;
}

namespace Oskavel {

// The largest notification frame taken. A sound-library notification that
// names a million scattered id ranges (every other row of a library of two
// million) is about 10 MB; nothing else the instrument sends comes close.
inline constexpr std::int64_t kMaxNotificationBytes = 16 * 1024 * 1024;
// Nested messages (and groups, known or not) below the notification itself.
// The schema's deepest notification stays far below it (a test keeps a
// margin of four times its depth).
inline constexpr int kNotificationRecursionLimit = 32;

// Parses `size` bytes into *message (cleared first). False for a frame that
// does not parse whole, is larger than kMaxNotificationBytes or nests deeper
// than kNotificationRecursionLimit; *message is then unspecified.
bool ParseNotification(const void* data, std::size_t size, UldaProtocolMessage::ServerPublishMessage* message);

}  // namespace Oskavel
