// A view's rows against a plain sorted list of (key, row) under random
// builds, edits one by one and in bulk, and copies: every copy keeps what it
// listed whatever happens to the rows it was copied from, and the other way
// round.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "emulator/SoundDatabase/ViewRows.h"

namespace emulator {
namespace {

using Model = std::vector<std::pair<std::string, std::int64_t>>;

std::string KeyOf(std::int64_t row, std::mt19937_64& random) {
  // Keys of differing lengths that repeat their prefixes, ended by the row id
  // (as a view's keys are), so they never tie.
  static const char* const kWords[] = {"", "a", "bass", "bass lead", "keys", "pad", "zz"};
  std::string key = kWords[random() % 7];
  key += '\0';
  for (int shift = 56; shift >= 0; shift -= 8) key += static_cast<char>((row >> shift) & 0xff);
  return key;
}

void ExpectSame(const ViewRows& rows, const Model& model) {
  ASSERT_EQ(rows.Size(), model.size());
  std::vector<std::int64_t> ids;
  for (const auto& entry : model) ids.push_back(entry.second);
  EXPECT_EQ(rows.RowIds(), ids);
  std::vector<std::int64_t> walked;
  rows.ForEach([&](std::int64_t id, std::size_t index) {
    EXPECT_EQ(index, walked.size());
    walked.push_back(id);
  });
  EXPECT_EQ(walked, ids);
  // Positions, windows and lookups at a few places, block edges among them.
  for (std::size_t index : {std::size_t{0}, ids.size() / 3, ids.size() / 2, ids.size() - 1}) {
    if (ids.empty()) break;
    EXPECT_EQ(rows.RowAt(index), ids[index]);
    EXPECT_EQ(rows.IndexOf(ids[index]), index);
    std::vector<std::int64_t> window;
    rows.ForEachIn(index, index + 700, [&](std::int64_t id) { window.push_back(id); });
    EXPECT_EQ(window, std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(index),
                                                ids.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(ids.size(), index + 700))));
  }
  EXPECT_FALSE(rows.IndexOf(-5).has_value());
}

// One random edit to both: rows out, rows in, few or many.
void RandomEdit(ViewRows* rows, Model* model, std::int64_t* next_row, std::mt19937_64& random) {
  const std::size_t many = random() % 4 == 0 ? 40 + random() % 3000 : 1 + random() % 16;
  std::vector<std::int64_t> erase;
  for (std::size_t i = 0; i < many && !model->empty(); ++i) erase.push_back((*model)[random() % model->size()].second);
  erase.push_back(-1);  // not in the view
  model->erase(std::remove_if(model->begin(), model->end(),
                              [&](const auto& e) { return std::count(erase.begin(), erase.end(), e.second) > 0; }),
               model->end());
  const bool any = rows->Erase(erase);
  EXPECT_EQ(any, erase.size() > 1);

  std::vector<std::pair<std::string, std::int64_t>> place;
  const std::size_t count = random() % 3 == 0 ? 40 + random() % 3000 : random() % 16;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t row = (*next_row)++;
    place.emplace_back(KeyOf(row, random), row);
  }
  model->insert(model->end(), place.begin(), place.end());
  std::sort(model->begin(), model->end());
  rows->Place(std::move(place));
}

TEST(ViewRowsTest, ListsWhatASortedListWouldThroughBuildsAndEdits) {
  std::mt19937_64 random(7);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{511}, std::size_t{513},
                                 std::size_t{20000}}) {
    SCOPED_TRACE(size);
    Model model;
    std::int64_t next_row = 1;
    for (std::size_t i = 0; i < size; ++i, ++next_row) model.emplace_back(KeyOf(next_row, random), next_row);
    Model shuffled = model;
    std::sort(model.begin(), model.end());
    // Built mostly in order, a few out of it (placed where their keys say).
    std::sort(shuffled.begin(), shuffled.end());
    for (std::size_t i = 0; i + 1 < shuffled.size(); i += 97) std::swap(shuffled[i], shuffled[i + 1]);
    ViewRows rows;
    rows.Reserve(size);
    for (const auto& [key, row] : shuffled) rows.Append(key, row);
    rows.ShrinkToFit();
    ExpectSame(rows, model);
    for (int round = 0; round < 30; ++round) {
      RandomEdit(&rows, &model, &next_row, random);
      ExpectSame(rows, model);
    }
  }
}

TEST(ViewRowsTest, CopiesAndTheirOriginalChangeApart) {
  std::mt19937_64 random(11);
  Model model;
  std::int64_t next_row = 1;
  ViewRows rows;
  for (; next_row <= 5000; ++next_row) model.emplace_back(KeyOf(next_row, random), next_row);
  std::sort(model.begin(), model.end());
  for (const auto& [key, row] : model) rows.Append(key, row);

  for (int round = 0; round < 20; ++round) {
    ViewRows copy = rows;
    EXPECT_TRUE(copy.SameAs(rows));
    Model copy_model = model;
    // Either side may change first, a build's open last block included.
    if (round % 2) {
      RandomEdit(&copy, &copy_model, &next_row, random);
      // After every other key: a build's append.
      const std::string last = "\x7f" + KeyOf(next_row, random);
      rows.Append(last, next_row);
      model.emplace_back(last, next_row++);
      std::sort(model.begin(), model.end());
    } else {
      RandomEdit(&rows, &model, &next_row, random);
      RandomEdit(&copy, &copy_model, &next_row, random);
    }
    EXPECT_FALSE(copy.SameAs(rows));
    ExpectSame(rows, model);
    ExpectSame(copy, copy_model);
    if (round % 3 == 0) {
      rows = copy;
      model = copy_model;
    }
  }
  ViewRows moved = std::move(rows);
  ExpectSame(moved, model);
  EXPECT_EQ(rows.Size(), 0u);  // NOLINT(bugprone-use-after-move): a moved-from view is empty
}

TEST(ViewRowsTest, PartsBuiltApartJoinInOrder) {
  std::mt19937_64 random(3);
  Model model;
  for (std::int64_t row = 1; row <= 3000; ++row) model.emplace_back(KeyOf(row, random), row);
  std::sort(model.begin(), model.end());
  ViewRows whole;
  for (std::size_t from : {std::size_t{0}, std::size_t{700}, std::size_t{701}, std::size_t{2999}}) {
    ViewRows part;
    const std::size_t to = from == 0 ? 700 : from == 700 ? 701 : from == 701 ? 2999 : 3000;
    for (std::size_t i = from; i < to; ++i) part.Append(model[i].first, model[i].second);
    whole.AppendPart(std::move(part));
  }
  ExpectSame(whole, model);
  std::int64_t next_row = 3001;
  RandomEdit(&whole, &model, &next_row, random);
  ExpectSame(whole, model);
}

}  // namespace
}  // namespace emulator
