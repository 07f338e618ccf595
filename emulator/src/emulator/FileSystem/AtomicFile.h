#pragma once
// Whole-file reads and writes for the emulator's own files.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// Writes a temporary file beside the target, flushes it to the disk and
// renames it over the target only when it is complete: a failure leaves the
// previous file untouched and no temporary file behind.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The bytes of a regular file of at most max_bytes, read without following a
// symbolic link; none otherwise.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace emulator
