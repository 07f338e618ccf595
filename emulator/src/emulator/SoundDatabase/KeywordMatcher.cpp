/*
 * Folds the keyword once at construction and each text byte during the search, so no folded copy
 * of the text is made. Only kContains needs the failure table; the anchored modes compare in
 * place.
 */
#include "emulator/SoundDatabase/KeywordMatcher.h"

namespace emulator {

std::string FoldText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

KeywordMatcher::KeywordMatcher(std::string_view keyword, int mode) : keyword_(FoldText(keyword)) {
  mode_ = mode == static_cast<int>(Mode::kStartsWith) ? Mode::kStartsWith
          : mode == static_cast<int>(Mode::kEndsWith) ? Mode::kEndsWith
                                                      : Mode::kContains;
  if (mode_ != Mode::kContains) return;
  failure_.assign(keyword_.size(), 0);
  // For "aab" the table becomes 0, 1, 0. In the text "aaab" the third 'a' then falls back from k =
  // 2 to 1, matches again, and 'b' completes the keyword.
  std::size_t k = 0;
  for (std::size_t i = 1; i < keyword_.size(); ++i) {
    while (k > 0 && keyword_[i] != keyword_[k]) k = failure_[k - 1];
    if (keyword_[i] == keyword_[k]) ++k;
    failure_[i] = k;
  }
}

bool KeywordMatcher::Matches(std::string_view text) const {
  const std::size_t m = keyword_.size();
  if (m == 0) return true;
  // Also keeps text.size() - m below from wrapping around.
  if (m > text.size()) return false;
  switch (mode_) {
    case Mode::kStartsWith:
    case Mode::kEndsWith: {
      const std::size_t at = mode_ == Mode::kStartsWith ? 0 : text.size() - m;
      for (std::size_t i = 0; i < m; ++i) {
        if (FoldAscii(text[at + i]) != keyword_[i]) return false;
      }
      return true;
    }
    case Mode::kContains:
      break;
  }
  std::size_t k = 0;
  for (char raw : text) {
    const char c = FoldAscii(raw);
    while (k > 0 && c != keyword_[k]) k = failure_[k - 1];
    if (c == keyword_[k] && ++k == m) return true;
  }
  return false;
}

}  // namespace emulator
