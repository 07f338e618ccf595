/*
 * Finds an embedded image by walking the generated name list, comparing hashes first and the full
 * text only when they agree.
 */
#include "common/src/NamedResources.h"

#include <cstdint>
#include <cstring>

#include "VornalithImages.h"

namespace Oskavel {
namespace Vornalith {

int ResourceNameHash(const char* resource_name) {
  std::uint32_t hash = 0;
  for (const char* p = resource_name; p != nullptr && *p != 0; ++p) {
    // "AB" gives 65 * 31 + 66 = 2081. A byte of 0xFF counts as -1; unsigned arithmetic lets the
    // sum wrap without undefined behaviour.
    hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(*p)));
  }
  return static_cast<int>(hash);
}

const char* GetNamedResource(const char* resource_name, int& size) {
  size = 0;
  if (resource_name == nullptr || resource_name[0] == 0) return nullptr;
  const int hash = ResourceNameHash(resource_name);
  for (int i = 0; i < VornalithImages::namedResourceListSize; ++i) {
    const char* name = VornalithImages::namedResourceList[i];
    // Two names may share a hash: only the same name is a match.
    if (ResourceNameHash(name) != hash || std::strcmp(name, resource_name) != 0) continue;
    int found_size = 0;
    const char* data = VornalithImages::getNamedResource(name, found_size);
    if (data == nullptr) return nullptr;
    // Set only once the data is there, so each null return leaves the size at 0.
    size = found_size;
    return data;
  }
  return nullptr;
}

}  // namespace Vornalith
}  // namespace Oskavel
