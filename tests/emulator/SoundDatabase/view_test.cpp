/*
 * Drives SoundLibraryEngine through its request and response messages and checks the rows that
 * views list, their order, and the notifications that changes return. A view is made from a search
 * and a sort condition, is known afterwards by its id, and is then read, counted, mapped or
 * changed through that id. The fixture tests share helpers that wrap these calls; the later tests
 * build their own engines, because they need particular options. The build tests run the same
 * conditions on a plainly configured engine and compare row ids, so the expected lists need not be
 * written out.
 */
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine_fixture.h"

namespace {

// Several types widen the search rather than narrow it: a row of any listed type is found. The
// step generator cases below rely on this to get masters and lanes in one view.
sdb::SearchCondition Types(std::initializer_list<sdb::DataType> types) {
  sdb::SearchCondition search;
  for (auto t : types) search.add_data_type(t);
  return search;
}

// The order of the list is the rank of the keys: the first decides, and a later one matters where
// the earlier ones are equal. With author descending then name ascending, "Lunar Choir" comes
// before "Iron Pulse", although the names alone would put it last.
sdb::SortCondition Sort(std::initializer_list<std::pair<sdb::SortCondition::Key, sdb::SortCondition::Order>> keys) {
  sdb::SortCondition sort;
  for (const auto& [key, order] : keys) {
    auto* element = sort.add_sort_key_order();
    element->set_key(key);
    element->set_order(order);
  }
  return sort;
}

constexpr auto kAsc = sdb::SortCondition::ORDER_ASCENDING;
constexpr auto kDesc = sdb::SortCondition::ORDER_DESCENDING;
// The thirteen performances in the order the name key must give. The leading space puts " Init
// Performance" first, and "deep Current" stands between "Crystal Keys" and "Echo Chamber"; a
// comparison by bytes would move it to the end, since lower case letters come after upper case
// ones.
const std::vector<std::string> kPerformancesByName = {
    " Init Performance", "Arctic Bloom", "Brass Horizon", "Crystal Keys", "deep Current", "Echo Chamber", "Falling Stars",
    "Glass Organ",       "Hyper Lead",   "Iron Pulse",    "Juno Drift",   "Kinetic Arp",  "Lunar Choir"};

}  // namespace

class ViewTest : public EngineTest {};

// Runs a table of conditions, then checks separately what happens when the keys cannot tell rows
// apart. The expected lists are complete, so a missing or extra row fails a case just as a wrong
// order does.
TEST_F(ViewTest, SortsByTheKeysWithTheirTieBreaks) {
  using K = sdb::SortCondition;
  // Each case is compared as a list of names. In the write protection case, descending puts "Bell
  // Tree" ahead of "Analog Bass", so the flag outranks the name; the seven rows after it are equal
  // under the flag and fall back to name order.
  const struct {
    const char* name;
    sdb::SearchCondition search;
    sdb::SortCondition sort;
    std::vector<std::string> expected;
  } cases[] = {
      {"name ascending, letters without case", Types({sdb::DATA_TYPE_PERFORMANCE}), Sort({{K::KEY_NAME, kAsc}}),
       kPerformancesByName},
      {"author descending, then name ascending", Types({sdb::DATA_TYPE_PERFORMANCE}),
       Sort({{K::KEY_AUTHOR, kDesc}, {K::KEY_NAME, kAsc}}),
       {" Init Performance", "Arctic Bloom", "Brass Horizon", "Crystal Keys", "deep Current", "Echo Chamber",
        "Falling Stars", "Glass Organ", "Hyper Lead", "Lunar Choir", "Iron Pulse", "Juno Drift", "Kinetic Arp"}},
      {"type and lane kind ascending, Volume Lane left out",
       [] {
         // The lambda is there because the exclusion has to be added to a condition that already
         // exists.
         auto s = Types({sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL,
                         sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE,
                         sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE});
         // Excluding an additional type removes that kind of lane and leaves the other value lanes
         // in the view. The two pitch lanes share a kind, so the third key decides between them
         // and puts "Arp Up" before "Octaves".
         s.add_exclude_additional_type("Volume Lane");
         return s;
       }(),
       Sort({{K::KEY_DATA_TYPE, kAsc}, {K::KEY_ADDITIONAL_TYPE, kAsc}, {K::KEY_NAME, kAsc}}),
       {"Master 4 Bars", "Master Free Run", "Timing Straight 16ths", "Timing Swing", "Gate Lane Staccato",
        "Pitch Lane Arp Up", "Pitch Lane Octaves", "Sample Lane Basic", "Shape Lane Ramp", "Step Seq Lane Random"}},
      {"type descending keeps names ascending",
       [] {
         // Each key has its own direction. Lanes now come before masters and the kinds run from
         // "Step Seq" back to "Gate", yet "Pitch Lane Arp Up" still precedes "Pitch Lane Octaves",
         // because the name key stays ascending. Reversing a finished ascending list would get
         // this wrong.
         auto s = Types({sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL,
                         sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE});
         s.add_exclude_additional_type("Volume Lane");
         return s;
       }(),
       Sort({{K::KEY_DATA_TYPE, kDesc}, {K::KEY_ADDITIONAL_TYPE, kDesc}, {K::KEY_NAME, kAsc}}),
       {"Step Seq Lane Random", "Shape Lane Ramp", "Sample Lane Basic", "Pitch Lane Arp Up", "Pitch Lane Octaves",
        "Gate Lane Staccato", "Master 4 Bars", "Master Free Run"}},
      {"write protection, then name", Types({sdb::DATA_TYPE_PROGRAM}),
       Sort({{K::KEY_WRITE_PROTECTED, kDesc}, {K::KEY_NAME, kAsc}}),
       {"Bell Tree", "Analog Bass", "Choir Aahs", "Digital Strings", "Electric Piano", "Formant Lead", "Granular Pad",
        "Hollow Flute"}},
      {"collection and index", Types({sdb::DATA_TYPE_PERFORMANCE}),
       Sort({{K::KEY_COLLECTION_AND_INDEX, kAsc}, {K::KEY_NAME, kAsc}}),
       {"Iron Pulse", "Juno Drift", "Kinetic Arp", " Init Performance", "Arctic Bloom", "Brass Horizon",
        "Crystal Keys", "deep Current", "Echo Chamber", "Falling Stars", "Glass Organ", "Hyper Lead", "Lunar Choir"}},
  };
  for (const auto& c : cases) {
    // The trace puts the name of the case into a failure message, and EXPECT lets the remaining
    // cases run after one fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(CreateView(c.search, c.sort)), c.expected);
  }

  // Rows equal under every key come in row-id order, whichever direction.
  std::vector<std::string> same(60, NewSetListBuffer("Same"));
  // Sixty equal rows are used because a handful could come out in id order by luck, even from a
  // sort that does not keep ties in order.
  pm::ImportFromBufferResponse imported;
  Import(same, &imported);
  ASSERT_EQ(imported.num_records_imported(), 60);
  // The tie-break by row id does not follow the direction of the key. If descending were done by
  // turning the ascending list round, the ids would fall instead of rise and the second pass would
  // fail.
  for (auto order : {kAsc, kDesc}) {
    std::vector<std::int64_t> ids;
    for (const auto& r : Read(CreateView(Types({sdb::DATA_TYPE_SOUND_LIST}), Sort({{K::KEY_NAME, order}})))) {
      // The view holds the other set lists too, so the equal rows are picked out by name before
      // their ids are compared.
      if (r.info().name() == "Same") ids.push_back(r.id());
    }
    // Without this count the next check could pass on nothing, since an empty list counts as
    // sorted.
    ASSERT_EQ(ids.size(), 60u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  }
}

// Keywords are matched without regard to case and taken literally. The imported names are chosen
// so that a keyword read as a pattern would give a different list from one read as text.
TEST_F(ViewTest, SearchesKeywordsAsPlainText) {
  pm::ImportFromBufferResponse imported;
  Import({NewSetListBuffer("New Set List"), NewSetListBuffer("New Set List_2"), NewSetListBuffer("My New Set List"),
          NewSetListBuffer("Odd (50%) [v2]*")},
         &imported);
  // The count at the end depends on these four rows: with the two set lists already in the content
  // they make six.
  ASSERT_EQ(imported.num_records_imported(), 4);

  // The condition is taken by value, so the shared startsWith and endsWith conditions stay as they
  // are. With the default no data type is set, and such a search reaches across types: "SPARKLING"
  // finds a performance and "(50%) [v2]*" finds a set list.
  const auto keyword = [](const std::string& text, sdb::SearchCondition s = {}) {
    s.set_keyword(text);
    return s;
  };
  auto startsWith = Types({sdb::DATA_TYPE_SOUND_LIST});
  // Limits the match to names. The cases without this setting also find text in the author,
  // collection or note of a row, as "qEN" does with three performances whose names do not contain
  // it.
  startsWith.set_column_to_search(sdb::COLUMN_NAME);
  startsWith.set_keyword_search_option(sdb::SearchCondition::KEYWORD_SEARCH_OPTION_STARTS_WITH);
  // Copied after the type and the column are set, so the two conditions differ in the match option
  // alone.
  auto endsWith = startsWith;
  endsWith.set_keyword_search_option(sdb::SearchCondition::KEYWORD_SEARCH_OPTION_ENDS_WITH);
  const auto nameSort = Sort({{sdb::SortCondition::KEY_NAME, kAsc}});

  // As a wildcard "%" would match every row, and so would ".*" as a regular expression; as text
  // the first is in one name and the second in none. "new set list" at the start leaves out "My
  // New Set List", which has the words further in.
  const struct {
    const char* name;
    sdb::SearchCondition search;
    std::vector<std::string> expected;
  } cases[] = {
      {"contains, any case, author and collection columns", keyword("qEN", Types({sdb::DATA_TYPE_PERFORMANCE})),
       {"Iron Pulse", "Juno Drift", "Kinetic Arp"}},
      {"note column", keyword("SPARKLING"), {"Falling Stars"}},
      {"starts with on names", keyword("new set list", startsWith), {"New Set List", "New Set List_2"}},
      {"ends with on names", keyword("_2", endsWith), {"New Set List_2"}},
      {"pattern characters are text", keyword("(50%) [v2]*"), {"Odd (50%) [v2]*"}},
      {"no wildcard", keyword("%"), {"Odd (50%) [v2]*"}},
      {"no regular expression", keyword(".*"), {}},
      {"no SQL", keyword("' OR 1=1 --"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sorting by name fixes the order of the matches, so whole lists can be compared. "New Set
    // List" comes before "New Set List_2" because a name precedes the longer one that begins with
    // it.
    EXPECT_EQ(Names(CreateView(c.search, nameSort)), c.expected);
  }

  // An empty keyword filters nothing; data types alone decide.
  EXPECT_EQ(Count(CreateView(keyword("", Types({sdb::DATA_TYPE_SOUND_LIST})))), 6);
}

// Reads one sorted view in pages, then converts between row ids and positions in it. Ranges go in
// and come out as flat lists of pairs, a start and an end that is not included.
TEST_F(ViewTest, PagesAndMapsBetweenRowIdsAndIndexes) {
  const auto view = CreateView(Types({sdb::DATA_TYPE_PERFORMANCE}), Sort({{sdb::SortCondition::KEY_NAME, kAsc}}));
  ASSERT_EQ(Count(view), 13);
  // The full list, read before the columns are limited, is the reference for the rest of the test:
  // index 1 is "Arctic Bloom" and index 4 is "deep Current".
  const auto all = Read(view);
  std::vector<std::string> page;
  // Offset 10 of 13 rows leaves three, so a limit of 20 is cut to what is there.
  for (const auto& r : Read(view, 10, 20)) page.push_back(r.info().name());
  EXPECT_EQ(page, (std::vector<std::string>{"Juno Drift", "Kinetic Arp", "Lunar Choir"}));
  // An offset equal to the row count is just past the last row and reads nothing.
  EXPECT_TRUE(Read(view, 13, 20).empty());
  // The identifier is 16 raw bytes, not its longer text form. This and the data type are checked
  // here because both must be gone once the read columns are limited.
  EXPECT_EQ(all[4].info().uuid().size(), 16u);
  EXPECT_EQ(all[4].data_type(), sdb::DATA_TYPE_PERFORMANCE);

  // Read columns limit what a record carries; the row id always goes along.
  pm::SetReadColumnsRequest columns;
  columns.set_view_id(view);
  columns.add_read_column(sdb::COLUMN_NAME);
  pm::SetReadColumnsResponse columnsSet;
  // Limiting the columns changes what a read carries but not which rows the view lists, so no
  // notification is returned.
  EXPECT_TRUE(engine_.SetReadColumns(columns, &columnsSet).empty());
  // The limit belongs to the view and stays in force for its later reads. The row id still comes
  // along, so this row can be matched with the one read before.
  const auto narrow = Read(view, 4, 1);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0].id(), all[4].id());
  EXPECT_EQ(narrow[0].info().name(), "deep Current");
  EXPECT_TRUE(narrow[0].info().uuid().empty());
  // A field that was not read shows its default value, so a caller cannot tell it from a row whose
  // type is unknown.
  EXPECT_EQ(narrow[0].data_type(), sdb::DATA_TYPE_UNKNOWN);
  // Adding this offset and limit would overflow a signed 64-bit number, so the end of the page
  // cannot be worked out as a plain sum.
  EXPECT_TRUE(Read(view, LLONG_MAX, LLONG_MAX).empty());

  pm::ReadRecordsRequest negative;
  negative.set_view_id(view);
  // A negative offset is refused with a result code and no records, rather than being taken as
  // zero.
  negative.set_offset(-1);
  negative.set_limit(5);
  pm::ReadRecordsResponse refused;
  engine_.ReadRecords(negative, &refused);
  EXPECT_EQ(refused.result(), pm::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(refused.record_size(), 0);

  // Row ids to indexes: one row, a run of rows, rows outside the view.
  const std::int64_t deep = all[4].id();
  const std::int64_t arctic = all[1].id();
  // Sends the row id pairs and expects RESULT_OK even where nothing matches, so ids outside the
  // view give an empty answer and not an error.
  const auto indexes = [&](std::vector<std::int64_t> pairs) {
    pm::GetIndexOfRowIDRequest request;
    request.set_view_id(view);
    for (auto v : pairs) request.add_row_id(v);
    pm::GetIndexOfRowIDResponse response;
    engine_.GetIndexOfRowID(request, &response);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return Pairs(response.index());
  };
  // One row is written as a pair whose end is one higher: the id of "deep Current" at index 4
  // comes back as 4 to 5.
  EXPECT_EQ(indexes({deep, deep + 1}), (std::vector<std::int64_t>{4, 5}));
  // Two neighbouring ids give the index range 1 to 3, which is the positions 1 and 2.
  EXPECT_EQ(indexes({arctic, arctic + 2}), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(indexes({1, 2}), std::vector<std::int64_t>{});  // a program: not in this view
  // The widest possible range is cut to the view, 0 to 13. Its length does not fit in 64 bits, so
  // it must not be measured by subtracting the ends.
  EXPECT_EQ(indexes({LLONG_MIN, LLONG_MAX}), (std::vector<std::int64_t>{0, 13}));

  // Indexes to row ids, as a set and as an ordered list.
  const auto rowIds = [&](std::vector<std::int32_t> pairs, bool vector) {
    // Both requests are filled from the same pairs and the flag decides which one is sent, so the
    // two forms of the answer can be compared for the same input.
    pm::GetRowIDOfIndexRequest setRequest;
    pm::GetRowIDVectorOfIndexRequest vectorRequest;
    setRequest.set_view_id(view);
    vectorRequest.set_view_id(view);
    for (auto v : pairs) setRequest.add_index(v), vectorRequest.add_index(v);
    // The vector form gives one id for each row in view order. The set form below gives ranges of
    // ids, in which the order of the view is lost.
    if (vector) {
      pm::GetRowIDVectorOfIndexResponse response;
      engine_.GetRowIDVectorOfIndex(vectorRequest, &response);
      return Pairs(response.row_id());
    }
    pm::GetRowIDOfIndexResponse response;
    engine_.GetRowIDOfIndex(setRequest, &response);
    return Pairs(response.row_id());
  };
  const std::int64_t first = all[0].id();
  std::vector<std::int64_t> everyId;
  for (const auto& r : all) everyId.push_back(r.id());
  // The view is ordered by name, so its first row need not have the lowest id; sorting finds the
  // two ends. The single range expected next also relies on the thirteen ids having no gaps.
  std::sort(everyId.begin(), everyId.end());
  EXPECT_EQ(rowIds({0, 13}, false), (std::vector<std::int64_t>{everyId.front(), everyId.back() + 1}));
  // An end past the last row is cut to the row count.
  EXPECT_EQ(rowIds({0, INT_MAX}, false), rowIds({0, 13}, false));
  // A pair whose end lies before its start covers nothing.
  EXPECT_EQ(rowIds({5, 2}, false), std::vector<std::int64_t>{});
  // The trailing 7 has no partner and is ignored, so the pair 0 to 1 alone counts and gives the
  // first row.
  EXPECT_EQ(rowIds({0, 1, 7}, false), (std::vector<std::int64_t>{first, first + 1}));
  // Positions 3, 4 and 5 come back as three separate ids in the order of the view.
  EXPECT_EQ(rowIds({3, 6}, true), (std::vector<std::int64_t>{all[3].id(), all[4].id(), all[5].id()}));
  EXPECT_EQ(rowIds({INT_MIN, -1}, true), std::vector<std::int64_t>{});
}

// Each change returns its notifications directly, and Describe turns them into text. In the
// expected texts 300, 301 and 302 go with an import, a deletion and a rename and carry the rows
// concerned, while 305 carries the id of a view.
TEST_F(ViewTest, NotifiesTheViewsWhoseRowsChange) {
  const auto performances = CreateView(Types({sdb::DATA_TYPE_PERFORMANCE}));
  const auto scales = CreateView(Types({sdb::DATA_TYPE_SCALE}));
  EXPECT_GE(performances, 1000000000000LL);  // apart from the instrument's object ids

  // A new set list is in neither view: the library hears of it, the views do not.
  pm::ImportFromBufferResponse imported;
  auto notes = Import({NewSetListBuffer("Fresh")}, &imported);
  const auto newId = imported.imported_record(0).row_id();
  EXPECT_EQ(Describe(notes), "300@1:" + std::to_string(newId) + "-" + std::to_string(newId + 1));

  // Deleting a scale changes the scale view only.
  const auto scale = Find("Arabic").id();
  notes = Delete({scale});
  // The library's notification comes first and the view's second; the performance view is not
  // mentioned, as none of its rows went.
  EXPECT_EQ(Describe(notes), "301@1:" + std::to_string(scale) + "-" + std::to_string(scale + 1) + " 305@" +
                                 std::to_string(scales));

  // Renaming a performance changes what the performance view shows.
  auto info = Find("Echo Chamber").info();
  // The request has no row id of its own: the object is known from the info, which is therefore
  // copied whole with just the name changed. The response tells which row it was.
  info.set_name("Echo Room");
  pm::UpdateObjectInfoRequest update;
  *update.add_object_info() = info;
  pm::UpdateObjectInfoResponse updated;
  notes = engine_.UpdateObjectInfo(update, &updated);
  ASSERT_EQ(updated.result(), pm::RESULT_OK);
  const auto echo = updated.updated_row_id_sparse_set(0);
  EXPECT_EQ(Describe(notes), "302@1:" + std::to_string(echo) + "-" + std::to_string(echo + 1) + " 305@" +
                                 std::to_string(performances));

  // A new condition that changes the rows is announced; the same one again is not.
  pm::SetSearchConditionRequest search;
  search.set_view_id(performances);
  search.mutable_search_condition()->add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  // The type is the one the view already has, so the keyword is what cuts the rows down to the one
  // counted below.
  search.mutable_search_condition()->set_keyword("Lunar");
  pm::SetSearchConditionResponse searched;
  EXPECT_EQ(Describe(engine_.SetSearchCondition(search, &searched)), "305@" + std::to_string(performances));
  EXPECT_TRUE(engine_.SetSearchCondition(search, &searched).empty());
  EXPECT_EQ(Count(performances), 1);

  // A deleted view is gone for every request.
  pm::DeleteViewRequest remove;
  remove.set_view_id(scales);
  pm::DeleteViewResponse removed;
  engine_.DeleteView(remove, &removed);
  EXPECT_EQ(removed.result(), pm::RESULT_OK);
  // Deleting is not repeatable: the second request for the same id finds no view. Counting the
  // deleted view below is refused the same way.
  engine_.DeleteView(remove, &removed);
  EXPECT_EQ(removed.result(), pm::RESULT_NO_OBJECT);
  pm::CountResultsRequest count;
  count.set_view_id(scales);
  pm::CountResultsResponse counted;
  engine_.CountResults(count, &counted);
  EXPECT_EQ(counted.result(), pm::RESULT_NO_OBJECT);
}

// Uses its own engine, because the limit on views and the resolver for bound views are options
// given when it is made.
TEST(ViewLimits, BoundViewsAndTheNumberOfViews) {
  auto db = OpenDatabase();
  // The identifier has to be read here, while the test still holds the database; it is moved into
  // the engine below.
  const std::string liveSet = [&] {
    for (const auto& row : AllRows(*db)) {
      if (row->info.name() == "Live Set") return row->Uuid();
    }
    return std::string();
  }();
  SoundLibraryEngine::Options options;
  // Small enough for three requests to reach it: the bound view takes one place, the first plain
  // view the other, and the last request is refused.
  options.max_views = 2;
  // Turns an object id into the identifier of a sound list, and returns false for an id that
  // stands for none. It refers to liveSet, which is declared before the engine and so outlives it.
  options.sound_list_resolver = [&](std::int64_t objectId, std::string* uuid) {
    if (objectId != 300) return false;
    *uuid = liveSet;
    return true;
  };
  SoundLibraryEngine engine(std::move(db), options);

  pm::CreateViewRequest bound;
  bound.set_sound_list_object_id(300);
  pm::CreateViewResponse created;
  engine.CreateView(bound, &created);
  ASSERT_EQ(created.result(), pm::RESULT_OK);
  pm::ReadRecordsRequest read;
  read.set_view_id(created.view_id());
  read.set_limit(100);
  pm::ReadRecordsResponse records;
  engine.ReadRecords(read, &records);
  std::vector<std::string> names;
  for (const auto& r : records.record()) names.push_back(r.info().name());
  // No sort was given, and the rows do not come by name, which would have put " Init Performance"
  // first.
  EXPECT_EQ(names, (std::vector<std::string>{"Echo Chamber", "Hyper Lead", " Init Performance"}));

  bound.set_sound_list_object_id(301);
  engine.CreateView(bound, &created);
  EXPECT_EQ(created.result(), pm::RESULT_NO_OBJECT);
  // The response object still held the id of the first view, so this also shows that a refusal
  // clears the field.
  EXPECT_EQ(created.view_id(), 0);

  pm::CreateViewRequest plain;
  engine.CreateView(plain, &created);
  // Succeeds as the second of two views, so the refused request before it took no place.
  EXPECT_EQ(created.result(), pm::RESULT_OK);
  engine.CreateView(plain, &created);
  EXPECT_EQ(created.result(), pm::RESULT_MEMORY_ERROR);
  EXPECT_EQ(created.view_id(), 0);
}

namespace {

// Builds the same kind of condition as Sort, with the direction as a flag: true is descending. The
// order of the pairs is again the rank of the keys.
sdb::SortCondition SortOf(std::vector<std::pair<sdb::SortCondition::Key, bool>> keys) {
  sdb::SortCondition sort;
  for (const auto& [key, descending] : keys) {
    auto* element = sort.add_sort_key_order();
    element->set_key(key);
    element->set_order(descending ? sdb::SortCondition::ORDER_DESCENDING : sdb::SortCondition::ORDER_ASCENDING);
  }
  return sort;
}

// Two engines over equal content must list the same row ids in the same order, first for new views
// and then after the same edits on both.
TEST(ViewBuilds, PartsReadSideBySideAndOrdersKeptReadyListWhatOneReadLists) {
  SoundDatabase::Options content;
  content.generated_rows = 2000;
  SoundLibraryEngine::Options plain;
  // The reference keeps no ready orders and, with a threshold no table reaches, does not split its
  // builds, so its lists come from one plain read.
  plain.max_sort_indexes = 0;
  plain.split_build_rows = INT64_MAX;
  SoundLibraryEngine reference(OpenDatabase(content), plain);
  SoundLibraryEngine::Options split;
  split.split_build_rows = 1;  // every build in parts
  SoundLibraryEngine engine(OpenDatabase(content), split);

  sdb::SearchCondition pads;
  pads.set_keyword("pad");
  sdb::SearchCondition programs;
  programs.add_data_type(sdb::DATA_TYPE_PROGRAM);
  // The check after the edits takes entries 2 to 4 by position, so an entry added before them
  // changes what it covers.
  const std::vector<std::pair<sdb::SortCondition, sdb::SearchCondition>> views = {
      {SortOf({}), {}},
      {SortOf({{sdb::SortCondition::KEY_NAME, false}}), {}},
      {SortOf({{sdb::SortCondition::KEY_NAME, true}}), {}},
      {SortOf({{sdb::SortCondition::KEY_AUTHOR, true}, {sdb::SortCondition::KEY_NAME, false}}), {}},
      {SortOf({{sdb::SortCondition::KEY_DATA_TYPE, false}, {sdb::SortCondition::KEY_ADDITIONAL_TYPE, false},
               {sdb::SortCondition::KEY_NAME, false}}),
       {}},
      {SortOf({{sdb::SortCondition::KEY_WRITE_PROTECTED, true}, {sdb::SortCondition::KEY_NAME, false}}), programs},
      {SortOf({{sdb::SortCondition::KEY_NAME, false}}), pads},
  };
  // Makes a new view on each call and returns its row ids in order. The view is not deleted, so
  // repeated calls add views to the engine.
  const auto rows_of = [](SoundLibraryEngine& e, const std::pair<sdb::SortCondition, sdb::SearchCondition>& v) {
    pm::CreateViewRequest request;
    *request.mutable_sort_condition() = v.first;
    *request.mutable_search_condition() = v.second;
    pm::CreateViewResponse created;
    e.CreateView(request, &created);
    return e.ViewRowIds(created.view_id());
  };
  for (std::size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    const auto expected = rows_of(reference, views[i]);
    // Two empty lists would be equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(rows_of(engine, views[i]), expected);
  }

  // Edits reach the orders kept ready: a new view of an order read before
  // is a copy of it, and lists what a fresh read lists.
  const auto builds = engine.BuildsRun();
  // Both engines get the same edits, so their contents stay alike and the reference remains a
  // valid measure.
  for (SoundLibraryEngine* e : {&reference, &engine}) {
    pm::DeleteSoundRequest remove;
    remove.add_id_range(1200);
    remove.add_id_range(1260);
    pm::DeleteSoundResponse removed;
    e->DeleteSound(remove, &removed);
    ASSERT_EQ(removed.result(), pm::RESULT_OK);
    pm::ReadRecordRequest read;
    // Lies outside the deleted range, so the row is still there to be renamed.
    read.set_row_id(1500);
    pm::ReadRecordResponse record;
    e->ReadRecord(read, &record);
    pm::UpdateObjectInfoRequest rename;
    *rename.add_object_info() = record.record().info();
    // The new name moves the row to the other end of the name orders, where an order that was not
    // updated would show it in its old place.
    rename.mutable_object_info(0)->set_name("Aardvark");
    pm::UpdateObjectInfoResponse renamed;
    e->UpdateObjectInfo(rename, &renamed);
    ASSERT_EQ(renamed.result(), pm::RESULT_OK);
  }
  for (std::size_t i = 2; i < 5; ++i) {  // the three orders read last
    SCOPED_TRACE(i);
    EXPECT_EQ(rows_of(engine, views[i]), rows_of(reference, views[i]));
  }
  // The count was taken before the edits, so neither they nor the three new views may have started
  // a build. Without this, rebuilding each view would give the same rows and pass.
  EXPECT_EQ(engine.BuildsRun(), builds);
}

}  // namespace

namespace {

// Holds the first build that reaches it until the test opens it; later
// builds pass.
class FirstBuildGate {
 public:
  // Runs on the thread that builds. It reports its arrival before it waits, and the wait releases
  // the mutex so that the test can get in to open the gate. Nothing sets open_ back to false, so a
  // build arriving after that goes straight through.
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Returns at once if a build has already arrived, since it checks the count and not the wake-up
  // itself. After 30 seconds without one it returns false.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return entered_ > 0; });
  }
  // The flag is set under the mutex, so a builder cannot miss the change between checking it and
  // going to sleep.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Serves both waits, for an arrival and for the opening, which is why the notifications wake all
  // waiters and not one.
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// One case: the conditions the view must end up with. The sort is filled in even where it stays
// the same, because the reference view needs it, so sort_changes tells whether to send it. A
// changed search is recognised by not being empty.
struct ConditionsChange {
  const char* what;
  sdb::SortCondition sort;
  sdb::SearchCondition search;
  bool sort_changes;
};

}  // namespace

// The view's sort or search changes while its build runs (held at the
// gate): the view lists what the new conditions give, as a view made with
// them lists, not the rows its first build worked out.
TEST(ViewBuilds, ConditionsChangedDuringABuildAreWhatTheViewLists) {
  sdb::SearchCondition pads;
  pads.set_keyword("pad");
  sdb::SearchCondition performances;
  performances.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  const std::vector<ConditionsChange> changes = {
      {"sort", SortOf({{sdb::SortCondition::KEY_NAME, true}}), {}, true},
      {"search", SortOf({{sdb::SortCondition::KEY_NAME, false}}), pads, false},
      {"both", SortOf({{sdb::SortCondition::KEY_AUTHOR, true}, {sdb::SortCondition::KEY_NAME, true}}), performances,
       true},
  };
  SoundDatabase::Options content;
  content.generated_rows = 500;
  for (const ConditionsChange& change : changes) {
    SCOPED_TRACE(change.what);
    SoundLibraryEngine::Options plain;
    // Without orders kept ready, the rows of the view have to come from a build, which is what the
    // gate can hold.
    plain.max_sort_indexes = 0;
    SoundLibraryEngine reference(OpenDatabase(content), plain);
    SoundLibraryEngine engine(OpenDatabase(content), plain);
    const auto rows_of = [](SoundLibraryEngine& e, const sdb::SortCondition& sort, const sdb::SearchCondition& search) {
      pm::CreateViewRequest request;
      *request.mutable_sort_condition() = sort;
      *request.mutable_search_condition() = search;
      pm::CreateViewResponse created;
      e.CreateView(request, &created);
      return e.ViewRowIds(created.view_id());
    };
    const sdb::SortCondition first_sort = SortOf({{sdb::SortCondition::KEY_NAME, false}});
    // The rows under the first conditions. They must differ from the expected ones, or a view that
    // kept its outdated rows would pass.
    const auto before = rows_of(reference, first_sort, {});
    const auto expected = rows_of(reference, change.sort, change.search);
    ASSERT_FALSE(expected.empty());
    ASSERT_NE(expected, before);

    pm::CreateViewRequest request;
    *request.mutable_sort_condition() = first_sort;
    pm::CreateViewResponse created;
    // Creating the view does not work out its rows; the count below does. That is why the gate can
    // be set after this call and still catch the first build.
    engine.CreateView(request, &created);
    ASSERT_EQ(created.result(), pm::RESULT_OK);
    const std::int64_t view = created.view_id();
    // Shared ownership keeps the gate alive for as long as the engine holds the callback.
    auto gate = std::make_shared<FirstBuildGate>();
    engine.SetBuildGate([gate](std::int64_t) { gate->Enter(); });
    pm::CountResultsResponse counted;
    // The count blocks at the gate, so it needs its own thread while the test changes the
    // conditions. Its response is read after the join, when that thread can no longer write to it.
    std::thread counter([&] {
      pm::CountResultsRequest count;
      count.set_view_id(view);
      engine.CountResults(count, &counted);
    });
    ASSERT_TRUE(gate->WaitEntered());
    // The build holds what it read under the first conditions.
    if (change.sort_changes) {
      pm::SetSortConditionRequest sort;
      sort.set_view_id(view);
      *sort.mutable_sort_condition() = change.sort;
      pm::SetSortConditionResponse sorted;
      engine.SetSortCondition(sort, &sorted);
      EXPECT_EQ(sorted.result(), pm::RESULT_OK);
    }
    // A message with no field set has a size of zero bytes, so this skips the case that changes
    // the sort alone.
    if (change.search.ByteSizeLong() > 0) {
      pm::SetSearchConditionRequest search;
      search.set_view_id(view);
      *search.mutable_search_condition() = change.search;
      pm::SetSearchConditionResponse searched;
      engine.SetSearchCondition(search, &searched);
      EXPECT_EQ(searched.result(), pm::RESULT_OK);
    }
    gate->Open();
    counter.join();
    engine.SetBuildGate(nullptr);
    EXPECT_EQ(counted.result(), pm::RESULT_OK);
    // The count was asked for before the change, yet it must answer for the new conditions.
    EXPECT_EQ(counted.count(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(engine.ViewRowIds(view), expected);
  }
}
