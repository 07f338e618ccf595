#pragma once
// Whole-file replacement that never leaves a half-written file: the new
// content goes to a temporary file beside the target, is flushed to the disk
// and only then renamed over the target; the folder is synced after the
// rename. On any failure the temporary file is removed and the target stays
// exactly as it was (or absent, if it was). A target that this process may
// not write is not replaced either.
//
// The temporary file's name is "." + the target's name + "." + 16
// hexadecimal digits, the target's name cut short (never inside a UTF-8
// character) where the whole would pass the longest name the folder takes:
// every name the folder takes can be written.
//
// The system calls go through CurrentFileSystemCalls (FileSystemCalls.h).
#include <functional>
#include <string>
#include <string_view>

namespace Oskavel {

class CodedStreamOutput;

// What a symbolic link at the target means.
enum class LinkAtTarget {
  // The file it names is replaced, in that file's folder; the link stays.
  // Saving over a link the user made writes where the link leads.
  kFollow,
  // The link itself is replaced by the new file: nothing outside the
  // target's own folder is written (a store that confines its paths).
  kReplace,
};

// `write` fills the file through the stream and returns false to give up.
// With create_folders the missing parent folders are made first; without it
// the parent must exist. A replaced file keeps its permission bits; a new one
// gets 0666 less the umask.
bool ReplaceFile(const std::string& target, const std::function<bool(CodedStreamOutput&)>& write,
                 bool create_folders, LinkAtTarget link = LinkAtTarget::kFollow);
bool ReplaceFileWithBytes(const std::string& target, std::string_view bytes, bool create_folders,
                          LinkAtTarget link = LinkAtTarget::kFollow);

}  // namespace Oskavel
