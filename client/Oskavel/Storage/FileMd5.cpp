/*
 * Digests a file piece by piece through one reused buffer, so memory use does not grow with the
 * file, and renders a digest as text. The caller's digest is written only after the last read has
 * succeeded.
 */
#include "Oskavel/Storage/FileMd5.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <Poco/MD5Engine.h>
#include <Poco/Path.h>

#include "Oskavel/Storage/BinaryFileRead.h"

namespace Oskavel {

TransferResult ComputeFileMd5(const std::string& path, Md5Digest* digest, TransferProgressListener* listener,
                              int pause_ms) {
  try {
    Poco::MD5Engine md5;
    BinaryFileRead file;
    if (!file.Open(Poco::Path(path).toString())) return TransferResult::kFailed;
    std::vector<char> buffer(kFileMd5ChunkBytes);
    // A file of 300000 bytes is read as 131072, 131072 and 37856; an empty one skips the loop and
    // yields the digest of no data.
    for (std::int32_t remaining = file.GetSize(); remaining > 0;) {
      if (listener && listener->IsCancelled()) return TransferResult::kCancelled;
      const std::int32_t chunk = std::min(remaining, kFileMd5ChunkBytes);
      if (!file.Read(buffer.data(), chunk)) return TransferResult::kFailed;
      md5.update(buffer.data(), static_cast<unsigned>(chunk));
      remaining -= chunk;
      if (listener) {
        listener->Progress(chunk);
        if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      }
    }
    const Poco::DigestEngine::Digest& bytes = md5.digest();
    if (bytes.size() != digest->size()) return TransferResult::kFailed;
    std::copy(bytes.begin(), bytes.end(), digest->begin());
    return TransferResult::kComplete;
  } catch (...) {
    return TransferResult::kFailed;
  }
}

std::string Md5ToHex(const Md5Digest& digest) {
  std::string text;
  text.reserve(32);
  // Room for two digits and the terminating null; the zero padding keeps byte 10 as 0a.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

}  // namespace Oskavel
