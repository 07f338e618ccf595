#pragma once
// Whole-file reads of the emulator's own files and of files peers stored.
// (Whole files are written with Oskavel::ReplaceFile.)
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace emulator {

// The bytes of a regular file of at most max_bytes, read without following a
// symbolic link; none otherwise.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace emulator
