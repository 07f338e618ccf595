#pragma once
// The keyword of a search condition, compared with texts without regard to
// ASCII case. The keyword is plain text, never a pattern. A search costs
// time linear in the text and the keyword (Knuth-Morris-Pratt), whatever
// either holds.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with ASCII capitals made small; every other byte stays.
std::string FoldText(std::string_view text);

class KeywordMatcher {
 public:
  enum class Mode { kContains = 0, kStartsWith = 1, kEndsWith = 2 };

  // `mode` takes the values of the search condition's keyword option; any
  // other value searches as kContains.
  KeywordMatcher(std::string_view keyword, int mode);

  bool Empty() const { return keyword_.empty(); }
  bool Matches(std::string_view text) const;

 private:
  std::string keyword_;        // folded
  std::vector<std::size_t> failure_;  // longest proper border of each prefix
  Mode mode_;
};

}  // namespace emulator
