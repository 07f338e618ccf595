#pragma once
// The stored global settings: an object file ("Ulda", a FileInfo listing
// {"GlobalSettings", 1, n}) followed by three records per settings object:
// its path, its buffer and the defaults written for it (empty for none).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emulator/ObjectTree/ObjectTree.h"

namespace emulator {

std::string EncodeGlobalSettings(const std::vector<GlobalSettingsRecord>& records);
// None for bytes that are not a complete settings file of this version.
std::optional<std::vector<GlobalSettingsRecord>> DecodeGlobalSettings(std::string_view bytes);

bool SaveGlobalSettings(const std::filesystem::path& file, const std::vector<GlobalSettingsRecord>& records);
// None when the file is missing or damaged.
std::optional<std::vector<GlobalSettingsRecord>> LoadGlobalSettings(const std::filesystem::path& file);

}  // namespace emulator
