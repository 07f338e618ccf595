/*
 * Turns spaced hex text into raw bytes and bytes back into upper-case pairs, so ToHex output fed
 * to Hex gives the same bytes; Hex throws on text that is not whole pairs.
 */
#pragma once
// Hex helpers for byte-exact wire tests.
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace testsupport {

// "0A 03 0d" -> bytes; spaces are ignored.
inline std::string Hex(const std::string& text) {
  std::string out;
  // The high digit waiting for its partner, or -1 between bytes: "0A" stores 0, then joins 10 to
  // it as 0x0A.
  int hi = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::invalid_argument("bad hex digit");
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>((hi << 4) | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    // Unsigned, so that bytes from 0x80 up cannot give a negative index.
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace testsupport
