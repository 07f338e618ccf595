// What a peer can make the sound library hold or search for is bounded: the
// keyword is plain text matched in linear time, texts and lists have their
// lengths, views their numbers and rows; beyond them a request is refused
// with a clear result and the library goes on serving.
#include "emulator/SoundDatabase/KeywordMatcher.h"
#include "emulator/SoundDatabase/TextLimits.h"
#include "engine_fixture.h"

namespace {

using emulator::KeywordMatcher;

TEST(KeywordMatcher, MatchesPlainTextWithoutRegardToCase) {
  struct Case {
    const char* keyword;
    int mode;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"pad", 0, "Warm PAD 2", true},
      {"PAD", 0, "warm pad", true},
      {"aab", 0, "aaab", true},          // a partial match that must restart inside itself
      {"abab", 0, "abaabab", true},
      {"abac", 0, "ababac", true},
      {"abc", 0, "ab", false},           // longer than the text
      {"%", 0, "100%", true},            // no pattern characters
      {"_", 0, "ab", false},
      {"a*", 0, "aaa", false},
      {"\xc3\xa9", 0, "caf\xc3\xa9", true},  // other bytes compared as they are
      {"\xc3\x89", 0, "caf\xc3\xa9", false},
      {"gen", 1, "Gen Set", true},
      {"set", 1, "Gen Set", false},
      {"SET", 2, "Gen Set", true},
      {"gen", 2, "Gen Set", false},
      {"", 0, "anything", true},
      {"x", 7, "max", true},             // an unknown option searches as contains
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeywordMatcher(c.keyword, c.mode).Matches(c.text), c.matches)
        << c.keyword << " (" << c.mode << ") in " << c.text;
  }
  // The worst case of a naive search, decided correctly.
  const std::string text(20000, 'a');
  EXPECT_FALSE(KeywordMatcher(std::string(10000, 'a') + "b", 0).Matches(text));
  EXPECT_TRUE(KeywordMatcher(std::string(10000, 'A'), 0).Matches(text + "b"));
}

class LimitsTest : public EngineTest {
 protected:
  pm::QueryResult Update(const pm::ObjectInfo& info) {
    pm::UpdateObjectInfoRequest request;
    *request.add_object_info() = info;
    pm::UpdateObjectInfoResponse response;
    notes_ = engine_.UpdateObjectInfo(request, &response);
    return response.result();
  }

  pm::QueryResult CreateWith(const sdb::SearchCondition& search, std::int64_t owner = 0, std::int64_t* id = nullptr) {
    pm::CreateViewRequest request;
    *request.mutable_search_condition() = search;
    pm::CreateViewResponse response;
    engine_.CreateView(request, &response, owner);
    if (id) *id = response.view_id();
    return response.result();
  }

  Notifications notes_;
};

TEST_F(LimitsTest, TextsAndListsOfTheMetadata) {
  const auto echo = Find("Echo Chamber");
  struct Case {
    const char* what;
    void (*edit)(pm::ObjectInfo&, bool over);
  };
  const Case cases[] = {
      {"name", [](pm::ObjectInfo& i, bool over) { i.set_name(std::string(emulator::kMaxNameBytes + over, 'n')); }},
      {"author", [](pm::ObjectInfo& i, bool over) { i.set_author(std::string(emulator::kMaxLabelBytes + over, 'a')); }},
      {"note", [](pm::ObjectInfo& i, bool over) { i.set_note(std::string(emulator::kMaxNoteBytes + over, 'x')); }},
      {"a tag", [](pm::ObjectInfo& i, bool over) { i.add_tag(std::string(emulator::kMaxLabelBytes + over, 't')); }},
      {"tags", [](pm::ObjectInfo& i, bool over) {
         for (int n = 0; n < emulator::kMaxListEntries + over; ++n) i.add_tag("t" + std::to_string(n));
       }},
  };
  for (const auto& c : cases) {
    pm::ObjectInfo info = echo.info();
    c.edit(info, true);
    EXPECT_EQ(Update(info), pm::RESULT_WRONG_PARAMETER) << c.what;
    EXPECT_TRUE(notes_.empty());
    info = echo.info();
    c.edit(info, false);
    EXPECT_EQ(Update(info), pm::RESULT_OK) << c.what;
  }

  // An imported item whose metadata is past the bounds is content the
  // instrument cannot keep: nothing of the request is stored.
  pm::ImportFromBufferResponse response;
  const auto rows = TotalRows();
  auto buffer = NewSetListBuffer(std::string(emulator::kMaxNameBytes + 1, 'n'));
  EXPECT_TRUE(Import({NewSetListBuffer("Fine"), buffer}, &response).empty());
  EXPECT_EQ(response.result(), pm::RESULT_FILE_CONTENT_ERROR);
  EXPECT_EQ(TotalRows(), rows);
}

TEST_F(LimitsTest, CopiesOfALongNameKeepItsLength) {
  const auto echo = Find("Echo Chamber");
  pm::ObjectInfo info = echo.info();
  // 254 bytes ending in three "é" (two bytes each): the suffixes cut into
  // the second and into the first.
  const std::string stem(emulator::kMaxNameBytes - 8, 'n');
  info.set_name(stem + "\xc3\xa9\xc3\xa9\xc3\xa9");
  ASSERT_EQ(Update(info), pm::RESULT_OK);
  pm::DuplicateSoundRequest request;
  request.add_source_id(echo.id());
  request.add_source_id(echo.id());
  request.set_should_rename(true);
  pm::DuplicateSoundResponse response;
  engine_.DuplicateSound(request, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  std::vector<std::string> names;
  for (auto id : response.result_id()) {
    pm::ReadRecordRequest read;
    read.set_row_id(id);
    pm::ReadRecordResponse record;
    engine_.ReadRecord(read, &record);
    names.push_back(record.record().info().name());
  }
  // Cut between characters, never inside one.
  EXPECT_EQ(names, (std::vector<std::string>{stem + "\xc3\xa9 Copy", stem + " Copy 2"}));
}

TEST_F(LimitsTest, SearchConditions) {
  sdb::SearchCondition search;
  search.set_keyword(std::string(emulator::kMaxKeywordBytes + 1, 'k'));
  EXPECT_EQ(CreateWith(search), pm::RESULT_WRONG_PARAMETER);
  search.set_keyword(std::string(emulator::kMaxKeywordBytes, 'k'));
  EXPECT_EQ(CreateWith(search), pm::RESULT_OK);

  sdb::SearchCondition types;
  for (int i = 0; i <= emulator::kMaxConditionEntries; ++i) types.add_data_type(sdb::DATA_TYPE_PROGRAM);
  EXPECT_EQ(CreateWith(types), pm::RESULT_WRONG_PARAMETER);

  // A view changed to a refused condition keeps the one it had.
  std::int64_t view = 0;
  sdb::SearchCondition pads;
  pads.set_keyword("pad");
  ASSERT_EQ(CreateWith(pads, 0, &view), pm::RESULT_OK);
  const auto rows = Count(view);
  ASSERT_GT(rows, 0);
  pm::SetSearchConditionRequest change;
  change.set_view_id(view);
  change.mutable_search_condition()->set_keyword(std::string(emulator::kMaxKeywordBytes + 1, 'p'));
  pm::SetSearchConditionResponse changed;
  EXPECT_TRUE(engine_.SetSearchCondition(change, &changed).empty());
  EXPECT_EQ(changed.result(), pm::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(Count(view), rows);
}

TEST(ViewBounds, ViewsPerClientAllTogetherAndTheirRows) {
  SoundLibraryEngine::Options options;
  options.max_views = 5;
  options.max_views_per_owner = 2;
  SoundLibraryEngine engine(OpenDatabase(), options);
  auto create = [&](std::int64_t owner) {
    pm::CreateViewResponse response;
    engine.CreateView(pm::CreateViewRequest(), &response, owner);
    return response.result();
  };
  EXPECT_EQ(create(7), pm::RESULT_OK);
  EXPECT_EQ(create(7), pm::RESULT_OK);
  EXPECT_EQ(create(7), pm::RESULT_MEMORY_ERROR);  // its share
  EXPECT_EQ(create(8), pm::RESULT_OK);
  EXPECT_EQ(create(8), pm::RESULT_OK);
  EXPECT_EQ(create(9), pm::RESULT_OK);
  EXPECT_EQ(create(9), pm::RESULT_MEMORY_ERROR);  // all views taken
  // Views hold rows once read.
  EXPECT_EQ(engine.ViewRowsHeld(), 0u);
  std::vector<std::int64_t> all_views;
  for (std::int64_t id = SoundLibraryEngine::Options().first_view_id; all_views.size() < 5; ++id) {
    all_views.push_back(id);
  }
  for (auto id : all_views) EXPECT_FALSE(engine.ViewRowIds(id).empty());
  const auto held = engine.ViewRowsHeld();
  EXPECT_GT(held, 0u);

  // A client that leaves frees its views for others.
  engine.DeleteViewsOf(7);
  EXPECT_LT(engine.ViewRowsHeld(), held);
  EXPECT_EQ(engine.ViewCount(), 3u);
  EXPECT_EQ(create(9), pm::RESULT_OK);
  EXPECT_EQ(create(7), pm::RESULT_OK);
}

TEST(ViewBounds, RowsOfAllViewsTogether) {
  // A view larger than all views may hold is refused at its first read, a
  // read failure never; views read least recently give their rows up to a
  // new one and are read again when next asked for.
  SoundLibraryEngine::Options few_rows;
  few_rows.max_view_rows = 40;  // fewer than the factory content
  SoundLibraryEngine small(OpenDatabase(), few_rows);
  pm::CreateViewResponse response;
  small.CreateView(pm::CreateViewRequest(), &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  const auto everything = response.view_id();
  pm::CountResultsRequest count;
  count.set_view_id(everything);
  pm::CountResultsResponse counted;
  small.CountResults(count, &counted);
  EXPECT_EQ(counted.result(), pm::RESULT_MEMORY_ERROR);
  EXPECT_EQ(small.ViewRowsHeld(), 0u);

  pm::CreateViewRequest programs;
  programs.mutable_search_condition()->add_data_type(sdb::DATA_TYPE_PROGRAM);
  small.CreateView(programs, &response);
  ASSERT_EQ(response.result(), pm::RESULT_OK);
  const auto program_view = response.view_id();
  const auto program_rows = small.ViewRowIds(program_view);
  EXPECT_EQ(program_rows.size(), 8u);
  EXPECT_EQ(small.ViewRowsHeld(), 8u);

  // Views of 8 rows each, five at most in memory: the first goes, and is
  // the same when read again.
  std::vector<std::int64_t> more;
  for (int i = 0; i < 5; ++i) {
    small.CreateView(programs, &response);
    more.push_back(response.view_id());
    EXPECT_EQ(small.ViewRowIds(more.back()), program_rows);
    EXPECT_LE(small.ViewRowsHeld(), 40u);
  }
  EXPECT_EQ(small.ViewRowsHeld(), 40u);
  const auto builds = small.BuildsRun();
  EXPECT_EQ(small.ViewRowIds(program_view), program_rows);
  EXPECT_EQ(small.BuildsRun(), builds + 1);
  EXPECT_EQ(small.ViewRowsHeld(), 40u);
}

}  // namespace
