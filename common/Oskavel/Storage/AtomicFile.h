#pragma once
// Whole-file replacement that never leaves a half-written file: the new
// content goes to a temporary file beside the target, is flushed to the disk
// and only then renamed over the target; the folder is synced after the
// rename. On any failure the temporary file is removed and the target stays
// exactly as it was (or absent, if it was). A target that this process may
// not write is not replaced either.
#include <functional>
#include <string>
#include <string_view>

namespace Oskavel {

class CodedStreamOutput;

// `write` fills the file through the stream and returns false to give up.
// With create_folders the missing parent folders are made first; without it
// the parent must exist. A replaced file keeps its permission bits; a new one
// gets 0666 less the umask.
bool ReplaceFile(const std::string& target, const std::function<bool(CodedStreamOutput&)>& write,
                 bool create_folders);
bool ReplaceFileWithBytes(const std::string& target, std::string_view bytes, bool create_folders);

}  // namespace Oskavel
