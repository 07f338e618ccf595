// Views kept in step row by row must list exactly what a view built from
// scratch lists, and what an independent reading of the conditions over
// every row gives, after any sequence of edits.
#include <algorithm>
#include <random>

#include "engine_fixture.h"
#include "emulator/SoundDatabase/KeywordMatcher.h"
#include "emulator/SoundDatabase/ViewQuery.h"

namespace {

using Key = sdb::SortCondition::Key;

// One search and sort pair. Create sends it to the engine and Expected applies it by hand, so both
// sides work from the same messages; `what` labels the failures.
struct Condition {
  const char* what;
  sdb::SearchCondition search;
  sdb::SortCondition sort;
};

// Pairs go in from most to least significant, and true means descending. The order matters because
// Before lets the first key that differs decide.
sdb::SortCondition Sort(std::vector<std::pair<Key, bool>> keys) {
  sdb::SortCondition sort;
  for (auto [key, descending] : keys) {
    auto* element = sort.add_sort_key_order();
    element->set_key(key);
    element->set_order(descending ? sdb::SortCondition::ORDER_DESCENDING : sdb::SortCondition::ORDER_ASCENDING);
  }
  return sort;
}

// Everything a view can be asked for in this test. A sort key added here also needs a case in
// Before, or the comparison reports a failure, and a condition must still list at least one row
// after the last round.
std::vector<Condition> Conditions() {
  std::vector<Condition> list;
  // `make_search` is generic because each lambda passed in has its own type; it fills the
  // condition's empty search message in place.
  auto add = [&](const char* what, auto make_search, sdb::SortCondition sort) {
    Condition c{what, {}, std::move(sort)};
    make_search(c.search);
    list.push_back(std::move(c));
  };
  auto none = [](sdb::SearchCondition&) {};
  // With no sort keys, the loop in Before has nothing to run over and the row id alone orders the
  // rows.
  add("everything by row id", none, {});
  add("by name", none, Sort({{sdb::SortCondition::KEY_NAME, false}}));
  add("by name, descending", none, Sort({{sdb::SortCondition::KEY_NAME, true}}));
  // Each key carries its own direction: authors run backwards while names within one author still
  // run forwards.
  add("by author then name", none,
      Sort({{sdb::SortCondition::KEY_AUTHOR, true}, {sdb::SortCondition::KEY_NAME, false}}));
  add("by type", none,
      Sort({{sdb::SortCondition::KEY_DATA_TYPE, false},
            {sdb::SortCondition::KEY_ADDITIONAL_TYPE, false},
            {sdb::SortCondition::KEY_NAME, false}}));
  add("by collection", none,
      Sort({{sdb::SortCondition::KEY_COLLECTION_AND_INDEX, false}, {sdb::SortCondition::KEY_NAME, false}}));
  add("by category and protection", none,
      Sort({{sdb::SortCondition::KEY_INSTRUMENT_CATEGORY, false},
            {sdb::SortCondition::KEY_WRITE_PROTECTED, true},
            {sdb::SortCondition::KEY_CREATED_TIME, false}}));
  add("lanes without volume lanes",
      [](sdb::SearchCondition& s) {
        for (auto t : {13, 14, 15}) s.add_data_type(static_cast<sdb::DataType>(t));
        s.add_exclude_additional_type("Volume Lane");
      },
      Sort({{sdb::SortCondition::KEY_NAME, false}}));
  // The updates write "Pad", "pad" and "PADDING" into names and authors, so rows can start or stop
  // matching while the view is open.
  add("keyword in the browser's texts",
      [](sdb::SearchCondition& s) { s.set_keyword("PAD"); },
      Sort({{sdb::SortCondition::KEY_NAME, false}}));
  // Each import adds one set list named like "Gen Set 417", which belongs here, and one named "pad
  // list", which does not.
  add("set lists starting with a name",
      [](sdb::SearchCondition& s) {
        s.add_data_type(sdb::DATA_TYPE_SOUND_LIST);
        s.set_column_to_search(sdb::COLUMN_NAME);
        s.set_keyword_search_option(sdb::SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH);
        s.set_keyword("Gen Set");
      },
      {});
  // Updates move rows into "Renamed Collection" and give ratings 0 to 4. A row going from 2 to 3
  // must leave this view, and one going from 2 to 1 must move within it.
  add("collections, protection and a rating",
      [](sdb::SearchCondition& s) {
        s.add_collection_name(emulator::kGeneratedCollectionName);
        s.add_collection_name("Renamed Collection");
        s.mutable_write_protected()->set_write_protected(false);
        s.mutable_rating()->set_comparison_operator(sdb::SearchCondition::INT_OPERATOR_LESS_THAN_OR_EQUAL_TO);
        s.mutable_rating()->set_rating(2);
      },
      Sort({{sdb::SortCondition::KEY_RATING, true}, {sdb::SortCondition::KEY_NAME, false}}));
  // Updates add the tag "edited" to about one in four of the rows they change, so this view gains
  // rows as the rounds go on.
  add("tags and a keyword in the UUID's text (read from the metadata)",
      [](sdb::SearchCondition& s) {
        s.add_tag_group()->add_tag("edited");
        s.set_column_to_search(sdb::COLUMN_UUID);
        s.set_keyword("8000");
      },
      Sort({{sdb::SortCondition::KEY_NAME, false}}));
  return list;
}

// The order of the conditions, written out the plain way: keys compared one
// by one (texts without regard to ASCII case, numbers as numbers), the row
// id last.
int CompareFolded(const std::string& a, const std::string& b) {
  // Both texts are folded before comparing, so "Pad" and "pad" give 0 and leave the decision to
  // the next key.
  const auto x = emulator::FoldText(a);
  const auto y = emulator::FoldText(b);
  return x < y ? -1 : (y < x ? 1 : 0);
}

// A row with several values sorts by its first one. A row with none reads as empty text, which
// comes before any other in ascending order. The empty string is static because the function
// returns a reference.
const std::string& FirstOf(const google::protobuf::RepeatedPtrField<std::string>& list) {
  static const std::string empty;
  return list.empty() ? empty : list.Get(0);
}

// Built on `<` alone, not on a difference: with unsigned values such as 1 and 3, subtracting would
// wrap to a large positive number.
template <typename T>
int Compare(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A strict ordering, as std::sort requires: row ids are unique, so two different rows never
// compare as equal and one list is the only right answer.
bool Before(const emulator::SoundRow& a, const emulator::SoundRow& b, const sdb::SortCondition& sort) {
  for (const auto& element : sort.sort_key_order()) {
    int c = 0;
    const auto& x = a.info;
    const auto& y = b.info;
    switch (element.key()) {
      case sdb::SortCondition::KEY_DATA_TYPE: c = Compare<int>(a.data_type, b.data_type); break;
      case sdb::SortCondition::KEY_NAME: c = CompareFolded(x.name(), y.name()); break;
      case sdb::SortCondition::KEY_AUTHOR: c = CompareFolded(x.author(), y.author()); break;
      case sdb::SortCondition::KEY_ADDITIONAL_TYPE:
        c = CompareFolded(FirstOf(x.additional_type()), FirstOf(y.additional_type()));
        break;
      // The index counts only between rows whose collection names fold to the same text.
      case sdb::SortCondition::KEY_COLLECTION_AND_INDEX:
        c = CompareFolded(x.collection_name(), y.collection_name());
        if (c == 0) c = Compare(x.index_in_collection(), y.index_in_collection());
        break;
      case sdb::SortCondition::KEY_INSTRUMENT_CATEGORY:
        c = CompareFolded(FirstOf(x.instrument_main_category()), FirstOf(y.instrument_main_category()));
        if (c == 0) c = CompareFolded(FirstOf(x.instrument_sub_category()), FirstOf(y.instrument_sub_category()));
        break;
      case sdb::SortCondition::KEY_WRITE_PROTECTED: c = Compare<int>(x.write_protected(), y.write_protected()); break;
      case sdb::SortCondition::KEY_CREATED_TIME: c = Compare(x.created_unix_time(), y.created_unix_time()); break;
      case sdb::SortCondition::KEY_RATING: c = Compare(x.rating(), y.rating()); break;
      // `c` stays 0 here, so the next key would decide; the recorded failure keeps an uncovered
      // key from passing unnoticed.
      default: ADD_FAILURE() << "key not covered here"; break;
    }
    // Descending flips the sign of this key alone. Ratings 4 and 2 give c = 1, which puts the 4
    // first when descending and last when ascending.
    if (c != 0) return element.order() == sdb::SortCondition::ORDER_DESCENDING ? c > 0 : c < 0;
  }
  // Ties go to the lower row id, even when every key is descending.
  return a.row_id < b.row_id;
}

// Holds one engine over 2000 generated rows and gets a condition's row ids in two further ways,
// from a new view (Fresh) and from a plain filter and sort (Expected), to compare with a view left
// open.
class ViewConsistencyTest : public ::testing::Test {
 protected:
  ViewConsistencyTest()
      : engine_([] {
          SoundDatabase::Options options;
          options.generated_rows = 2000;
          return OpenDatabase(options);
        }()) {}

  // The view stays open in the engine until it is deleted, so edits made after this call have to
  // reach it.
  std::int64_t Create(const Condition& c) {
    pm::CreateViewRequest request;
    *request.mutable_search_condition() = c.search;
    *request.mutable_sort_condition() = c.sort;
    pm::CreateViewResponse response;
    engine_.CreateView(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK) << c.what;
    return response.view_id();
  }

  // The ids are taken before the view is deleted. Without the delete, each round would leave one
  // more open view per condition for later edits to maintain.
  std::vector<std::int64_t> Fresh(const Condition& c) {
    const auto id = Create(c);
    auto rows = engine_.ViewRowIds(id);
    pm::DeleteViewRequest request;
    request.set_view_id(id);
    pm::DeleteViewResponse response;
    engine_.DeleteView(request, &response);
    return rows;
  }

  // The emulator's RowFilter decides which rows match, run over every row with no view involved;
  // the order comes from Before, which shares no sort keys with the views.
  std::vector<std::int64_t> Expected(const std::vector<emulator::RowPtr>& all, const Condition& c) {
    const emulator::RowFilter filter(c.search);
    std::vector<emulator::RowPtr> matching;
    for (const auto& row : all) {
      if (filter.Matches(*row)) matching.push_back(row);
    }
    std::sort(matching.begin(), matching.end(), [&](const auto& a, const auto& b) { return Before(*a, *b, c.sort); });
    std::vector<std::int64_t> ids;
    for (const auto& row : matching) ids.push_back(row->row_id);
    return ids;
  }

  // Rebuilds the rows from what the engine hands out, exported and parsed again, so the expected
  // lists do not lean on any view. Just the row id, type and metadata are filled in, which is what
  // Before reads.
  std::vector<emulator::RowPtr> Everything() {
    std::vector<emulator::RowPtr> rows;
    pm::GetIdsMatchingDataTypesRequest request;
    for (int t = 0; t <= 17; ++t) request.add_data_type(static_cast<sdb::DataType>(t));
    pm::GetIdsMatchingDataTypesResponse ids;
    engine_.GetIdsMatchingDataTypes(request, &ids);
    // Ids arrive as pairs of first and one past last: 3, 5, 9, 10 stands for rows 3, 4 and 9.
    for (int i = 0; i + 1 < ids.row_id_sparse_set_size(); i += 2) {
      for (auto id = ids.row_id_sparse_set(i); id < ids.row_id_sparse_set(i + 1); ++id) {
        // One id per request, so buffer(0) belongs to that row.
        pm::ExportToBufferRequest export_request;
        export_request.add_row_id(id);
        pm::ExportToBufferResponse exported;
        engine_.ExportToBuffer(export_request, &exported);
        emulator::ParsedItem item;
        EXPECT_EQ(emulator::ParseObjectBuffer(exported.buffer(0), &item), pm::RESULT_OK);
        auto row = std::make_shared<emulator::SoundRow>();
        row->row_id = id;
        row->data_type = item.kind->data_type;
        row->info = item.info;
        rows.push_back(row);
      }
    }
    return rows;
  }

  SoundLibraryEngine engine_;
};

TEST_F(ViewConsistencyTest, OpenViewsEqualViewsBuiltAfresh) {
  const auto conditions = Conditions();
  std::vector<std::int64_t> views;
  // Opened before the first edit and kept through all rounds; views[i] belongs to conditions[i].
  for (const auto& c : conditions) views.push_back(Create(c));

  // The fixed seed repeats the same edits on each run, so a failure in a given round can be
  // reproduced.
  std::mt19937 random(12);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Chosen for ordering: spellings that differ in case alone tie once folded, the empty word
  // yields an empty author or a name that starts with a space, and the \x01 byte sorts below every
  // printable character.
  const std::vector<std::string> words = {"Pad", "pad", "Zeta", "alpha", "Gen Set 9", "PADDING", "", "a\x01z"};

  for (int round = 0; round < 6; ++round) {
    // Read once per round, so later edits may pick a row that is already deleted or whose metadata
    // has since changed. That is why updates and duplicates also accept RESULT_NO_OBJECT.
    auto all = Everything();
    for (int edit = 0; edit < 25; ++edit) {
      const auto& row = all[pick(all.size())];
      // Two of the five values lead to an update, making it twice as likely as each other edit.
      switch (pick(5)) {
        case 0: {  // delete a few rows, protected ones excepted
          pm::DeleteSoundRequest request;
          if (row->info.write_protected()) break;
          request.add_id_range(row->row_id);
          request.add_id_range(row->row_id + 1);
          pm::DeleteSoundResponse response;
          engine_.DeleteSound(request, &response);
          break;
        }
        case 1:
        case 2: {  // change what views search and sort on
          pm::UpdateObjectInfoRequest request;
          // Starts from the row's metadata as read at the beginning of the round, then changes
          // some of the fields the conditions use.
          auto* info = request.add_object_info();
          *info = row->info;
          if (info->write_protected()) break;
          info->set_name(words[pick(words.size())] + " " + std::to_string(pick(50)));
          if (pick(2)) info->set_author(words[pick(words.size())]);
          if (pick(3) == 0) info->set_collection_name("Renamed Collection");
          if (pick(3) == 0) info->set_rating(static_cast<std::uint32_t>(pick(5)));
          if (pick(4) == 0) info->add_tag("edited");
          // Cleared first so that the new word becomes the first category, the one the sort reads.
          if (pick(4) == 0) {
            info->clear_instrument_main_category();
            info->add_instrument_main_category(words[pick(words.size())]);
          }
          pm::UpdateObjectInfoResponse response;
          engine_.UpdateObjectInfo(request, &response);
          // The row may have gone earlier in this round.
          EXPECT_TRUE(response.result() == pm::RESULT_OK || response.result() == pm::RESULT_NO_OBJECT);
          break;
        }
        case 3: {  // duplicate, renamed or not
          pm::DuplicateSoundRequest request;
          request.add_source_id(row->row_id);
          // A copy that is not renamed can tie with its source on the name, leaving the row id to
          // order the two.
          request.set_should_rename(pick(2) == 0);
          pm::DuplicateSoundResponse response;
          engine_.DuplicateSound(request, &response);
          EXPECT_TRUE(response.result() == pm::RESULT_OK || response.result() == pm::RESULT_NO_OBJECT);
          break;
        }
        default: {  // import new rows, some of them set lists
          pm::ImportFromBufferResponse response;
          pm::ImportFromBufferRequest request;
          request.add_buffer(NewSetListBuffer("Gen Set " + std::to_string(pick(1000))));
          request.add_buffer(NewSetListBuffer("pad list"));
          engine_.ImportFromBuffer(request, &response);
          EXPECT_EQ(response.result(), pm::RESULT_OK);
          break;
        }
      }
    }
    // Read again because the list from the start of the round predates its edits.
    all = Everything();
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      // Comparing with a fresh view catches an edit applied wrongly to an open one; comparing with
      // Expected catches an ordering mistake that open and fresh views share.
      const auto kept = engine_.ViewRowIds(views[i]);
      EXPECT_EQ(kept, Fresh(conditions[i])) << conditions[i].what << " after round " << round;
      EXPECT_EQ(kept, Expected(all, conditions[i])) << conditions[i].what << " after round " << round;
    }
  }
  // Each condition lists something, so the comparisons above compared rows.
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    EXPECT_FALSE(engine_.ViewRowIds(views[i]).empty()) << conditions[i].what;
  }
}

}  // namespace
