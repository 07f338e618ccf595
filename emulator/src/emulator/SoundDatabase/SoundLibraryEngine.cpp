/*
 * Answers requests on a library of sounds kept in an SQLite database and keeps views, ordered
 * lists of row ids, in step with the edits. View reads go through OnView, which builds missing
 * rows with EnsureBuilt and RunBuild and then reads them beside a snapshot. Edits collect a Change
 * under edit_mutex_ and hand it to CommitAndNotify, which stores it, updates the views and returns
 * the notifications. Locks are taken in the order edit_mutex_, the database's exclusive lock,
 * views_mutex_. A listed view's rows and columns change only under the exclusive lock, so a reader
 * with a snapshot needs no other.
 */
#include "emulator/SoundDatabase/SoundLibraryEngine.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include "Database/SoundList.pb.h"
#include "emulator/SoundDatabase/RangeList.h"
#include "emulator/SoundDatabase/TextLimits.h"
#include "emulator/SoundDatabase/ViewQuery.h"
#include "emulator/SoundDatabase/ViewRows.h"

namespace emulator {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using pm::QueryResult;

// One client's list, or an order kept ready when sort_index is set. Finding a view and its
// bookkeeping need views_mutex_; changing its rows or columns needs the database's exclusive lock
// too, because OnView reads those with only a snapshot held. A view may exist with no rows in
// memory: `built` tells whether `rows` means anything.
struct SoundLibraryEngine::View {
  std::int64_t id = 0;
  // Zero stands for nobody: such a view counts toward no owner's limit, and DeleteViewsOf does not
  // reach it.
  std::int64_t owner = 0;
  google::protobuf::RepeatedField<int> columns;
  sdb::SortCondition sort;
  sdb::SearchCondition search;
  // Zero for an ordinary view over the library, otherwise the set list object whose slots the view
  // lists. It is settled when the view is made, so Redefine can choose its locks by it.
  std::int64_t sound_list_object_id = 0;
  // Replaced by a new object when the conditions change, not altered in place, so a build can go
  // on with the query it took while holding no lock.
  std::shared_ptr<const ViewQuery> query;
  ViewRows rows;
  // A view bound to a set list: the set list's row and the UUIDs of its slots.
  std::int64_t set_list_row = 0;
  // Holds the UUID of every slot, also of those that name no stored row yet: it is how
  // CommitAndNotify notices an import that brings such a row.
  std::unordered_set<std::string> slot_uuids;

  // A view is built at its first read (set-list views, which are small, at
  // once). While a build runs, edits are kept here and applied after it.
  bool built = false;
  // Set by whoever starts a build, cleared by RunBuild when it is done. It keeps a second request
  // from starting the same build: EnsureBuilt waits on built_ instead, and WhenBuilt adds a
  // waiter.
  bool building = false;
  // RunBuild and CommitAndNotify remember the value they started from and do not use what they
  // worked out once it has moved on. An edit raises it as well when a running build has to start
  // over.
  std::uint64_t epoch = 0;  // counts the changes of its conditions
  std::vector<PendingEdit> pending;
  // Callbacks left by WhenBuilt. They are answered by the build that finishes, or by DeleteView
  // and DeleteViewsOf when the view goes first, in both cases with no lock held.
  std::vector<std::function<void(QueryResult)>> waiters;
  // Atomic because several readers of one view can stamp it at once in OnView, where no mutex is
  // held. A larger value is a later use, and MakeRoom gives up the smallest first.
  std::atomic<std::uint64_t> last_used{0};
  // Not a client's view: every row in one order, kept ready for the next
  // view of that order (never announced, never counted as a view).
  bool sort_index = false;
};

// What an edit did to a view while the view was being built: applied to the
// build's rows when the build read the state before the edit.
struct SoundLibraryEngine::PendingEdit {
  std::uint64_t generation = 0;  // the state the edit made
  std::vector<std::int64_t> erase;
  std::vector<std::pair<std::string, std::int64_t>> place;
};

// What one edit does to one view: rows to take out, rows to place (with
// their keys), or for a set-list view its new rows whole.
struct SoundLibraryEngine::ViewDelta {
  std::int64_t id = 0;
  std::uint64_t epoch = 0;  // the view's conditions it was worked out for
  bool rows_unknown = false;  // the view was not built: only `touched` is known
  // Holds the removed rows and every placed row as well: a replaced row must leave its old
  // position before it is put where its new key belongs, and it stays out if it no longer matches.
  std::vector<std::int64_t> erase;
  std::vector<std::pair<std::string, std::int64_t>> place;
  std::unique_ptr<View> rebuilt;
  bool touched = false;  // shows a row the edit changed
  // A built view's next rows, worked out beside the ones readers use from
  // what it listed when the edit began (`before`): swapped in when it
  // still lists just that.
  bool worked_out = false;
  ViewRows before;
  ViewRows after;
  bool shown = false;  // `before` listed a row the edit took out
};

namespace {

// A failed operation answers its result alone and publishes nothing.
template <typename Response>
Notifications Failed(Response* response, QueryResult result) {
  // Drops what was already filled in, such as records added before the one that failed, so an
  // error does not come with half an answer.
  response->Clear();
  response->set_result(result);
  return {};
}

using RowIds = std::vector<std::int64_t>;

pm::ServerPublishMessage LibraryMessage() {
  pm::ServerPublishMessage message;
  message.set_object_id(kSoundLibraryObjectId);
  return message;
}

// The view's id doubles as the object id of its notification. The message says that the view
// changed, not how. Calling the mutable accessor is what sets its empty body; without it the
// message would carry nothing.
pm::ServerPublishMessage ViewUpdated(std::int64_t view_id) {
  pm::ServerPublishMessage message;
  message.set_object_id(view_id);
  message.mutable_sound_database_view_updated();
  return message;
}

// The caller's `mutable_body` picks the body for added or for removed collections, so one loop
// fills both kinds of message. An empty list makes no message at all.
template <typename Notify>
void AddCollections(Notifications* out, const std::vector<Collection>& collections, Notify mutable_body) {
  if (collections.empty()) return;
  auto message = LibraryMessage();
  auto* body = mutable_body(message);
  for (const auto& c : collections) {
    body->add_name(c.name);
    body->add_uuid(UuidText(c.uuid));
  }
  out->push_back(std::move(message));
}

// Compares everything a row stores except its row id. The metadata is compared in serialised form,
// which takes in the UUID and the write protection; the cheaper comparisons come first and often
// settle it.
bool SameContent(const SoundRow& a, const SoundRow& b) {
  return a.data_type == b.data_type && a.payload_version == b.payload_version && a.payload == b.payload &&
         a.info.SerializeAsString() == b.info.SerializeAsString();
}

bool ColumnsWithinLimits(const google::protobuf::RepeatedField<int>& columns) {
  return columns.size() <= kMaxConditionEntries;
}

// The rows of a range list, all of which must exist.
bool RowsOfRanges(SoundDatabase::Snapshot& snapshot, const Oskavel::SparseSet<std::int64_t>& ranges, bool with_payload,
                  std::vector<RowPtr>* out) {
  const auto count = static_cast<std::uint64_t>(ranges.Count());
  // Asking for more ids than there are rows must name a missing one, so a huge range is refused
  // here without being walked.
  if (count > static_cast<std::uint64_t>(snapshot.RowCount())) return false;
  bool whole = true;
  ranges.ForEachRange([&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t id : snapshot.RowIdsIn(begin, end)) {
      auto row = with_payload ? snapshot.FindRow(id) : snapshot.FindRowInfo(id);
      if (!row) whole = false;
      out->push_back(row);
    }
  });
  // RowIdsIn gives the ids that exist, so gaps show in the count: ids 1 to 4 with row 3 deleted
  // count 4 but give 3 rows, and the answer is false. An empty list counts 0 and is true with no
  // rows. On false, `out` may hold some rows or null pointers and is not to be used.
  return whole && out->size() == count;
}

}  // namespace

// ---------------------------------------------------------------------------

SoundLibraryEngine::SoundLibraryEngine(std::unique_ptr<SoundDatabase> database)
    : SoundLibraryEngine(std::move(database), Options()) {}

// View ids begin at first_view_id but not below 2. The counter only grows, so the id of a deleted
// view is not given to another one.
SoundLibraryEngine::SoundLibraryEngine(std::unique_ptr<SoundDatabase> database, Options options)
    : db_(std::move(database)),
      options_(std::move(options)),
      next_view_id_(std::max<std::int64_t>(options_.first_view_id, 2)) {}

SoundLibraryEngine::~SoundLibraryEngine() {
  // Views go before the database their queries belong to.
  views_.clear();
}

// A client's view by its id (the orders kept ready are nobody's).
std::shared_ptr<SoundLibraryEngine::View> SoundLibraryEngine::FindView(std::int64_t view_id) {
  auto it = views_.find(view_id);
  return it == views_.end() || it->second->sort_index ? nullptr : it->second;
}

// The returned pointer keeps the view alive after the lock is released, so a reader can finish
// with a view that DeleteView has just taken out of the map. FindView itself must be called with
// views_mutex_ held.
std::shared_ptr<SoundLibraryEngine::View> SoundLibraryEngine::LookUp(std::int64_t view_id) {
  std::lock_guard<std::mutex> views(views_mutex_);
  return FindView(view_id);
}

// The view operations that only read: side by side, on the view the request
// names (built first if it is not), or RESULT_NO_OBJECT when there is none.
template <typename Request, typename Response, typename Operation>
Notifications SoundLibraryEngine::OnView(const Request& request, Response* response, Operation operation) {
  // A view built for this request may lose its rows to other builds before
  // it is read; it is built again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    {
      response->Clear();
      const auto view = LookUp(request.view_id());
      if (!view) return Failed(response, pm::RESULT_NO_OBJECT);
      // Taken before `built` is looked at. Rows are put in and taken away under the exclusive
      // lock, which cannot be had while this snapshot is held, so what `built` says stays true
      // until the operation returns.
      auto snapshot = db_->Read();
      if (view->built) {
        view->last_used = ++use_clock_;
        return operation(*view, snapshot);
      }
    }
    // The snapshot has gone out of scope by now, and it must: RunBuild takes the exclusive lock,
    // and asking for that with a snapshot still held would be waiting for oneself.
    const QueryResult built = EnsureBuilt(request.view_id());
    if (built != pm::RESULT_OK) return Failed(response, built);
  }
  // Reached when the rows were gone again after each of the four builds. It is answered with the
  // same result as a view too large for the row limit.
  return Failed(response, pm::RESULT_MEMORY_ERROR);
}

// Wraps the free FillRecord with a lookup from reference UUIDs to row ids. A UUID with no stored
// row is left out, so there can be fewer ids than references and their positions need not match.
void SoundLibraryEngine::FillRecord(SoundDatabase::Snapshot& snapshot, const SoundRow& row,
                                    const google::protobuf::RepeatedField<int>& columns, sdb::Record* record) const {
  emulator::FillRecord(row, columns,
                       [&](const SoundRow& r, google::protobuf::RepeatedField<std::int64_t>* ids) {
                         for (const auto& uuid : r.info.reference_uuid()) {
                           if (const auto target = snapshot.RowIdOfUuid(uuid)) ids->Add(target);
                         }
                       },
                       record);
}

// `taken` holds the UUIDs given earlier in the same request. Their rows are not stored yet, so the
// snapshot alone could not rule them out. Only the keys of the map are looked at.
std::string SoundLibraryEngine::NewUuid(SoundDatabase::Snapshot& snapshot,
                                        const std::map<std::string, int>& taken) const {
  for (;;) {
    std::string bytes = RandomUuidBytes();
    if (!snapshot.RowIdOfUuid(bytes) && !taken.count(bytes)) return bytes;
  }
}

// --- Views -----------------------------------------------------------------

bool SoundLibraryEngine::BuildSetList(View& view, SqliteConnection& connection) const {
  // A view bound to a set list lists the performances of its slots, each
  // once, in slot order unless sorted (then slot order among equals).
  view.rows.Clear();
  view.set_list_row = 0;
  view.slot_uuids.clear();
  std::string uuid;
  // An object that resolves to nothing, a UUID with no row, a row of another type and a payload
  // that does not parse all end the same way: an empty view and true. The members were cleared
  // first, so no rows of an earlier list are left behind.
  if (!options_.sound_list_resolver || !options_.sound_list_resolver(view.sound_list_object_id, &uuid)) return true;
  const std::int64_t list_row = SoundDatabase::RowIdOfUuid(connection, uuid);
  const RowPtr list = list_row ? SoundDatabase::LoadRow(connection, list_row, true) : nullptr;
  pm::SoundList sound_list;
  if (!list || list->data_type != sdb::DATA_TYPE_SOUND_LIST || !sound_list.ParseFromString(list->payload)) {
    return true;
  }
  view.set_list_row = list_row;
  // Counts every slot, listed or not, so the number is the slot's real place. With slots A, B, A
  // the view lists A at 0 and B at 1; the second A is skipped but still counts.
  std::int64_t slot = 0;
  for (const auto& item : sound_list.item()) {
    view.slot_uuids.insert(item.uuid());
    const std::int64_t row = SoundDatabase::RowIdOfUuid(connection, item.uuid());
    if (row == 0 || view.rows.Contains(row)) {
      ++slot;
      continue;
    }
    // SelectOneSql finds the row only if it passes the view's search conditions, so a slot whose
    // sound does not match is left out. The slot number goes into the key where other views put
    // the row id, which is what settles ties in slot order.
    auto& one = connection.Cached(view.query->SelectOneSql());
    one.BindInt(1, row);
    view.query->Bind(one);
    if (one.Step()) view.rows.Place({{view.query->KeyOf(one, slot), row}});
    one.Reset();
    ++slot;
  }
  return true;
}

// A value of a view's first order column.
struct SoundLibraryEngine::Bound {
  // One of the two fields is used, as the query's RangeColumnIsText says; the other keeps its
  // default value.
  std::string text;
  std::int64_t number = 0;
};

namespace {

// Parts of a build read side by side, at most.
constexpr std::size_t kMaxBuildParts = 4;

}  // namespace

// Reads the rows between two values of the first order column, or all rows when both bounds are
// null. The statement delivers them in view order, so they are appended, not sorted in. It changes
// no member of the engine, which lets several parts run at once, each on its own connection.
SoundLibraryEngine::BuildStatus SoundLibraryEngine::BuildPart(const ViewQuery& query, SqliteConnection& connection,
                                                              const Bound* lower, const Bound* upper,
                                                              std::size_t row_budget, ViewRows* rows) const {
  rows->Clear();
  auto statement =
      connection.Prepare(lower || upper ? query.SelectRangeSql(lower != nullptr, upper != nullptr) : query.SelectAllSql());
  if (!statement.Valid()) return BuildStatus::kReadFailed;
  query.Bind(statement);
  const auto bind = [&](int at, const Bound& bound) {
    if (query.RangeColumnIsText()) {
      statement.BindBlob(at, bound.text);
    } else {
      statement.BindInt(at, bound.number);
    }
  };
  if (lower) bind(query.RangeLowerParameter(), *lower);
  // The upper bound has the parameter after the lower one even in the first part, where there is
  // no lower bound to bind.
  if (upper) bind(query.RangeLowerParameter() + 1, *upper);
  // Room for every row at once when the view lists them all (a part about
  // its share), rather than growing (and copying) as they come.
  if (!query.Filtered()) {
    // Held to the row budget, since a longer list is refused anyway, and to zero in case the hint
    // is negative. A part reserves a third, somewhat more than its even share of a quarter: of
    // 900000 rows within the budget, each of four parts makes room for 300000 and expects about
    // 225000.
    auto expected = std::min<std::size_t>(row_budget, static_cast<std::size_t>(std::max<std::int64_t>(
                                                          db_->RowCountHint(), 0)));
    if (lower || upper) expected = expected / 3;
    rows->Reserve(expected);
  }
  std::string key;
  while (statement.Step()) {
    // Tested when one more row has arrived, so a view of exactly row_budget rows still fits.
    if (rows->Size() >= row_budget) return BuildStatus::kTooLarge;
    const std::int64_t row = statement.Int(0);
    query.KeyOf(statement, row, &key);
    rows->Append(key, row);
  }
  // Step ends the loop on an error just as it does after the last row. Without this test, a list
  // cut short by a failed read would pass for a complete one.
  if (!statement.Done()) return BuildStatus::kReadFailed;
  rows->ShrinkToFit();
  return BuildStatus::kBuilt;
}

// Finds the values at which Build cuts the library into parts of about equal size. At most parts -
// 1 values come back, in ascending order; there are fewer, or none, when the column has few
// distinct values, and the build then uses fewer parts.
std::vector<SoundLibraryEngine::Bound> SoundLibraryEngine::SplitBounds(const ViewQuery& query,
                                                                       SqliteConnection& connection,
                                                                       std::size_t parts) const {
  // The values of rows picked at random stand for all of them.
  std::vector<Bound> samples;
  const std::int64_t last = db_->NextRowId() - 1;
  if (last < 1) return {};
  // Row ids can have gaps, so the first row at or after the random id is taken. If no row follows,
  // that sample is simply missing.
  auto& pick = connection.Cached(std::string("SELECT ") + query.RangeColumn() +
                                 " FROM sound WHERE row_id >= ?1 ORDER BY row_id LIMIT 1");
  // Seeded with the last row id, not with the time, so the same library is cut at the same places
  // each time it is read.
  std::mt19937_64 random(static_cast<std::uint64_t>(last));
  std::uniform_int_distribution<std::int64_t> row(1, last);
  for (std::size_t i = 0; i < 64 * parts; ++i) {
    pick.BindInt(1, row(random));
    if (pick.Step()) {
      Bound sample;
      if (query.RangeColumnIsText()) {
        // Copied before the statement is reset, because SQLite keeps a column's bytes only until
        // the statement moves on.
        sample.text = std::string(pick.Bytes(0));
      } else {
        sample.number = pick.Int(0);
      }
      samples.push_back(std::move(sample));
    }
    pick.Reset();
  }
  const bool text = query.RangeColumnIsText();
  const auto less = [text](const Bound& a, const Bound& b) { return text ? a.text < b.text : a.number < b.number; };
  std::sort(samples.begin(), samples.end(), less);
  std::vector<Bound> bounds;
  for (std::size_t i = 1; i < parts && !samples.empty(); ++i) {
    // With 4 parts and 256 samples, the cuts are the sorted samples 64, 128 and 192.
    const Bound& cut = samples[i * samples.size() / parts];
    // A cut equal to the smallest sample or to the cut before it is skipped, as it would set off a
    // part with hardly a row in it. When all samples have one value, no cut is left and Build
    // reads everything in a single part.
    if (less(samples.front(), cut) && (bounds.empty() || less(bounds.back(), cut))) bounds.push_back(cut);
  }
  return bounds;
}

// Reads all rows the query lists, as of the snapshot's state, into `rows`. Below split_build_rows
// rows, or when no helper or no usable cut is found, one BuildPart does it all on the caller's
// connection.
SoundLibraryEngine::BuildStatus SoundLibraryEngine::Build(const ViewQuery& query, SoundDatabase::Snapshot& snapshot,
                                                          std::size_t row_budget, ViewRows* rows) const {
  // A large library is read in parts side by side, each on a reader of the
  // same state: as many as there are readers free at once, so a build never
  // waits for a reader that other builds hold.
  std::vector<SoundDatabase::Snapshot> helpers;
  std::vector<Bound> bounds;
  if (db_->RowCountHint() >= options_.split_build_rows) {
    while (helpers.size() + 1 < kMaxBuildParts) {
      auto helper = db_->TryReadDetached();
      // All parts must see the same state. A reader of another generation could have a sound under
      // its new sort value where this snapshot has the old one, and the joined list would hold it
      // twice or not at all.
      if (!helper.Valid() || helper.Generation() != snapshot.Generation()) break;
      helpers.push_back(std::move(helper));
    }
    if (!helpers.empty()) bounds = SplitBounds(query, snapshot.Connection(), helpers.size() + 1);
  }
  if (bounds.empty()) return BuildPart(query, snapshot.Connection(), nullptr, nullptr, row_budget, rows);

  const std::size_t parts = bounds.size() + 1;
  std::vector<ViewRows> built(parts);
  std::vector<BuildStatus> status(parts, BuildStatus::kBuilt);
  const auto run = [&](std::size_t part, SqliteConnection& connection) {
    // The first part has no lower bound and the last no upper one, so values beyond the smallest
    // and largest sample are read too.
    status[part] = BuildPart(query, connection, part > 0 ? &bounds[part - 1] : nullptr,
                             part + 1 < parts ? &bounds[part] : nullptr, row_budget, &built[part]);
  };
  std::vector<std::thread> threads;
  // Part 0 runs on this thread with the caller's snapshot, and part n uses helper n - 1.
  // SplitBounds was asked for helpers.size() + 1 parts, so there may be helpers to spare but not
  // too few.
  for (std::size_t part = 1; part < parts; ++part) {
    threads.emplace_back([&, part] { run(part, helpers[part - 1].Connection()); });
  }
  run(0, snapshot.Connection());
  for (auto& thread : threads) thread.join();
  // The extra readers are given back before the parts are joined, so other builds can have them
  // sooner.
  helpers.clear();

  std::size_t total = 0;
  for (std::size_t part = 0; part < parts; ++part) {
    if (status[part] != BuildStatus::kBuilt) return status[part];
    total += built[part].Size();
  }
  // Each part was held to the whole budget, so the sum needs a check of its own: with a budget of
  // 100, four parts of 40 rows pass one by one but make 160.
  if (total > row_budget) return BuildStatus::kTooLarge;
  // Parts follow the first order column, downwards for a descending one.
  rows->Clear();
  for (std::size_t i = 0; i < parts; ++i) {
    // The bounds ascend by value, while each part is already in view order. A descending view of
    // four parts is therefore put together as 3, 2, 1, 0.
    rows->AppendPart(std::move(built[query.RangeDescending() ? parts - 1 - i : i]));
  }
  return BuildStatus::kBuilt;
}

// RunBuild calls the gate when the build has its snapshot but has not read a row, with no engine
// lock held. A caller can hold a build at that point while edits go on. A view copied from an
// order kept ready does not pass it.
void SoundLibraryEngine::SetBuildGate(std::function<void(std::int64_t)> gate) {
  std::lock_guard<std::mutex> views(views_mutex_);
  build_gate_ = std::move(gate);
}

// Returns once the view has rows, built on this thread or by a build already under way. The caller
// must hold neither a snapshot nor views_mutex_, as RunBuild takes the exclusive lock and then
// that mutex.
QueryResult SoundLibraryEngine::EnsureBuilt(std::int64_t view_id) {
  std::unique_lock<std::mutex> views(views_mutex_);
  for (;;) {
    const auto found = FindView(view_id);
    if (!found) return pm::RESULT_NO_OBJECT;
    View& view = *found;
    if (view.built) return pm::RESULT_OK;
    if (view.building) {
      // Everything is looked up again after waking. The view may have been deleted, and if the
      // other build failed the view is neither built nor building, so this caller then tries the
      // build itself.
      built_.wait(views);
      continue;
    }
    // Set before the lock is released; otherwise two callers could both find no build running and
    // both start one.
    view.building = true;
    views.unlock();
    return RunBuild(view_id);
  }
}

// Calls `then` once when there is no more reason to wait. Without a scheduler the build runs right
// here, and `then` is called before this returns. A good result does not promise rows: the request
// that follows looks the view up again, and OnView deals with one that is gone or has lost its
// rows.
void SoundLibraryEngine::WhenBuilt(std::int64_t view_id, std::function<void(QueryResult)> then) {
  if (!options_.schedule) {
    then(EnsureBuilt(view_id));
    return;
  }
  bool start = false;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    const auto found = FindView(view_id);
    if (found && !found->built) {
      View& view = *found;
      view.waiters.push_back(std::move(then));
      // Only a caller that finds no build running starts one. The others, also those who come
      // while EnsureBuilt is at work on another thread, are answered by the build that is on its
      // way.
      start = !view.building;
      view.building = true;
    }
  }
  if (then) {
    then(pm::RESULT_OK);  // built, or gone
  } else if (start) {
    // The task keeps a plain `this`, so the engine has to outlive what it has scheduled.
    options_.schedule([this, view_id] { RunBuild(view_id); });
  }
}

// Does the build for a view whose `building` flag the caller has set. It notes query and epoch
// under the lock, reads without it, then takes the exclusive lock to apply the edits kept
// meanwhile and put the rows in place. The result goes to the waiters as well as to the caller; a
// view deleted in between gives RESULT_NO_OBJECT.
QueryResult SoundLibraryEngine::RunBuild(std::int64_t view_id) {
  for (;;) {
    std::shared_ptr<const ViewQuery> query;
    std::uint64_t epoch = 0;
    std::function<void(std::int64_t)> gate;
    std::shared_ptr<View> index;
    {
      std::lock_guard<std::mutex> views(views_mutex_);
      const auto found = FindView(view_id);
      if (!found) return pm::RESULT_NO_OBJECT;
      query = found->query;
      epoch = found->epoch;
      gate = build_gate_;
      // An order of every row is of use only to a view that lists every row. The shared pointer
      // keeps the order alive if MakeRoom takes it out of views_ before it is copied below.
      if (!query->Filtered()) index = SortIndexFor(*found);
    }
    // The long part, without any lock: edits go on and are kept for the view.
    ViewRows rows;
    BuildStatus status = BuildStatus::kBuilt;
    std::uint64_t generation = 0;
    bool copied = false;
    if (index) {
      // Every row in an order kept ready: a copy, no build (unless it was
      // given up meanwhile, then no longer kept in step).
      auto snapshot = db_->Read();
      if (index->built) {
        rows = index->rows;
        index->last_used = ++use_clock_;
        // Orders kept ready are brought up to date as each edit is published, so their rows belong
        // to the published generation. Edits kept for the view up to that one are already in the
        // copy.
        generation = db_->Generation();
        copied = true;
      }
    }
    std::unique_ptr<ViewRows> index_rows;
    if (!copied) {
      auto snapshot = db_->ReadDetached();
      if (gate) gate(view_id);
      status = Build(*query, snapshot, options_.max_view_rows, &rows);
      generation = snapshot.Generation();
      ++builds_run_;
      // The order of every row is kept ready for the next view of it.
      if (status == BuildStatus::kBuilt && !query->Filtered() && options_.max_sort_indexes > 0) {
        // Copied before the kept edits are applied, so they have to go into both lists below.
        index_rows = std::make_unique<ViewRows>(rows);
      }
    }

    std::vector<std::function<void(QueryResult)>> waiters;
    QueryResult result = pm::RESULT_OK;
    {
      auto exclusive = db_->LockExclusive();
      std::lock_guard<std::mutex> views(views_mutex_);
      const auto found = FindView(view_id);
      if (!found) return pm::RESULT_NO_OBJECT;  // deleted meanwhile: its waiters were answered
      View& view = *found;
      if (view.epoch != epoch) continue;  // its conditions changed meanwhile: build what it lists now
      if (status == BuildStatus::kBuilt) {
        for (auto& edit : view.pending) {
          // For example, a build that read generation 7 skips the edit that made 7 and applies the
          // one that made 8. Rows are erased before they are placed, so a replaced sound is not
          // listed twice.
          if (edit.generation <= generation) continue;  // the build read its result already
          rows.Erase(edit.erase);
          if (index_rows) {
            index_rows->Erase(edit.erase);
            // Must come before the next use of `place`, which moves it away.
            index_rows->Place(edit.place);
          }
          rows.Place(std::move(edit.place));
        }
        // Other views may lose their rows for this one. If that is still not enough, the view
        // stays unbuilt and the request is told so.
        if (!MakeRoom(rows.Size(), &view)) status = BuildStatus::kTooLarge;
      }
      // Another view of the same order may have been built first and have left its own copy; this
      // one is then dropped.
      if (status == BuildStatus::kBuilt && index_rows && !SortIndexFor(view)) {
        // Kept ready while there is room: the least recently used order
        // makes way for this one.
        std::vector<View*> indexes;
        for (auto& [id, v] : views_) {
          if (v->sort_index) indexes.push_back(v.get());
        }
        if (indexes.size() >= options_.max_sort_indexes) {
          View* oldest = *std::min_element(indexes.begin(), indexes.end(),
                                           [](View* a, View* b) { return a->last_used < b->last_used; });
          view_rows_ -= oldest->rows.Size();
          oldest->built = false;  // a copy being taken of it is not kept
          views_.erase(oldest->id);
        }
        // The view's own rows are not in view_rows_ yet, so room is asked for both lists. With a
        // limit of 100, a view of 60 rows and an order of 60 need 120: the view is still put in
        // place, the order is not kept.
        if (MakeRoom(rows.Size() + index_rows->Size(), &view)) {
          auto index = std::make_shared<View>();
          index->id = next_view_id_++;
          index->sort = view.sort;
          index->query = view.query;
          index->rows = std::move(*index_rows);
          index->built = true;
          index->sort_index = true;
          index->last_used = ++use_clock_;
          view_rows_ += index->rows.Size();
          views_[index->id] = std::move(index);
        }
      }
      view.pending.clear();
      // Cleared after a failure as well, so that the next request can try again; left set, it
      // would make every later request wait for a build that is not running.
      view.building = false;
      if (status == BuildStatus::kBuilt) {
        view.rows = std::move(rows);
        view.built = true;
        view.last_used = ++use_clock_;
        view_rows_ += view.rows.Size();
      } else {
        // A read failure is the file's, never a lack of memory.
        result = status == BuildStatus::kTooLarge ? pm::RESULT_MEMORY_ERROR : pm::RESULT_FILE_IO_ERROR;
      }
      // Taken out under the lock but called after it, because a waiter that goes on to read or
      // delete the view needs these locks itself.
      waiters.swap(view.waiters);
    }
    built_.notify_all();
    for (auto& then : waiters) then(result);
    return result;
  }
}

// Takes rows away from the least recently used views until `needed` more fit under max_view_rows.
// With a limit of 1000, 900 held and 300 needed, views go until at most 700 rows are held. The
// caller holds views_mutex_ and the exclusive lock, as readers could otherwise be using those
// rows.
bool SoundLibraryEngine::MakeRoom(std::size_t needed, const View* keep) {
  // Comes first, so a request that could not fit even in an empty engine costs no other view its
  // rows.
  if (needed > options_.max_view_rows) return false;
  while (view_rows_ + needed > options_.max_view_rows) {
    View* oldest = nullptr;
    for (auto& [id, view] : views_) {
      // Set-list views are passed over because RunBuild, which brings rows back, reads the library
      // and not a set list. Views without rows are passed over because they free nothing.
      if (view.get() == keep || !view->built || view->sound_list_object_id != 0 || view->rows.Size() == 0) continue;
      if (!oldest || view->last_used < oldest->last_used) oldest = view.get();
    }
    if (!oldest) return false;
    view_rows_ -= oldest->rows.Size();
    if (oldest->sort_index) {
      oldest->built = false;
      views_.erase(oldest->id);  // an order kept ready goes whole
      continue;
    }
    // The view keeps its id and its conditions. Its next read finds `built` false and builds it
    // again, so the client notices only the delay.
    oldest->rows.Clear();
    oldest->built = false;
  }
  return true;
}

// Finds the built order with the same sort condition, compared in serialised form. Set-list views
// and filtered views get null, since their rows are not those of the whole library. views_mutex_
// must be held.
std::shared_ptr<SoundLibraryEngine::View> SoundLibraryEngine::SortIndexFor(const View& view) {
  if (view.sound_list_object_id != 0 || !view.query || view.query->Filtered()) return nullptr;
  const std::string sort = view.sort.SerializeAsString();
  for (auto& [id, index] : views_) {
    if (index->sort_index && index->built && index->sort.SerializeAsString() == sort) return index;
  }
  return nullptr;
}

// Stores one edit in four steps: copy what each view is now; ask the old state which views without
// rows showed a changed row; work out each view's delta inside the transaction; put the deltas in
// place as the new state is published. The caller holds edit_mutex_, so edits come one at a time,
// and must have let go of its snapshot, because publishing needs the exclusive lock.
Notifications SoundLibraryEngine::CommitAndNotify(SoundDatabase::Change& change, QueryResult* result) {
  // The views change while the edit reaches the disk (created, deleted,
  // built, given other conditions): what the edit does to each is worked
  // out on what each was when the edit began, by id, and put in place only
  // on the views that are still what they were (same conditions); the
  // others are read again.
  struct Seen {
    std::int64_t id = 0;
    std::uint64_t epoch = 0;
    std::shared_ptr<const ViewQuery> query;
    bool built = false;
    bool building = false;
    std::int64_t sound_list_object_id = 0;
    std::int64_t set_list_row = 0;
    std::vector<std::int64_t> set_rows;
    std::unordered_set<std::string> slot_uuids;
    ViewRows rows;  // a built view's (a copy shares them)
  };
  std::vector<Seen> seen;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    for (auto& [id, view] : views_) {
      Seen v;
      v.id = id;
      v.epoch = view->epoch;
      v.query = view->query;
      v.built = view->built;
      v.building = view->building;
      v.sound_list_object_id = view->sound_list_object_id;
      if (v.sound_list_object_id != 0) {
        v.set_list_row = view->set_list_row;
        v.set_rows = view->rows.RowIds();
        v.slot_uuids = view->slot_uuids;
      } else if (v.built) {
        v.rows = view->rows;
      }
      seen.push_back(std::move(v));
    }
  }

  std::vector<ViewDelta> deltas;
  Notifications view_notes;
  std::vector<std::int64_t> placed;
  std::unordered_set<std::string> placed_uuids;
  for (const auto& row : change.replacements) {
    placed.push_back(row->row_id);
    placed_uuids.insert(row->Uuid());
  }
  // The ids up to here are of replaced rows, which the old state knows too. Inserted rows have no
  // ids before the database takes the change, so `prepare` adds them to `placed` later.
  const std::size_t replaced_count = placed.size();

  // Whether a row matches a view's conditions, on a connection of this database.
  const auto matches = [](const ViewQuery& query, SqliteConnection& connection, std::int64_t row) {
    auto& one = connection.Cached(query.SelectOneSql());
    one.BindInt(1, row);
    query.Bind(one);
    const bool found = one.Step();
    // Cached statements are used again by whoever asks for the same text on this connection. Left
    // without a reset, this one would keep its read open and could not be bound afresh.
    one.Reset();
    return found;
  };

  // Views without rows in memory (not built, or being built) cannot say
  // whether they showed a row the edit changes: ask the state before the
  // edit (the writer reads it until the edit's transaction begins).
  std::set<std::int64_t> showed;  // views that listed a changed or removed row
  {
    SqliteConnection& before = db_->WriterBeforeCommit();
    for (const auto& v : seen) {
      // Built views are not asked here, since erasing from their rows tells whether they listed
      // one. Set-list views are judged by the row ids copied into set_rows.
      if (v.built || v.sound_list_object_id != 0) continue;
      bool shown = false;
      for (std::int64_t row : change.removals) shown = shown || matches(*v.query, before, row);
      for (std::size_t i = 0; i < replaced_count && !shown; ++i) shown = matches(*v.query, before, placed[i]);
      if (shown) showed.insert(v.id);
    }
  }

  // In the transaction: what the change does to each view, read on the
  // writer's connection, which sees it.
  auto prepare = [&](SqliteConnection& writer) {
    std::unordered_set<std::int64_t> removed(change.removals.begin(), change.removals.end());
    for (const auto& row : change.inserts) {
      placed.push_back(row->row_id);
      placed_uuids.insert(row->Uuid());
    }
    for (const auto& v : seen) {
      ViewDelta delta;
      delta.id = v.id;
      delta.epoch = v.epoch;
      if (v.sound_list_object_id != 0) {
        // A set list's view is small: built again when the edit touches the
        // set list, a row it shows, or a row one of its slots names.
        const auto shows = [&](std::int64_t row) {
          return std::find(v.set_rows.begin(), v.set_rows.end(), row) != v.set_rows.end();
        };
        // The last of these tests is for slots that list nothing yet: when an import brings the
        // UUID such a slot names, neither the set list nor a listed row has changed, and
        // slot_uuids alone shows that the view is concerned.
        bool affected = removed.count(v.set_list_row) > 0;
        for (std::int64_t row : change.removals) affected = affected || shows(row);
        for (std::int64_t row : placed) affected = affected || row == v.set_list_row || shows(row);
        for (const auto& uuid : placed_uuids) affected = affected || v.slot_uuids.count(uuid) > 0;
        if (!affected) continue;
        delta.rebuilt = std::make_unique<View>();
        delta.rebuilt->id = v.id;
        delta.rebuilt->sound_list_object_id = v.sound_list_object_id;
        delta.rebuilt->query = v.query;
        BuildSetList(*delta.rebuilt, writer);
        // A sound can change its name and keep its place. The row ids then compare equal in
        // `publish`, and this flag is what still gets the view announced.
        delta.touched = std::any_of(placed.begin(), placed.end(),
                                    [&](std::int64_t row) { return delta.rebuilt->rows.Contains(row); });
        deltas.push_back(std::move(delta));
        continue;
      }
      if (!v.built && !v.building) {
        // Nothing kept: only whether a client that read it must read again.
        delta.touched = showed.count(v.id) > 0 ||
                        std::any_of(placed.begin(), placed.end(), [&](std::int64_t row) { return matches(*v.query, writer, row); });
        delta.rows_unknown = true;
        // When nothing was touched no delta is needed, even if the view gets built from the old
        // state before the edit is published: the edit changed no row that it lists before or
        // after.
        if (delta.touched) deltas.push_back(std::move(delta));
        continue;
      }
      // Every row the edit touched leaves the view; those that match (again)
      // come back in their place.
      delta.touched = showed.count(v.id) > 0;
      delta.erase = change.removals;
      for (std::int64_t row : placed) {
        delta.erase.push_back(row);
        auto& one = writer.Cached(v.query->SelectOneSql());
        one.BindInt(1, row);
        v.query->Bind(one);
        // The writer's connection already sees the edit, so both the match and the key come from
        // the new values. A row that no longer matches has been put on the erase list and is not
        // placed again.
        if (one.Step()) delta.place.emplace_back(v.query->KeyOf(one, row), row);
        one.Reset();
      }
      if (v.built) {
        // The row-by-row work happens here, not where readers wait.
        delta.worked_out = true;
        // Both copies share the view's rows until `after` is edited, so readers go on with the
        // list they have while the next one is prepared.
        delta.before = v.rows;
        delta.after = v.rows;
        delta.shown = delta.after.Erase(delta.erase);
        delta.after.Place(delta.place);
      }
      deltas.push_back(std::move(delta));
    }
  };

  // Rows views give up under the exclusive lock are freed after it.
  std::vector<ViewRows> dropped;

  // Under the exclusive lock, as the new state becomes visible.
  auto publish = [&]() {
    std::lock_guard<std::mutex> views(views_mutex_);
    const std::uint64_t generation = db_->Generation() + 1;  // the state this edit makes
    const auto announce = [&](const View& view) {
      if (!view.sort_index) view_notes.push_back(ViewUpdated(view.id));
    };
    // A view whose rows came from the state before this edit without it:
    // read again when next asked for.
    const auto read_again = [&](View& view) {
      if (view.sound_list_object_id != 0) return;
      if (view.built) {
        view_rows_ -= view.rows.Size();
        dropped.push_back(std::move(view.rows));
        view.built = false;
        announce(view);
      }
      if (view.building) ++view.epoch;  // its build starts over
      // The kept edits can go because the build that starts over takes a new snapshot after this
      // edit is published, and that state contains them.
      view.pending.clear();
    };
    for (auto& delta : deltas) {
      auto it = views_.find(delta.id);
      if (it == views_.end()) continue;  // deleted meanwhile
      View& view = *it->second;
      if (view.epoch != delta.epoch) {
        read_again(view);  // other conditions meanwhile
        continue;
      }
      if (delta.rebuilt) {
        // Compared in order, so sounds that merely trade places are announced as well.
        const bool changed = view.rows.RowIds() != delta.rebuilt->rows.RowIds();
        view_rows_ -= view.rows.Size();
        view.rows = std::move(delta.rebuilt->rows);
        view.set_list_row = delta.rebuilt->set_list_row;
        view.slot_uuids = std::move(delta.rebuilt->slot_uuids);
        view_rows_ += view.rows.Size();
        if (changed || delta.touched) announce(view);
        continue;
      }
      if (delta.rows_unknown) {
        // Not built when the edit began: one built meanwhile read the state before it.
        if (view.built || view.building) read_again(view);
        if (delta.touched && !view.sort_index) announce(view);
        continue;
      }
      if (view.building) {
        // The rows being read are local to RunBuild and out of reach here, so the edit is left for
        // it. The number tells RunBuild whether its snapshot already had this edit.
        view.pending.push_back(PendingEdit{generation, delta.erase, delta.place});
        if (delta.touched || !delta.place.empty()) announce(view);
        continue;
      }
      if (!view.built) {
        // Its rows were given up meanwhile.
        if (delta.touched || !delta.place.empty() || !delta.erase.empty()) announce(view);
        if (view.sort_index) views_.erase(it);  // not built: no copy is taken of it
        continue;
      }
      const std::size_t before = view.rows.Size();
      const bool placed_any = !delta.place.empty();
      bool shown = false;
      if (delta.worked_out && view.rows.SameAs(delta.before)) {
        std::swap(view.rows, delta.after);  // the rows before go with the delta
        shown = delta.shown;
      } else {
        // Its rows changed since the edit began (built again meanwhile).
        shown = view.rows.Erase(delta.erase);
        view.rows.Place(std::move(delta.place));
      }
      // The running total has to follow every change of size, because MakeRoom decides by it. Rows
      // shared between copies count once for each view that lists them.
      view_rows_ = view_rows_ - before + view.rows.Size();
      if (shown || placed_any) announce(view);
    }
    // Views made while the edit reached the disk: any rows they have, or
    // are reading, are from before it.
    std::unordered_set<std::int64_t> known;
    for (const auto& v : seen) known.insert(v.id);
    for (auto& [id, view] : views_) {
      // No set-list view is among these: making one takes edit_mutex_, which the running edit
      // holds.
      if (!known.count(id)) read_again(*view);
    }
  };

  SoundDatabase::Effect effect;
  std::string error;
  // `prepare` runs inside the transaction, `publish` as the new state becomes visible. If the
  // commit fails, the notes gathered so far are dropped, so clients do not hear of an edit that
  // was not stored.
  if (!db_->Commit(change, &effect, &error, prepare, publish)) {
    *result = pm::RESULT_FILE_IO_ERROR;
    return {};
  }
  *result = pm::RESULT_OK;
  // Causal order: collections come before the sounds that name them, and go
  // after the sounds that named them; views last.
  Notifications out;
  AddCollections(&out, effect.collections_added,
                 [](pm::ServerPublishMessage& m) { return m.mutable_sound_library_collection_added(); });
  if (!effect.added.empty()) {
    auto m = LibraryMessage();
    // Neighbouring ids are written as one range, which keeps the message short after a large
    // import.
    WriteRunsAsRanges(effect.added, m.mutable_sound_library_sound_added()->mutable_id_range());
    out.push_back(std::move(m));
  }
  if (!effect.changed.empty()) {
    auto m = LibraryMessage();
    WriteRunsAsRanges(effect.changed, m.mutable_sound_library_sound_changed()->mutable_id_range());
    out.push_back(std::move(m));
  }
  if (!effect.removed.empty()) {
    auto m = LibraryMessage();
    WriteRunsAsRanges(effect.removed, m.mutable_sound_library_sound_removed()->mutable_id_range());
    out.push_back(std::move(m));
  }
  AddCollections(&out, effect.collections_removed,
                 [](pm::ServerPublishMessage& m) { return m.mutable_sound_library_collection_removed(); });
  for (const auto& c : effect.preloads_changed) {
    auto m = LibraryMessage();
    auto* body = m.mutable_sound_library_collection_preload_changed();
    body->set_uuid(c.uuid);
    body->set_preload(c.preload);
    out.push_back(std::move(m));
  }
  // Views were announced in the order they were come across; sorting by id gives clients a fixed
  // order.
  std::sort(view_notes.begin(), view_notes.end(),
            [](const pm::ServerPublishMessage& a, const pm::ServerPublishMessage& b) {
              return a.object_id() < b.object_id();
            });
  for (auto& note : view_notes) out.push_back(std::move(note));
  return out;
}

// Makes a view with owner 0, which stays until DeleteView names it.
Notifications SoundLibraryEngine::CreateView(const pm::CreateViewRequest& request, pm::CreateViewResponse* response) {
  return CreateView(request, response, 0);
}

// An ordinary view is only recorded here, with no row read, so making one is cheap however large
// the library is. Nothing is announced, since no client knows the id before it gets this answer.
Notifications SoundLibraryEngine::CreateView(const pm::CreateViewRequest& request, pm::CreateViewResponse* response,
                                             std::int64_t owner) {
  response->Clear();
  if (!SearchWithinLimits(request.search_condition()) || !SortWithinLimits(request.sort_condition()) ||
      !ColumnsWithinLimits(request.read_column())) {
    return Failed(response, pm::RESULT_WRONG_PARAMETER);
  }
  if (request.sound_list_object_id() != 0) {
    std::string uuid;
    if (!options_.sound_list_resolver || !options_.sound_list_resolver(request.sound_list_object_id(), &uuid)) {
      return Failed(response, pm::RESULT_NO_OBJECT);
    }
  }
  auto view = std::make_shared<View>();
  view->owner = owner;
  view->columns = request.read_column();
  view->sort = request.sort_condition();
  view->search = request.search_condition();
  view->sound_list_object_id = request.sound_list_object_id();
  view->query = std::make_shared<ViewQuery>(view->search, view->sort);
  // A set list's view is built at once, so no edit may land meanwhile.
  std::unique_lock<std::mutex> edits(edit_mutex_, std::defer_lock);
  // Taken before views_mutex_, as edits do; the other way round the two could block each other.
  // Ordinary views leave it alone and so need not wait for an edit that is still being written.
  if (view->sound_list_object_id != 0) edits.lock();
  std::lock_guard<std::mutex> views(views_mutex_);
  std::size_t owned = 0;
  std::size_t open = 0;
  for (const auto& [id, v] : views_) {
    // Views of owner 0 are under no owner's limit, and orders kept ready are not counted as open
    // views. The limits are the numbers allowed: with max_views at 8, the ninth view is refused.
    owned += owner != 0 && v->owner == owner ? 1 : 0;
    open += v->sort_index ? 0 : 1;
  }
  if (open >= options_.max_views || owned >= options_.max_views_per_owner) {
    return Failed(response, pm::RESULT_MEMORY_ERROR);
  }
  if (view->sound_list_object_id != 0) {
    // A set list's view is small: built at once (no edit lands meanwhile).
    auto snapshot = db_->ReadDetached();
    BuildSetList(*view, snapshot.Connection());
    view->built = true;
  }
  view->id = next_view_id_++;
  view->last_used = ++use_clock_;
  view_rows_ += view->rows.Size();
  response->set_view_id(view->id);
  views_[view->id] = std::move(view);
  return {};
}

Notifications SoundLibraryEngine::DeleteView(const pm::DeleteViewRequest& request, pm::DeleteViewResponse* response) {
  response->Clear();
  std::shared_ptr<View> gone;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    gone = FindView(request.view_id());
    if (!gone) return Failed(response, pm::RESULT_NO_OBJECT);
    view_rows_ -= gone->rows.Size();
    // A build running for this view is not stopped. It finds the view gone when it looks it up
    // again and lets its rows go.
    views_.erase(gone->id);
  }
  // Requests that waited for its build find it gone; its rows are freed
  // outside the locks, where the builds run.
  built_.notify_all();
  // RESULT_OK says only that the wait is over. A request that then goes through OnView does not
  // find the view and answers RESULT_NO_OBJECT itself.
  for (auto& then : gone->waiters) then(pm::RESULT_OK);
  gone->waiters.clear();
  // When this is the last reference, it is handed to a scheduled task that frees the rows. If a
  // reader still holds the view, the rows go when that reader is done.
  if (options_.schedule && gone.use_count() == 1) options_.schedule([gone]() mutable { gone.reset(); });
  return {};
}

void SoundLibraryEngine::DeleteViewsOf(std::int64_t owner) {
  // Zero is the owner of unowned views and of the orders kept ready, so going on would delete all
  // of those.
  if (owner == 0) return;
  std::vector<std::shared_ptr<View>> gone;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    for (auto it = views_.begin(); it != views_.end();) {
      if (it->second->owner == owner) {
        view_rows_ -= it->second->rows.Size();
        gone.push_back(std::move(it->second));
        it = views_.erase(it);
      } else {
        ++it;
      }
    }
  }
  built_.notify_all();
  for (auto& view : gone) {
    for (auto& then : view->waiters) then(pm::RESULT_OK);
    view->waiters.clear();
  }
  if (options_.schedule && !gone.empty()) options_.schedule([gone = std::move(gone)]() mutable { gone.clear(); });
}

Notifications SoundLibraryEngine::SetReadColumns(const pm::SetReadColumnsRequest& request,
                                                 pm::SetReadColumnsResponse* response) {
  response->Clear();
  if (!ColumnsWithinLimits(request.read_column())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  // ReadRecords uses the columns with only a snapshot held, so views_mutex_ alone would not keep
  // it from reading them half changed. The rows stay as they are and no notification is sent.
  auto exclusive = db_->LockExclusive();
  std::lock_guard<std::mutex> views(views_mutex_);
  const auto view = FindView(request.view_id());
  if (!view) return Failed(response, pm::RESULT_NO_OBJECT);
  view->columns = request.read_column();
  return {};
}

// Serves SetSortCondition and SetSearchCondition. `change` alters one of the two conditions on
// copies while the other is carried over, and the new query is put in place together with the
// conditions it was made from, so the three stay in agreement.
template <typename Response, typename Change>
Notifications SoundLibraryEngine::Redefine(std::int64_t view_id, Response* response, Change change) {
  // A set list's view is built again at once, so no edit may land meanwhile.
  std::unique_lock<std::mutex> edits(edit_mutex_, std::defer_lock);
  {
    const auto view = LookUp(view_id);
    // LookUp has released views_mutex_ before edit_mutex_ is taken here, which keeps to the order
    // of the locks.
    if (view && view->sound_list_object_id != 0) edits.lock();
  }
  std::shared_ptr<View> found;
  sdb::SortCondition sort;
  sdb::SearchCondition search;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    found = FindView(view_id);
    if (!found) return Failed(response, pm::RESULT_NO_OBJECT);
    sort = found->sort;
    search = found->search;
  }
  View& view = *found;
  const std::string sort_before = sort.SerializeAsString();
  const std::string search_before = search.SerializeAsString();
  change(&sort, &search);
  if (sort.SerializeAsString() == sort_before && search.SerializeAsString() == search_before) {
    return {};  // the same conditions list the same rows
  }
  auto query = std::make_shared<ViewQuery>(search, sort);
  Notifications notes;
  std::unique_ptr<View> fresh;
  if (view.sound_list_object_id != 0) {
    fresh = std::make_unique<View>();
    fresh->sound_list_object_id = view.sound_list_object_id;
    fresh->query = query;
    auto snapshot = db_->ReadDetached();
    BuildSetList(*fresh, snapshot.Connection());
  }
  ViewRows dropped;  // freed after the locks
  auto exclusive = db_->LockExclusive();
  std::lock_guard<std::mutex> views(views_mutex_);
  // views_mutex_ was free while the set list was read, so the view may have been deleted. `found`
  // keeps the object alive, but its rows are already out of view_rows_ and must not be subtracted
  // again.
  if (!FindView(view_id)) return Failed(response, pm::RESULT_NO_OBJECT);  // deleted meanwhile
  if (fresh) {
    if (view.rows.RowIds() != fresh->rows.RowIds()) notes.push_back(ViewUpdated(view.id));
    view_rows_ = view_rows_ - view.rows.Size() + fresh->rows.Size();
    view.rows = std::move(fresh->rows);
    view.set_list_row = fresh->set_list_row;
    view.slot_uuids = std::move(fresh->slot_uuids);
  } else {
    // Read again when next asked for. Other conditions list other rows:
    // announced without building the view to compare.
    notes.push_back(ViewUpdated(view.id));
    view_rows_ -= view.rows.Size();
    dropped = std::move(view.rows);
    view.built = false;
    view.pending.clear();
    // Makes a running build start over with the new query, and makes an edit under way treat its
    // delta for this view as outdated. `building` is left alone, because that build does go on.
    ++view.epoch;
  }
  view.sort = std::move(sort);
  view.search = std::move(search);
  view.query = std::move(query);
  return notes;
}

Notifications SoundLibraryEngine::SetSortCondition(const pm::SetSortConditionRequest& request,
                                                   pm::SetSortConditionResponse* response) {
  response->Clear();
  if (!SortWithinLimits(request.sort_condition())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  return Redefine(request.view_id(), response,
                  [&](sdb::SortCondition* sort, sdb::SearchCondition*) { *sort = request.sort_condition(); });
}

Notifications SoundLibraryEngine::SetSearchCondition(const pm::SetSearchConditionRequest& request,
                                                     pm::SetSearchConditionResponse* response) {
  response->Clear();
  if (!SearchWithinLimits(request.search_condition())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  return Redefine(request.view_id(), response,
                  [&](sdb::SortCondition*, sdb::SearchCondition* search) { *search = request.search_condition(); });
}

Notifications SoundLibraryEngine::CountResults(const pm::CountResultsRequest& request,
                                               pm::CountResultsResponse* response) {
  return OnView(request, response, [&](View& view, SoundDatabase::Snapshot&) -> Notifications {
    response->set_count(static_cast<std::int64_t>(view.rows.Size()));
    return {};
  });
}

Notifications SoundLibraryEngine::ReadRecords(const pm::ReadRecordsRequest& request,
                                              pm::ReadRecordsResponse* response) {
  return OnView(request, response, [&](View& view, SoundDatabase::Snapshot& snapshot) -> Notifications {
    if (request.offset() < 0 || request.limit() < 0) return Failed(response, pm::RESULT_WRONG_PARAMETER);
    const auto size = static_cast<std::int64_t>(view.rows.Size());
    const std::int64_t begin = std::min(request.offset(), size);
    // Clipped without adding offset and limit, whose sum could overflow. In a view of 10 rows,
    // offset 8 with limit 5 gives rows 8 and 9; offset 20 gives no records and no error.
    const std::int64_t end = begin + std::min(request.limit(), size - begin);
    bool whole = true;
    view.rows.ForEachIn(static_cast<std::size_t>(begin), static_cast<std::size_t>(end), [&](std::int64_t id) {
      auto row = snapshot.FindRowInfo(id);
      if (!row) {
        // A listed id without a row refuses the whole answer. Skipping it would move the records
        // after it, and the client could no longer match them to positions.
        whole = false;
        return;
      }
      FillRecord(snapshot, *row, view.columns, response->add_record());
    });
    if (!whole) return Failed(response, pm::RESULT_GENERIC_FAILURE);
    return {};
  });
}

Notifications SoundLibraryEngine::GetIndexOfRowID(const pm::GetIndexOfRowIDRequest& request,
                                                  pm::GetIndexOfRowIDResponse* response) {
  return OnView(request, response, [&](View& view, SoundDatabase::Snapshot&) -> Notifications {
    // One pass over the view, whatever the ranges ask for.
    std::vector<std::int32_t> indexes;
    const auto wanted = ReadRanges<std::int64_t>(request.row_id());
    view.rows.ForEach([&](std::int64_t id, std::size_t index) {
      // Ids the view does not list are left out without an error. In a view listing 7, 3, 8,
      // asking for 3, 8 and 9 gives the indexes 1 and 2.
      if (wanted.Contains(id)) indexes.push_back(static_cast<std::int32_t>(index));
    });
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    WriteRunsAsRanges(indexes, response->mutable_index());
    return {};
  });
}

namespace {

// The requested index ranges clipped to a view of the given size.
template <typename F>
void ForEachIndexRange(const google::protobuf::RepeatedField<std::int32_t>& field, std::size_t size, F f) {
  ReadRanges<std::int64_t>(field).ForEachRange([&](std::int64_t begin, std::int64_t end) {
    const std::int64_t from = std::max<std::int64_t>(begin, 0);
    const std::int64_t to = std::min<std::int64_t>(end, static_cast<std::int64_t>(size));
    // `end` is exclusive. In a view of 10 rows, 8 to 20 becomes 8 to 10, and 12 to 15 is dropped,
    // since `from` would be 12 and `to` 10.
    if (from < to) f(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
  });
}

}  // namespace

Notifications SoundLibraryEngine::GetRowIDOfIndex(const pm::GetRowIDOfIndexRequest& request,
                                                  pm::GetRowIDOfIndexResponse* response) {
  return OnView(request, response, [&](View& view, SoundDatabase::Snapshot&) -> Notifications {
    RowIds ids;
    ForEachIndexRange(request.index(), view.rows.Size(), [&](std::size_t from, std::size_t to) {
      view.rows.ForEachIn(from, to, [&](std::int64_t id) { ids.push_back(id); });
    });
    // The answer is a set of ids, so the order of the view is lost: rows listed as 7, 3, 8 come
    // back as 3, 7, 8. GetRowIDVectorOfIndex keeps them as listed.
    std::sort(ids.begin(), ids.end());
    WriteRunsAsRanges(ids, response->mutable_row_id());
    return {};
  });
}

Notifications SoundLibraryEngine::GetRowIDVectorOfIndex(const pm::GetRowIDVectorOfIndexRequest& request,
                                                        pm::GetRowIDVectorOfIndexResponse* response) {
  return OnView(request, response, [&](View& view, SoundDatabase::Snapshot&) -> Notifications {
    ForEachIndexRange(request.index(), view.rows.Size(), [&](std::size_t from, std::size_t to) {
      // Ids are written one by one and not as ranges, because ranges could not carry the view's
      // order.
      view.rows.ForEachIn(from, to, [&](std::int64_t id) { response->add_row_id(id); });
    });
    return {};
  });
}

Notifications SoundLibraryEngine::GetRowIdsForUuids(const pm::GetRowIdsForUuidsRequest& request,
                                                    pm::GetRowIdsForUuidsResponse* response) {
  // Rows only, one state: no need to wait for the published state.
  auto snapshot = db_->ReadDetached();
  response->Clear();
  for (const auto& uuid : request.uuid()) {
    // A UUID of any length but 16 bytes names no row.
    const std::int64_t row = snapshot.RowIdOfUuid(uuid);
    // One unknown UUID refuses the request, so in a good answer the nth id belongs to the nth
    // UUID, repeated ones included.
    if (!row) return Failed(response, pm::RESULT_NO_OBJECT);
    response->add_row_id(row);
  }
  return {};
}

// Resolves and reads the set list of each set-list view again, for when the resolver may give
// another answer than before. The reading goes into fresh View objects while the real ones stay in
// use, and views whose rows come out the same are not announced.
Notifications SoundLibraryEngine::SoundListObjectsChanged() {
  Notifications out;
  std::lock_guard<std::mutex> edits(edit_mutex_);  // no edit lands meanwhile
  std::vector<std::pair<std::shared_ptr<View>, std::unique_ptr<View>>> rebuilt;
  {
    std::lock_guard<std::mutex> views(views_mutex_);
    for (auto& [id, view] : views_) {
      if (view->sound_list_object_id == 0) continue;
      auto fresh = std::make_unique<View>();
      fresh->id = view->id;
      fresh->sound_list_object_id = view->sound_list_object_id;
      fresh->query = view->query;
      // Holding the view here keeps it alive if DeleteView takes it out of the map while the lists
      // are read.
      rebuilt.emplace_back(view, std::move(fresh));
    }
  }
  {
    auto snapshot = db_->ReadDetached();
    for (auto& [view, fresh] : rebuilt) BuildSetList(*fresh, snapshot.Connection());
  }
  auto exclusive = db_->LockExclusive();
  std::lock_guard<std::mutex> views(views_mutex_);
  for (auto& [view, fresh] : rebuilt) {
    if (!FindView(view->id) || fresh->query != view->query) continue;  // gone, or redefined meanwhile
    if (view->rows.RowIds() == fresh->rows.RowIds()) continue;
    view_rows_ = view_rows_ - view->rows.Size() + fresh->rows.Size();
    view->rows = std::move(fresh->rows);
    view->set_list_row = fresh->set_list_row;
    view->slot_uuids = std::move(fresh->slot_uuids);
    out.push_back(ViewUpdated(view->id));
  }
  return out;
}

int SoundLibraryEngine::DataTypeOf(std::int64_t row_id) { return db_->Read().DataTypeOf(row_id); }

// Gives the ids in view order, or nothing when the view does not exist or cannot be built. It
// builds once and does not try again as OnView does.
std::vector<std::int64_t> SoundLibraryEngine::ViewRowIds(std::int64_t view_id) {
  if (EnsureBuilt(view_id) != pm::RESULT_OK) return {};
  const auto view = LookUp(view_id);
  auto snapshot = db_->Read();
  return view ? view->rows.RowIds() : std::vector<std::int64_t>();  // a copy
}

std::size_t SoundLibraryEngine::ViewCount() {
  std::lock_guard<std::mutex> views(views_mutex_);
  return static_cast<std::size_t>(
      std::count_if(views_.begin(), views_.end(), [](const auto& entry) { return !entry.second->sort_index; }));
}

// The figure that MakeRoom holds against max_view_rows. It covers the orders kept ready as well as
// clients' views, so it can be larger than what the clients' views list together.
std::size_t SoundLibraryEngine::ViewRowsHeld() {
  std::lock_guard<std::mutex> views(views_mutex_);
  return view_rows_;
}

// --- Import, export, metadata ---------------------------------------------

Notifications SoundLibraryEngine::ImportFromBuffer(const pm::ImportFromBufferRequest& request,
                                                   pm::ImportFromBufferResponse* response) {
  response->Clear();

  // Every buffer must read before anything is planned: nothing partial is stored.
  std::vector<ParsedItem> items(static_cast<std::size_t>(request.buffer_size()));
  for (int i = 0; i < request.buffer_size(); ++i) {
    const QueryResult parsed = ParseObjectBuffer(request.buffer(i), &items[static_cast<std::size_t>(i)]);
    if (parsed != pm::RESULT_OK) return Failed(response, parsed);
  }
  Notifications notes;
  const QueryResult result = ImportInto(std::move(items), request, response, &notes);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

namespace {

// The name an item imported as a copy takes: its own when no stored row of
// its type and no other item of the request has it, else "<name> 2",
// "<name> 3" ..., the name shortened where the number would pass the limit.
std::string UnusedName(SoundDatabase::Snapshot& snapshot, int type, const std::string& name,
                       std::set<std::pair<int, std::string>>* given) {
  auto taken = [&](const std::string& candidate) {
    if (given->count({type, candidate})) return true;
    // Looks for the folded name first and then for the exact name and type, so a sound of another
    // type may have the same name without being in the way.
    auto& query = snapshot.Connection().Cached(
        "SELECT 1 FROM sound WHERE name_key = ?1 AND name = ?2 AND data_type = ?3 LIMIT 1");
    query.BindBlob(1, FoldText(candidate));
    query.BindText(2, candidate);
    query.BindInt(3, type);
    const bool found = query.Step();
    query.Reset();
    return found;
  };
  std::string candidate = name;
  // With "Pad" and "Pad 2" stored, both are tried and "Pad 3" is taken. Each round starts again
  // from `name`, so the numbers do not pile up.
  for (int n = 2; taken(candidate); ++n) {
    const std::string suffix = " " + std::to_string(n);
    candidate = TruncateUtf8(name, kMaxNameBytes - suffix.size()) + suffix;
  }
  // Noted for the items after this one: the snapshot does not show names that are only planned.
  given->insert({type, candidate});
  return candidate;
}

}  // namespace

// Turns parsed items into one Change, with one record per item in the same order. An item gets a
// new UUID when make_unique is set or its own is not usable; otherwise the UUID decides whether it
// is new, already there, or another version of a known sound. An error leaves the library as it
// was, though `records` and the planned rows may be half filled.
QueryResult SoundLibraryEngine::ImportItems(std::vector<ParsedItem> items, bool make_unique, bool dry_run,
                                            google::protobuf::RepeatedPtrField<pm::ImportedRecord>* records,
                                            int* imported_count, int* updated_count, Notifications* notes) {
  for (const auto& item : items) {
    // Metadata beyond what the instrument keeps is content it cannot store.
    if (!InfoWithinLimits(item.info) || item.payload_name.size() > kMaxNameBytes) {
      return pm::RESULT_FILE_CONTENT_ERROR;
    }
  }

  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  std::map<std::string, int> planned;  // UUID -> index into `targets`
  std::vector<std::shared_ptr<SoundRow>> targets;
  // Records of rows this request inserts: the database gives them their row
  // ids when it takes the change.
  std::vector<std::pair<int, std::shared_ptr<SoundRow>>> new_row_records;
  int imported = 0;
  int updated = 0;
  std::set<std::pair<int, std::string>> copy_names;
  {
    auto snapshot = db_->Read();
    for (auto& item : items) {
      auto row = std::make_shared<SoundRow>();
      row->data_type = item.kind->data_type;
      row->payload_version = item.payload_version;
      row->payload = std::move(item.payload);
      if (item.has_info) {
        row->info = std::move(item.info);
      } else {
        row->info.set_name(item.payload_name);
      }
      std::string uuid = row->info.uuid();
      const bool fresh = make_unique || !IsUsableUuid(uuid);
      if (fresh) uuid = NewUuid(snapshot, planned);
      row->info.set_uuid(uuid);
      // A copy is told from the item it was made from by its name too.
      if (make_unique) row->info.set_name(UnusedName(snapshot, row->data_type, row->info.name(), &copy_names));

      auto* record = records->Add();
      record->set_uuid(uuid);
      record->set_name(row->info.name());

      if (!fresh) {
        std::shared_ptr<SoundRow> target;
        bool in_database = false;
        // Rows planned earlier in this request are looked at before the stored ones, because their
        // content is the newer of the two.
        if (auto it = planned.find(uuid); it != planned.end()) {
          target = targets[static_cast<std::size_t>(it->second)];
        } else if (auto existing = snapshot.FindUuid(uuid)) {
          target = std::make_shared<SoundRow>(*existing);
          in_database = true;
        }
        if (target) {
          record->set_already_existed(true);
          // Zero marks a row that this request inserts. Its id is known only after the commit, so
          // the position of the record is noted and filled in at the end.
          if (target->row_id == 0) {
            new_row_records.emplace_back(records->size() - 1, target);
          } else {
            record->set_row_id(target->row_id);
          }
          // A new item sent twice and then once more with a change shows the counting: a real
          // import ends with two imported and one updated, and inserts a single row with the last
          // content.
          if (SameContent(*target, *row)) {
            // Already stored as sent: a dry run reports nothing to import, a
            // real import counts it, so a restore sees every record arrive.
            if (!dry_run) ++imported;
            continue;
          }
          // A changed version of a stored item replaces it under its row id,
          // unless the stored one is write-protected.
          if (target->info.write_protected() || target->data_type != row->data_type) {
            // Only differing content gets this far, so a protected sound sent back unchanged is
            // accepted. A type that differs from the stored one is refused even without
            // protection.
            return pm::RESULT_WRONG_PARAMETER;
          }
          record->set_is_updated(true);
          ++updated;
          row->row_id = target->row_id;
          // A stored row enters the change once. When the UUID was planned already, `target` is
          // the very object in the change, and overwriting it alters what will be stored without a
          // second entry for the same sound.
          if (in_database) {
            planned[uuid] = static_cast<int>(targets.size());
            targets.push_back(row);
            change.replacements.push_back(row);
          } else {
            *target = *row;  // a later item of this request replaces an earlier one
          }
          continue;
        }
      }
      new_row_records.emplace_back(records->size() - 1, row);
      ++imported;
      planned[uuid] = static_cast<int>(targets.size());
      targets.push_back(row);
      change.inserts.push_back(row);
    }
  }
  *imported_count = imported;
  *updated_count = updated;
  // A dry run ends with its records and counts filled in. Rows it would insert have no row id, and
  // UUIDs made up for it are not kept, so a later import will make up others.
  if (dry_run || change.Empty()) return pm::RESULT_OK;

  QueryResult result;
  *notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) return result;
  // The commit wrote the new ids into the shared rows. Records of one UUID point at the same row,
  // so they get the same id.
  for (const auto& [index, row] : new_row_records) records->Mutable(index)->set_row_id(row->row_id);
  return pm::RESULT_OK;
}

// Each entry replaces the whole metadata of the row its UUID names: a field left unset is cleared,
// not kept. One unknown UUID or one refused change fails the request as a whole.
Notifications SoundLibraryEngine::UpdateObjectInfo(const pm::UpdateObjectInfoRequest& request,
                                                   pm::UpdateObjectInfoResponse* response) {
  response->Clear();
  for (const auto& info : request.object_info()) {
    if (!InfoWithinLimits(info)) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  }
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  std::map<std::string, std::shared_ptr<SoundRow>> planned;
  std::set<std::int64_t> named;
  {
    auto snapshot = db_->Read();
    for (const auto& info : request.object_info()) {
      auto existing = snapshot.FindUuid(info.uuid());
      if (!existing) return Failed(response, pm::RESULT_NO_OBJECT);
      named.insert(existing->row_id);
      auto& row = planned[info.uuid()];
      // Several entries for one UUID build on each other. The comparison is with the version
      // planned last, and they all end up in the one copy in the change.
      const SoundRow& current = row ? *row : *existing;
      if (info.SerializeAsString() == current.info.SerializeAsString()) continue;
      // An entry that changes nothing was let through above, even for a protected row. Any real
      // change is refused here, lifting the protection included; UpdateMetadata is the call that
      // can do that.
      if (existing->info.write_protected()) return Failed(response, pm::RESULT_WRONG_PARAMETER);
      if (!row) {
        row = std::make_shared<SoundRow>(*existing);
        change.replacements.push_back(row);
      }
      row->info = info;
    }
  }
  // Names every row the request addressed, also those whose metadata was already as sent.
  WriteRunsAsRanges(std::vector<std::int64_t>(named.begin(), named.end()),
                    response->mutable_updated_row_id_sparse_set());
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

Notifications SoundLibraryEngine::ExportToBuffer(const pm::ExportToBufferRequest& request,
                                                 pm::ExportToBufferResponse* response) {
  // Rows only, one state: no need to wait for the published state.
  auto snapshot = db_->ReadDetached();
  response->Clear();
  // The buffers follow the order of the ids, and an id given twice is exported twice. One missing
  // row refuses the whole export.
  for (std::int64_t id : request.row_id()) {
    auto row = snapshot.FindRow(id);
    if (!row) return Failed(response, pm::RESULT_NO_OBJECT);
    if (!WriteObjectBuffer(*row, response->add_buffer())) return Failed(response, pm::RESULT_GENERIC_FAILURE);
  }
  return {};
}

// --- Records, delete, duplicate --------------------------------------------

Notifications SoundLibraryEngine::ReadRecord(const pm::ReadRecordRequest& request, pm::ReadRecordResponse* response) {
  // Rows only, one state: no need to wait for the published state.
  auto snapshot = db_->ReadDetached();
  response->Clear();
  RowPtr row;
  switch (request.id_type_case()) {
    case pm::ReadRecordRequest::kRowId: row = snapshot.FindRowInfo(request.row_id()); break;
    case pm::ReadRecordRequest::kUuid:
      if (const auto id = snapshot.RowIdOfUuid(request.uuid())) row = snapshot.FindRowInfo(id);
      break;
    default:
      return Failed(response, pm::RESULT_WRONG_PARAMETER);
  }
  if (!row) return Failed(response, pm::RESULT_NO_OBJECT);
  FillRecord(snapshot, *row, {}, response->mutable_record());
  return {};
}

Notifications SoundLibraryEngine::ReadMultipleRecords(const pm::ReadMultipleRecordsRequest& request,
                                                      pm::ReadMultipleRecordsResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::vector<RowPtr> rows;
  // The payloads are left out (`false`), as the records are filled without them.
  if (!RowsOfRanges(snapshot, ReadRanges<std::int64_t>(request.row_id()), false, &rows)) {
    return Failed(response, pm::RESULT_NO_OBJECT);
  }
  for (const auto& row : rows) FillRecord(snapshot, *row, {}, response->add_record());
  return {};
}

Notifications SoundLibraryEngine::DeleteSound(const pm::DeleteSoundRequest& request, pm::DeleteSoundResponse* response) {
  response->Clear();
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  {
    auto snapshot = db_->Read();
    std::vector<RowPtr> rows;
    if (!RowsOfRanges(snapshot, ReadRanges<std::int64_t>(request.id_range()), false, &rows)) {
      return Failed(response, pm::RESULT_NO_OBJECT);
    }
    for (const auto& row : rows) {
      // One protected row refuses the whole request. Nothing has been stored at this point, so no
      // row is deleted in part.
      if (row->info.write_protected()) return Failed(response, pm::RESULT_WRONG_PARAMETER);
      change.removals.push_back(row->row_id);
    }
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

Notifications SoundLibraryEngine::DeleteAllSoundsForType(const pm::DeleteAllSoundsForTypeRequest& request,
                                                         pm::DeleteAllSoundsForTypeResponse* response) {
  response->Clear();
  // A set, so that a type named twice does not put its rows on the removal list twice.
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  {
    auto snapshot = db_->Read();
    for (int type : types) {
      // Write-protected rows survive: a restore clears the user's sounds of
      // these types and brings the protected ones back unchanged on import.
      auto& rows = snapshot.Connection().Cached("SELECT row_id FROM sound WHERE data_type = ?1 AND write_protected = 0");
      rows.BindInt(1, type);
      while (rows.Step()) change.removals.push_back(rows.Int(0));
      rows.Reset();
    }
  }
  std::sort(change.removals.begin(), change.removals.end());
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

Notifications SoundLibraryEngine::DuplicateSound(const pm::DuplicateSoundRequest& request,
                                                 pm::DuplicateSoundResponse* response) {
  response->Clear();
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  {
    auto snapshot = db_->Read();
    std::vector<RowPtr> sources;
    for (std::int64_t id : request.source_id()) {
      if (auto row = snapshot.FindRow(id)) {
        sources.push_back(row);
      } else {
        // All sources are tried before giving up, so the answer names every missing id at once. If
        // there is one, nothing is copied.
        response->add_failed_id(id);
      }
    }
    if (response->failed_id_size() > 0) {
      response->set_result(pm::RESULT_NO_OBJECT);
      return {};
    }

    // Names given in this request, by type, besides those stored.
    std::map<int, std::unordered_set<std::string>> given;
    auto taken = [&](int type, const std::string& name) {
      if (given[type].count(name)) return true;
      auto& query = snapshot.Connection().Cached(
          "SELECT 1 FROM sound WHERE name_key = ?1 AND name = ?2 AND data_type = ?3 LIMIT 1");
      query.BindBlob(1, FoldText(name));
      query.BindText(2, name);
      query.BindInt(3, type);
      const bool found = query.Step();
      query.Reset();
      return found;
    };
    std::map<std::string, int> planned;
    for (const auto& source : sources) {
      auto copy = std::make_shared<SoundRow>(*source);
      const std::string uuid = NewUuid(snapshot, planned);
      // The map serves as a set here: the key keeps a later copy from getting the same UUID, and
      // the 0 has no meaning.
      planned[uuid] = 0;
      copy->info.set_uuid(uuid);
      if (request.should_rename()) {
        const int type = source->data_type;
        // "<name> Copy", "<name> Copy 2", ...: the name shortened where the
        // suffix would pass the length a name may have.
        auto candidate = [&](int n) {
          const std::string suffix = n < 2 ? " Copy" : " Copy " + std::to_string(n);
          return TruncateUtf8(source->info.name(), kMaxNameBytes - suffix.size()) + suffix;
        };
        std::string name = candidate(1);
        // Naming the sound "Pad" twice in one request gives "Pad Copy" and "Pad Copy 2": the
        // second round finds the first name in `given`, as it is not stored yet.
        for (int n = 2; taken(type, name); ++n) name = candidate(n);
        given[type].insert(name);
        copy->info.set_name(name);
      }
      if (request.should_clear_write_protect()) copy->info.set_write_protected(false);
      change.inserts.push_back(copy);
    }
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) {
    response->set_result(result);
    return {};
  }
  // Filled in after the commit, which gives the copies their row ids. The results follow the order
  // of source_id.
  for (const auto& copy : change.inserts) {
    response->add_result_id(copy->row_id);
    response->add_result_uuid(copy->Uuid());
  }
  return notes;
}

Notifications SoundLibraryEngine::GetIdsMatchingDataTypes(const pm::GetIdsMatchingDataTypesRequest& request,
                                                          pm::GetIdsMatchingDataTypesResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  // With no types named the answer is empty. GetCollectionNames treats that case the other way and
  // takes every type.
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  RowIds ids;
  for (int type : types) {
    auto& rows = snapshot.Connection().Cached("SELECT row_id FROM sound WHERE data_type = ?1");
    rows.BindInt(1, type);
    while (rows.Step()) ids.push_back(rows.Int(0));
    rows.Reset();
  }
  std::sort(ids.begin(), ids.end());
  WriteRunsAsRanges(ids, response->mutable_row_id_sparse_set());
  return {};
}

// --- Collections -----------------------------------------------------------

Notifications SoundLibraryEngine::GetCollectionUuid(const pm::GetCollectionUuidRequest& request,
                                                    pm::GetCollectionUuidResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  for (const auto& c : snapshot.Collections()) {
    if (c.name == request.name()) {
      response->set_uuid(c.uuid);
      return {};
    }
  }
  return Failed(response, pm::RESULT_NO_OBJECT);
}

Notifications SoundLibraryEngine::GetCollectionNames(const pm::GetCollectionNamesRequest& request,
                                                     pm::GetCollectionNamesResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  const std::set<int> types(request.data_type().begin(), request.data_type().end());
  // Every name a row carries has its collection; ask of each whether a row
  // of the types names it.
  std::set<std::string> names;
  for (const auto& c : snapshot.Collections()) {
    // A collection can be on the list with no row using it; it is not named then, and neither is
    // one without a name.
    if (c.name.empty() || snapshot.UsageOf(c.name).rows == 0) continue;
    bool used = types.empty();
    for (int type : types) {
      if (used) break;
      auto& query =
          snapshot.Connection().Cached("SELECT 1 FROM sound WHERE collection_name = ?1 AND data_type = ?2 LIMIT 1");
      query.BindText(1, c.name);
      query.BindInt(2, type);
      used = query.Step();
      query.Reset();
    }
    if (used) names.insert(c.name);
  }
  for (const auto& name : names) response->add_collection_name(name);
  return {};
}

Notifications SoundLibraryEngine::GetAllCollectionInfo(const pm::GetAllCollectionInfoRequest&,
                                                       pm::GetAllCollectionInfoResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  for (const auto& c : snapshot.Collections()) {
    auto* info = response->add_collection_info();
    info->set_name(c.name);
    info->set_uuid(c.uuid);
    info->set_preload(c.preload);
    const auto usage = snapshot.UsageOf(c.name);
    info->set_storage_size_bytes(usage.stored_bytes);
    // Preloading keeps the whole collection in memory.
    info->set_ram_size_bytes(usage.stored_bytes);
  }
  return {};
}

Notifications SoundLibraryEngine::SetCollectionPreload(const pm::SetCollectionPreloadRequest& request,
                                                       pm::SetCollectionPreloadResponse* response) {
  response->Clear();
  std::lock_guard<std::mutex> edits(edit_mutex_);
  {
    auto snapshot = db_->Read();
    const auto& collections = snapshot.Collections();
    auto it = std::find_if(collections.begin(), collections.end(),
                           [&](const Collection& c) { return c.uuid == request.collection_uuid(); });
    if (!IsUsableUuid(request.collection_uuid()) || it == collections.end()) {
      return Failed(response, pm::RESULT_NO_OBJECT);
    }
    // Setting the value it already has counts as success, with nothing written and nothing
    // announced.
    if (it->preload == request.preload()) return {};
  }
  SoundDatabase::Change change;
  change.preloads.emplace_back(request.collection_uuid(), request.preload());
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  response->set_result(result);
  return notes;
}

// --- Metadata by example, tags, text values ---------------------------------

namespace {

// The metadata field a column names, or null for the columns that are not
// metadata (id, data type) and those this instrument does not know.
const google::protobuf::FieldDescriptor* InfoFieldOf(int column) {
  // Filled at the first call; C++ lets one thread do that while others wait, so callers need no
  // lock for it.
  static const std::map<int, int> numbers = {
      {sdb::COLUMN_UUID, pm::ObjectInfo::kUuidFieldNumber},
      {sdb::COLUMN_NAME, pm::ObjectInfo::kNameFieldNumber},
      {sdb::COLUMN_FILE_PATH, pm::ObjectInfo::kOriginalFilePathFieldNumber},
      {sdb::COLUMN_REFERENCE_UUID, pm::ObjectInfo::kReferenceUuidFieldNumber},
      {sdb::COLUMN_GENRE, pm::ObjectInfo::kGenreFieldNumber},
      {sdb::COLUMN_INSTRUMENT_MAIN_CATEGORY, pm::ObjectInfo::kInstrumentMainCategoryFieldNumber},
      {sdb::COLUMN_INSTRUMENT_SUB_CATEGORY, pm::ObjectInfo::kInstrumentSubCategoryFieldNumber},
      {sdb::COLUMN_AUTHOR, pm::ObjectInfo::kAuthorFieldNumber},
      {sdb::COLUMN_SONG_TITLE, pm::ObjectInfo::kSongTitleFieldNumber},
      {sdb::COLUMN_SONG_ARTIST, pm::ObjectInfo::kSongArtistFieldNumber},
      {sdb::COLUMN_CREATED_DATE_TIME, pm::ObjectInfo::kCreatedUnixTimeFieldNumber},
      {sdb::COLUMN_LAST_MODIFIED_DATE_TIME, pm::ObjectInfo::kLastModifiedUnixTimeFieldNumber},
      {sdb::COLUMN_LAST_ACCESSED_DATE_TIME, pm::ObjectInfo::kLastAccessedUnixTimeFieldNumber},
      {sdb::COLUMN_TOTAL_PLAY_TIME, pm::ObjectInfo::kTotalPlaySecondFieldNumber},
      {sdb::COLUMN_TAG, pm::ObjectInfo::kTagFieldNumber},
      {sdb::COLUMN_RATING, pm::ObjectInfo::kRatingFieldNumber},
      {sdb::COLUMN_COLLECTION_NAME, pm::ObjectInfo::kCollectionNameFieldNumber},
      {sdb::COLUMN_INDEX_IN_COLLECTION, pm::ObjectInfo::kIndexInCollectionFieldNumber},
      {sdb::COLUMN_PCM_MEMORY_SIZE, pm::ObjectInfo::kPcmMemorySizeFieldNumber},
      {sdb::COLUMN_SYSTEM_MEMORY_SIZE, pm::ObjectInfo::kSystemMemorySizeFieldNumber},
      {sdb::COLUMN_COLOR, pm::ObjectInfo::kColorAhsvFieldNumber},
      {sdb::COLUMN_NOTE, pm::ObjectInfo::kNoteFieldNumber},
      {sdb::COLUMN_IS_IN_PROGRAM_BANK, pm::ObjectInfo::kIsInProgramBankFieldNumber},
      {sdb::COLUMN_BANK_AND_PROGRAM, pm::ObjectInfo::kBankAndProgramFieldNumber},
      {sdb::COLUMN_PRODUCT, pm::ObjectInfo::kProductFieldNumber},
      {sdb::COLUMN_ADDITIONAL_TYPE, pm::ObjectInfo::kAdditionalTypeFieldNumber},
      {sdb::COLUMN_WRITE_PROTECTED, pm::ObjectInfo::kWriteProtectedFieldNumber},
  };
  auto it = numbers.find(column);
  return it == numbers.end() ? nullptr : pm::ObjectInfo::descriptor()->FindFieldByNumber(it->second);
}

// A column an update may write: metadata, and not the row's identity.
bool IsWritableColumn(int column) {
  // Rows are found by UUID from set lists and from other rows' references, so an update for many
  // rows at once may not touch those two columns. RemapMultiSampleReferences is the way to change
  // references.
  return InfoFieldOf(column) != nullptr && column != sdb::COLUMN_UUID && column != sdb::COLUMN_REFERENCE_UUID;
}

// The texts a text column holds in a record (one or a list); false for a
// column that holds no text.
bool TextsOf(const pm::ObjectInfo& info, int column, std::vector<std::string>* texts) {
  const auto* field = InfoFieldOf(column);
  // Protobuf fields of type bytes are not TYPE_STRING, so they are refused just as numbers are. A
  // list with no entries gives no text and still answers true.
  if (!field || field->type() != google::protobuf::FieldDescriptor::TYPE_STRING) return false;
  const auto* reflection = info.GetReflection();
  if (field->is_repeated()) {
    for (int i = 0; i < reflection->FieldSize(info, field); ++i) {
      texts->push_back(reflection->GetRepeatedString(info, field, i));
    }
  } else {
    texts->push_back(reflection->GetString(info, field));
  }
  return true;
}

// The value of one column of a row, comparable across rows.
std::string ColumnValue(const SoundRow& row, int column) {
  google::protobuf::RepeatedField<int> one;
  one.Add(column);
  sdb::Record record;
  FillRecord(row, one, nullptr, &record);
  // The row id differs from row to row, and left in, it would make every value look different.
  record.clear_id();
  return record.SerializeAsString();
}

bool TagsWithinLimits(const google::protobuf::RepeatedPtrField<std::string>& tags) {
  // Limits what one request brings. The metadata a row ends up with is checked after the edit, in
  // EditRows.
  if (tags.size() > kMaxListEntries) return false;
  for (const auto& tag : tags) {
    if (tag.size() > kMaxLabelBytes) return false;
  }
  return true;
}

}  // namespace

// DATA_TYPE_UNKNOWN asks for the rows of every type. The ids come in ascending order, and
// RemapTable's choice between equal names rests on that.
std::vector<std::int64_t> SoundLibraryEngine::RowIdsOfType(SoundDatabase::Snapshot& snapshot, int data_type) const {
  std::vector<std::int64_t> ids;
  auto& rows = data_type == sdb::DATA_TYPE_UNKNOWN
                   ? snapshot.Connection().Cached("SELECT row_id FROM sound ORDER BY row_id")
                   : snapshot.Connection().Cached("SELECT row_id FROM sound WHERE data_type = ?1 ORDER BY row_id");
  if (data_type != sdb::DATA_TYPE_UNKNOWN) rows.BindInt(1, data_type);
  while (rows.Step()) ids.push_back(rows.Int(0));
  rows.Reset();
  return ids;
}

// Runs `edit` on a copy of each row in the ranges and commits the copies that came out different,
// all together or not at all. The rows are loaded with their payloads, since a replacement is
// stored as a whole row. `edit` may return false to leave a row out.
QueryResult SoundLibraryEngine::EditRows(const google::protobuf::RepeatedField<std::int64_t>& ranges,
                                         const std::function<bool(SoundRow& row)>& edit, Notifications* notes,
                                         bool protection_only) {
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  {
    auto snapshot = db_->Read();
    std::vector<RowPtr> rows;
    if (!RowsOfRanges(snapshot, ReadRanges<std::int64_t>(ranges), true, &rows)) return pm::RESULT_NO_OBJECT;
    for (const auto& row : rows) {
      // Comes before the edit, so one protected row refuses the request even if the edit would
      // have left it as it was.
      if (row->info.write_protected() && !protection_only) return pm::RESULT_WRONG_PARAMETER;
      auto copy = std::make_shared<SoundRow>(*row);
      if (!edit(*copy)) continue;
      if (!InfoWithinLimits(copy->info)) return pm::RESULT_WRONG_PARAMETER;
      // A row that ends as it began, such as one that already has the tag being added, is not
      // written. If that holds for every row, there is no commit and no notification.
      if (SameContent(*copy, *row)) continue;
      change.replacements.push_back(copy);
    }
  }
  if (change.Empty()) return pm::RESULT_OK;
  QueryResult result;
  *notes = CommitAndNotify(change, &result);
  return result;
}

Notifications SoundLibraryEngine::GetExampleRecord(const pm::GetExampleRecordRequest& request,
                                                   pm::GetExampleRecordResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  if (!ColumnsWithinLimits(request.column())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  std::vector<RowPtr> rows;
  if (!RowsOfRanges(snapshot, ReadRanges<std::int64_t>(request.id_range()), false, &rows) || rows.empty()) {
    return Failed(response, pm::RESULT_NO_OBJECT);
  }
  // The columns whose values every row shares, each once, ascending.
  std::set<int> asked(request.column().begin(), request.column().end());
  google::protobuf::RepeatedField<int> shared;
  for (int column : asked) {
    if (column == sdb::COLUMN_ID) continue;
    const std::string first = ColumnValue(*rows.front(), column);
    bool same = true;
    // Compares each row with the first and stops at the first difference. Two sounds with the same
    // genre but ratings of 3 and 4 give back the genre column alone.
    for (std::size_t i = 1; same && i < rows.size(); ++i) same = ColumnValue(*rows[i], column) == first;
    if (same) shared.Add(column);
  }
  if (!shared.empty()) FillRecord(snapshot, *rows.front(), shared, response->mutable_record());
  // Also makes sure that the answer has a record when no column is shared; it is then an empty
  // one.
  response->mutable_record()->clear_id();
  *response->mutable_column() = shared;
  return {};
}

Notifications SoundLibraryEngine::UpdateMetadata(const pm::UpdateMetadataRequest& request,
                                                 pm::UpdateMetadataResponse* response) {
  response->Clear();
  if (!ColumnsWithinLimits(request.column_to_update()) || !InfoWithinLimits(request.example_record().info())) {
    return Failed(response, pm::RESULT_WRONG_PARAMETER);
  }
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  for (int column : request.column_to_update()) {
    if (!IsWritableColumn(column)) return Failed(response, pm::RESULT_WRONG_PARAMETER);
    fields.push_back(InfoFieldOf(column));
  }
  std::sort(fields.begin(), fields.end());
  // A field listed twice would be swapped twice and end with its old value.
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  // A write-protected row takes one change: to its protection alone (the
  // flag is how protection is lifted, as before a delete).
  const bool protection_only =
      fields.size() == 1 && fields[0]->number() == pm::ObjectInfo::kWriteProtectedFieldNumber;
  Notifications notes;
  const QueryResult result = EditRows(
      request.id_range(),
      [&](SoundRow& row) {
        // A new copy for each row, because the swap leaves the row's old values in it. A listed
        // field that the example does not set is cleared in the row.
        pm::ObjectInfo values = request.example_record().info();
        row.info.GetReflection()->SwapFields(&values, &row.info, fields);
        return true;
      },
      &notes, protection_only);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

Notifications SoundLibraryEngine::AddTag(const pm::AddTagRequest& request, pm::AddTagResponse* response) {
  response->Clear();
  if (!TagsWithinLimits(request.tag())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  Notifications notes;
  const QueryResult result = EditRows(
      request.id_range(),
      [&](SoundRow& row) {
        for (const auto& tag : request.tag()) {
          const auto& tags = row.info.tag();
          // Looks at the tags as they are after the previous addition, so a tag repeated in the
          // request is added once.
          if (std::find(tags.begin(), tags.end(), tag) == tags.end()) row.info.add_tag(tag);
        }
        return true;
      },
      &notes);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

Notifications SoundLibraryEngine::RemoveTag(const pm::RemoveTagRequest& request, pm::RemoveTagResponse* response) {
  response->Clear();
  if (!TagsWithinLimits(request.tag())) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  const std::set<std::string> gone(request.tag().begin(), request.tag().end());
  Notifications notes;
  const QueryResult result = EditRows(
      request.id_range(),
      [&](SoundRow& row) {
        auto* tags = row.info.mutable_tag();
        // Takes out every occurrence of each named tag and keeps the rest in their order.
        tags->erase(std::remove_if(tags->begin(), tags->end(), [&](const std::string& t) { return gone.count(t) > 0; }),
                    tags->end());
        return true;
      },
      &notes);
  if (result != pm::RESULT_OK) return Failed(response, result);
  return notes;
}

Notifications SoundLibraryEngine::GetUniqueStringValues(const pm::GetUniqueStringValuesRequest& request,
                                                        pm::GetUniqueStringValuesResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::vector<std::string> probe;
  // An empty record is enough to learn whether the column holds text; the text gathered in `probe`
  // is not used.
  if (!TextsOf(pm::ObjectInfo(), request.column(), &probe) || request.column() == sdb::COLUMN_UUID) {
    return Failed(response, pm::RESULT_WRONG_PARAMETER);
  }
  std::set<std::string> values;
  for (std::int64_t id : RowIdsOfType(snapshot, request.data_type())) {
    auto row = snapshot.FindRowInfo(id);
    if (!row) continue;
    std::vector<std::string> texts;
    TextsOf(row->info, request.column(), &texts);
    for (auto& text : texts) {
      if (!text.empty()) values.insert(std::move(text));
    }
  }
  for (const auto& value : values) response->add_value(value);
  return {};
}

Notifications SoundLibraryEngine::GetInstruments(const pm::GetInstrumentsRequest& request,
                                                 pm::GetInstrumentsResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::set<std::pair<std::string, std::string>> pairs;
  const auto ids = RowIdsOfType(snapshot, request.data_type());
  for (std::int64_t id : ids) {
    auto row = snapshot.FindRowInfo(id);
    if (!row) continue;
    const auto& main = row->info.instrument_main_category();
    const auto& sub = row->info.instrument_sub_category();
    // Main and sub categories are lists side by side. Mains A and B with the single sub x give the
    // pairs A with x and B with an empty text. The set then keeps each pair once, in sorted order.
    for (int i = 0; i < main.size(); ++i) pairs.emplace(main.Get(i), i < sub.size() ? sub.Get(i) : std::string());
  }
  for (const auto& [main, sub] : pairs) {
    response->add_main_category(main);
    response->add_sub_category(sub);
  }
  // Counts all rows of the type, so sounds without a category and sounds sharing one are included.
  response->set_num_presets(static_cast<std::int32_t>(ids.size()));
  return {};
}

Notifications SoundLibraryEngine::GetTotalWaveMotionDataSize(const pm::GetTotalWaveMotionDataSizeRequest&,
                                                             pm::GetTotalWaveMotionDataSizeResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  std::uint64_t total = 0;
  for (std::int64_t id : RowIdsOfType(snapshot, sdb::DATA_TYPE_WAVE_SEQUENCER)) {
    if (auto row = snapshot.FindRow(id)) total += row->StoredSize();
  }
  response->set_size_bytes(total);
  return {};
}

// --- Multisamples ------------------------------------------------------------

namespace {

// What the remap functions need to know of a stored multisample. `bank` is the collection name of
// its row.
struct MultiSample {
  std::string uuid;
  std::string name;
  std::string bank;
};

template <typename Request>
bool SourcesUsable(const Request& request) {
  if (request.source_uuid_name_size() > 4096 || request.target_bank_name_size() > kMaxConditionEntries) return false;
  for (const auto& source : request.source_uuid_name()) {
    if (!IsUsableUuid(source.uuid()) || source.name().size() > kMaxNameBytes) return false;
  }
  return true;
}

}  // namespace

namespace {

std::vector<MultiSample> MultiSamplesOf(SoundDatabase::Snapshot& snapshot, const std::vector<std::int64_t>& ids,
                                        const std::set<std::string>& banks) {
  std::vector<MultiSample> found;
  for (std::int64_t id : ids) {
    auto row = snapshot.FindRowInfo(id);
    if (row && banks.count(row->info.collection_name())) {
      found.push_back({row->Uuid(), row->info.name(), row->info.collection_name()});
    }
  }
  return found;
}

// Source UUID -> target UUID, with a line of the log per source.
template <typename Request>
std::map<std::string, std::string> RemapTable(const Request& request, const std::vector<MultiSample>& targets,
                                              std::string* log) {
  std::map<std::string, std::string> table;
  for (const auto& source : request.source_uuid_name()) {
    // The first match is taken. Targets come in order of row id, so when two banks have a
    // multisample of this name, the one with the lower row id wins, whatever the order of the
    // banks in the request. The source itself is not taken as its own target.
    auto match = std::find_if(targets.begin(), targets.end(), [&](const MultiSample& t) {
      return t.name == source.name() && t.uuid != source.uuid();
    });
    if (match == targets.end()) {
      *log += source.name() + ": no multisample of that name in the target banks\n";
      continue;
    }
    table[source.uuid()] = match->uuid;
    *log += source.name() + ": " + match->bank + "\n";
  }
  return table;
}

}  // namespace

Notifications SoundLibraryEngine::GetCollectionMultiSampleList(const pm::GetCollectionMultiSampleListRequest& request,
                                                               pm::GetCollectionMultiSampleListResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  if (request.from_bank_name_size() > kMaxConditionEntries) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  const std::set<std::string> banks(request.from_bank_name().begin(), request.from_bank_name().end());
  for (const auto& ms : MultiSamplesOf(snapshot, RowIdsOfType(snapshot, sdb::DATA_TYPE_MULTISAMPLE), banks)) {
    auto* entry = response->add_uuid_name();
    entry->set_uuid(ms.uuid);
    entry->set_name(ms.name);
  }
  return {};
}

// Works out the same table that RemapMultiSampleReferences applies, but changes nothing, so a
// client can look at the outcome first.
Notifications SoundLibraryEngine::GetMultiSampleRemapTable(const pm::GetMultiSampleRemapTableRequest& request,
                                                           pm::GetMultiSampleRemapTableResponse* response) {
  auto snapshot = db_->Read();
  response->Clear();
  if (!SourcesUsable(request)) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  const std::set<std::string> banks(request.target_bank_name().begin(), request.target_bank_name().end());
  const auto targets = MultiSamplesOf(snapshot, RowIdsOfType(snapshot, sdb::DATA_TYPE_MULTISAMPLE), banks);
  std::string log;
  for (const auto& [from, to] : RemapTable(request, targets, &log)) {
    auto* entry = response->add_remap_uuid();
    entry->set_from_uuid(from);
    entry->set_to_uuid(to);
  }
  response->set_result_log(log);
  return {};
}

Notifications SoundLibraryEngine::RemapMultiSampleReferences(const pm::RemapMultiSampleReferencesRequest& request,
                                                             pm::RemapMultiSampleReferencesResponse* response) {
  response->Clear();
  if (!SourcesUsable(request)) return Failed(response, pm::RESULT_WRONG_PARAMETER);
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  std::string log;
  int changed = 0;
  {
    auto snapshot = db_->Read();
    const std::set<std::string> banks(request.target_bank_name().begin(), request.target_bank_name().end());
    const auto targets = MultiSamplesOf(snapshot, RowIdsOfType(snapshot, sdb::DATA_TYPE_MULTISAMPLE), banks);
    const auto table = RemapTable(request, targets, &log);
    if (!table.empty()) {
      for (std::int64_t id : RowIdsOfType(snapshot, sdb::DATA_TYPE_UNKNOWN)) {
        auto row = snapshot.FindRow(id);
        if (!row) continue;
        std::shared_ptr<SoundRow> copy;
        for (int i = 0; i < row->info.reference_uuid_size(); ++i) {
          // Looked up in the stored row and not in the copy, so each reference is mapped once:
          // with A to B and B to C in the table, an A becomes B and not C.
          auto it = table.find(row->info.reference_uuid(i));
          if (it == table.end()) continue;
          // The log gets one line for a protected row, at its first reference that would have
          // changed. The request goes on with the other rows instead of failing.
          if (row->info.write_protected()) {
            log += row->info.name() + ": write-protected, left as it was\n";
            break;
          }
          if (!copy) copy = std::make_shared<SoundRow>(*row);
          copy->info.set_reference_uuid(i, it->second);
          ++changed;
        }
        if (copy) change.replacements.push_back(copy);
      }
    }
  }
  response->set_result_log(log);
  response->set_num_multi_sample_references_changed(changed);
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) {
    response->set_result(result);
    // The count was set before the commit and has to go back to zero, as nothing was stored. The
    // log stays in the answer.
    response->set_num_multi_sample_references_changed(0);
    return {};
  }
  return notes;
}

// --- Programs in performances, conversions ---------------------------------

Notifications SoundLibraryEngine::UpdateProgramInPerformance(const pm::UpdateProgramInPerformanceRequest& request,
                                                             pm::UpdateProgramInPerformanceResponse* response) {
  response->Clear();
  std::lock_guard<std::mutex> edits(edit_mutex_);
  SoundDatabase::Change change;
  std::vector<std::pair<pm::UpdateProgramInPerformanceResponse::Record*, std::shared_ptr<SoundRow>>> backups;
  {
    auto snapshot = db_->Read();
    std::vector<RowPtr> rows;
    if (!RowsOfRanges(snapshot, ReadRanges<std::int64_t>(request.id_range()), true, &rows)) {
      return Failed(response, pm::RESULT_NO_OBJECT);
    }
    std::map<std::string, int> planned;
    // A pass of its own over all rows, so that a row of another type ends the request before any
    // backup is planned.
    for (const auto& row : rows) {
      if (row->data_type != sdb::DATA_TYPE_PERFORMANCE) return Failed(response, pm::RESULT_WRONG_PARAMETER);
    }
    for (const auto& row : rows) {
      auto* record = response->add_record();
      record->set_performance_row_id(row->row_id);
      for (const auto& uuid : row->info.reference_uuid()) {
        const std::int64_t id = snapshot.RowIdOfUuid(uuid);
        auto program = id ? snapshot.FindRowInfo(id) : nullptr;
        // References to UUIDs that are not stored and to sounds other than programs are passed
        // over, so a record can name fewer programs than the performance has references.
        if (!program || program->data_type != sdb::DATA_TYPE_PROGRAM) continue;
        record->add_old_program_name(program->info.name());
        record->add_new_program_name(program->info.name());
      }
      if (!request.make_backup()) continue;
      auto backup = std::make_shared<SoundRow>(*row);
      const std::string uuid = NewUuid(snapshot, planned);
      planned[uuid] = 0;
      // The copy took over the performance's row id; zero marks it as a row still to be inserted.
      backup->row_id = 0;
      backup->info.set_uuid(uuid);
      // The 7 is the length of " Backup": the name is shortened to leave room for it within
      // kMaxNameBytes.
      backup->info.set_name(TruncateUtf8(row->info.name(), kMaxNameBytes - 7) + " Backup");
      backup->info.set_write_protected(false);
      change.inserts.push_back(backup);
      // The pointer stays good while more records are added, because protobuf does not move the
      // messages of a repeated field when it grows. It is used after the commit to fill in the
      // backup's row id.
      backups.emplace_back(record, backup);
    }
  }
  if (change.Empty()) return {};
  QueryResult result;
  Notifications notes = CommitAndNotify(change, &result);
  if (result != pm::RESULT_OK) return Failed(response, result);
  for (auto& [record, backup] : backups) record->set_backup_row_id(backup->row_id);
  return notes;
}

Notifications SoundLibraryEngine::PerformSoundConversionTasks(const pm::PerformSoundConversionTasksRequest&,
                                                              pm::PerformSoundConversionTasksResponse* response) {
  response->Clear();
  return {};
}

}  // namespace emulator
