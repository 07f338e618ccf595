/*
 * Assembles the instrument from its sound library, object tree, files and worker threads, and
 * keeps them in step with each other. The constructor builds the objects, restores stored state
 * into them and then looks up the ids that later code compares against. Panel methods wrap their
 * change in Apply and hand back its result. FollowUp takes the notifications of a change and adds
 * what follows from it: selections restored by UUID, selector texts, mixer feedback and the live
 * set list. The active set list's UUID has its own mutex; the library reads it through a callback.
 */
#include "emulator/Instrument/Instrument.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Database/SoundList.pb.h"
#include "emulator/SoundDatabase/ItemFormat.h"

namespace emulator {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;

namespace {

// Gives an open database or throws, so the constructor never goes on without one. Whether the file
// exists decides the message: an unreadable library is the user's data and is left alone, while a
// missing one could not be made.
std::unique_ptr<SoundDatabase> OpenDatabase(const InstrumentSetup& setup) {
  SoundDatabase::Options options;
  options.data_folder = (setup.data_folder / Instrument::kDatabaseFolder).string();
  options.factory_content = true;
  options.generated_rows = setup.generated_rows;
  std::string error;
  auto database = SoundDatabase::Open(options, &error);
  if (database) return database;
  const auto file = setup.data_folder / Instrument::kDatabaseFolder / SoundDatabase::kFileName;
  std::error_code ignored;
  if (std::filesystem::exists(file, ignored)) {
    throw std::runtime_error("The sound database cannot be read: " + error +
                             ". The file and the log beside it (-wal) are left as they are; move them away to start "
                             "with a new sound database.");
  }
  throw std::runtime_error("The sound database cannot be created (" + error + ").");
}

// Builders: a few, so that several long builds run at once and still leave
// cores to the transport and the ordered requests.
std::size_t BuilderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown; the lower bound then still gives
  // 2. Six cores give 3, and sixteen are held at 4.
  return std::max<std::size_t>(2, std::min<std::size_t>(4, cores / 2));
}

}  // namespace

// The callbacks handed to the sound library capture this and reach builders_, data_ and
// set_list_object_, so they must not be called before those are set up.
Instrument::Instrument(const InstrumentSetup& setup, Publisher* publisher)
    : publisher_(publisher),
      sound_(std::make_unique<SoundLibraryEngine>(OpenDatabase(setup), SoundLibraryOptions())),
      tree_(descriptors_),
      data_(setup.data_folder),
      files_(data_, tree_),
      objects_(tree_, descriptors_, undo_, &data_),
      builders_(BuilderThreads(), true) {
  InstrumentOptions options;
  options.firmware_version = setup.firmware_version;
  options.row_name = [this](std::int64_t row_id) { return RowName(row_id); };
  options.row_type = [this](std::int64_t row_id) { return sound_->DataTypeOf(row_id); };
  options.load_set_list = [this](std::int64_t row_id) { return LoadSetList(row_id); };
  BuildInstrumentObjects(tree_, descriptors_, undo_, options);
  // The stored settings are restored into objects that BuildInstrumentObjects has just made, so
  // this can't come earlier. SelectFirstPerformance comes last because it needs
  // performance_select_ and must see whether a selection is already there.
  files_.LoadState();
  set_list_object_ = tree_.FindByPath(kSetListPath);
  set_list_select_ = tree_.FindByPath(kSetListSelectPath);
  performance_select_ = tree_.FindByPath(kCurrentPerformanceSelectPath);
  tracks_ = tree_.FindByPath(kTracksPath);
  SelectFirstPerformance();
}

void Instrument::SelectFirstPerformance() {
  // An instrument always plays a performance: it starts with the library's
  // first (the factory's init performance), as long as there is one.
  const auto current = tree_.GetValue(performance_select_);
  // A selection other than 0 is kept; 0 stands for no performance.
  if (!current || current->int_64_value() != 0) return;
  pm::GetIdsMatchingDataTypesRequest request;
  request.add_data_type(sdb::DATA_TYPE_PERFORMANCE);
  pm::GetIdsMatchingDataTypesResponse response;
  sound_->GetIdsMatchingDataTypes(request, &response);
  // The answer lists row ids as pairs of range bounds, so fewer than two numbers mean no
  // performance at all. The first number is the lowest bound of the first range and thus an
  // existing row.
  if (response.result() != pm::RESULT_OK || response.row_id_sparse_set_size() < 2) return;
  Value first;
  first.set_int_64_value(response.row_id_sparse_set(0));
  Notifications none;  // nobody is connected yet
  tree_.RestoreValue(performance_select_, first, &none);
  // Set by hand because the notifications of this change are thrown away, so FollowUp never sees
  // it.
  current_performance_uuid_ = UuidOfRow(first.int_64_value(), sdb::DATA_TYPE_PERFORMANCE);
}

// Gives an empty string for row 0, for a row that can't be read and for a row of another type.
// Callers take empty as "nothing to remember".
std::string Instrument::UuidOfRow(std::int64_t row_id, int data_type) {
  if (row_id == 0) return std::string();
  pm::ReadRecordRequest request;
  request.set_row_id(row_id);
  pm::ReadRecordResponse response;
  sound_->ReadRecord(request, &response);
  if (response.result() != pm::RESULT_OK || response.record().data_type() != data_type) return std::string();
  return response.record().info().uuid();
}

// Selects a set list or performance again when its row had gone and a row with the same UUID has
// been added. The UUID is the link because the returning row may have another id. Without an added
// row among the notifications it does nothing.
void Instrument::FollowRestoredRows(Notifications& notes) {
  const bool added = std::any_of(notes.begin(), notes.end(), [](const Notification& n) {
    return n.has_sound_library_sound_added();
  });
  if (!added) return;
  std::string set_list_uuid;
  {
    // The UUID is copied and the lock released before the library is asked. ResolveSoundList takes
    // the same mutex, which is not recursive, so it must not be held across calls that could lead
    // there.
    std::lock_guard<std::mutex> lock(active_mutex_);
    set_list_uuid = active_set_list_uuid_;
  }
  auto reselect = [&](ObjectId select, const std::string& uuid, int data_type) {
    if (uuid.empty()) return;
    const std::optional<Value> now = tree_.GetValue(select);
    const std::int64_t row = now ? now->int_64_value() : 0;
    // The type is compared as well as the id, so a row that now holds something else doesn't count
    // as the old selection.
    if (row != 0 && sound_->DataTypeOf(row) == data_type) return;  // still there
    pm::ReadRecordRequest request;
    request.set_uuid(uuid);
    pm::ReadRecordResponse response;
    sound_->ReadRecord(request, &response);
    if (response.result() != pm::RESULT_OK || response.record().data_type() != data_type) return;
    Value restored;
    restored.set_int_64_value(response.record().id());
    // An internal change: the selection's reactions and notifications
    // follow as for any other.
    tree_.RestoreValue(select, restored, &notes);
  };
  // The changes are appended to notes, so the loop in FollowUp that runs afterwards treats them
  // like the ones that were there before.
  reselect(set_list_select_, set_list_uuid, sdb::DATA_TYPE_SOUND_LIST);
  reselect(performance_select_, current_performance_uuid_, sdb::DATA_TYPE_PERFORMANCE);
}

// The threads stop before the members are destroyed, since posted work uses them.
Instrument::~Instrument() { StopWork(); }

void Instrument::StopWork() {
  builders_.Stop();  // may still hand notifications to the ordered thread
  ordered_.Stop();
}

SoundLibraryEngine::Options Instrument::SoundLibraryOptions() {
  SoundLibraryEngine::Options options;
  // The library's scheduled work goes to the builder threads, so it doesn't hold up the thread
  // that asked for it.
  options.schedule = [this](std::function<void()> work) { builders_.Post(std::move(work)); };
  options.sound_list_resolver = [this](std::int64_t object_id, std::string* uuid) {
    return ResolveSoundList(object_id, uuid);
  };
  // Imports and exports by path stay inside the instrument's files.
  options.path_resolver = [this](const std::string& peer_path, bool create_parents) {
    return data_.ResolvePeerPath(peer_path, create_parents);
  };
  return options;
}

std::optional<std::string> Instrument::RowName(std::int64_t row_id) {
  pm::ReadRecordRequest request;
  request.set_row_id(row_id);
  pm::ReadRecordResponse response;
  sound_->ReadRecord(request, &response);
  if (response.result() != pm::RESULT_OK) return std::nullopt;
  return response.record().info().name();
}

// Reads a set list in two steps: the record gives type and name, the exported buffer gives the
// slots. It returns none if either step fails, so callers never see a list with a name but unread
// slots.
std::optional<ActiveSetList> Instrument::LoadSetList(std::int64_t row_id) {
  pm::ReadRecordRequest read;
  read.set_row_id(row_id);
  pm::ReadRecordResponse record;
  sound_->ReadRecord(read, &record);
  if (record.result() != pm::RESULT_OK || record.record().data_type() != sdb::DATA_TYPE_SOUND_LIST) {
    return std::nullopt;
  }
  pm::ExportToBufferRequest exported;
  exported.add_row_id(row_id);
  pm::ExportToBufferResponse buffer;
  sound_->ExportToBuffer(exported, &buffer);
  ParsedItem item;
  pm::SoundList list;
  // One row was asked for, so exactly one buffer must come back. The conditions run in order: the
  // buffer is touched only after its count is known, and the payload only after the item was
  // parsed.
  if (buffer.result() != pm::RESULT_OK || buffer.buffer_size() != 1 ||
      ParseObjectBuffer(buffer.buffer(0), &item) != pm::RESULT_OK || !list.ParseFromString(item.payload)) {
    return std::nullopt;
  }
  ActiveSetList active;
  active.name = record.record().info().name();
  // One entry is added per slot, found or not, so positions keep their meaning: a list of three
  // whose second performance is gone gives, say, 12, 0, 31.
  for (const auto& slot : list.item()) {
    pm::ReadRecordRequest by_uuid;
    by_uuid.set_uuid(slot.uuid());
    pm::ReadRecordResponse performance;
    sound_->ReadRecord(by_uuid, &performance);
    // A slot whose performance is gone stays empty.
    active.items.push_back(performance.result() == pm::RESULT_OK ? performance.record().id() : 0);
  }
  return active;
}

bool Instrument::ResolveSoundList(std::int64_t object_id, std::string* set_list_uuid) const {
  // Id 0 is refused first because set_list_object_ may itself be 0 when the path was not found,
  // and the two would then match.
  if (object_id == 0 || object_id != set_list_object_) return false;
  std::lock_guard<std::mutex> lock(active_mutex_);
  // With no set list active the object still exists; its views are empty.
  *set_list_uuid = active_set_list_uuid_;
  return true;
}

// Lists the objects a mixer view has to refresh, track by track. A missing track list or child
// list counts as empty, so the result may name no objects.
Notification Instrument::MixerFeedback() const {
  Notification feedback;
  feedback.set_object_id(kSoundLibraryObjectId);
  auto* ids = feedback.mutable_performance_mixer_feedback();
  for (const ObjectId track : tree_.Children(tracks_).value_or(std::vector<ObjectId>())) {
    // Looping over the names outside gives Volume before Mute for a track, whatever order its
    // children have.
    for (const char* shown : {"Volume", "Mute"}) {
      for (const ObjectId child : tree_.Children(track).value_or(std::vector<ObjectId>())) {
        if (tree_.Name(child) == std::string(shown)) ids->add_feedback_object_id(child);
      }
    }
  }
  return feedback;
}

void Instrument::FollowUp(Notifications& notes) {
  // This comes first because it may add selection changes, which the loop below must see.
  FollowRestoredRows(notes);
  const Notification* selection = nullptr;
  bool mixer_changed = false;
  // Rows renamed or removed, as the library's range lists name them.
  std::vector<std::pair<std::int64_t, std::int64_t>> rows;
  auto note_rows = [&rows](const google::protobuf::RepeatedField<std::int64_t>& ranges) {
    // Ranges are flat pairs of first and end, the end not included: 3, 5, 9, 10 names rows 3, 4
    // and 9. A last number without a partner is skipped.
    for (int i = 0; i + 1 < ranges.size(); i += 2) rows.emplace_back(ranges.Get(i), ranges.Get(i + 1));
  };
  for (const auto& n : notes) {
    if (n.object_id() == set_list_select_ && n.has_object_value_changed()) selection = &n;
    if (n.object_id() == performance_select_ && n.has_object_value_changed()) {
      mixer_changed = true;
      const std::int64_t row = n.object_value_changed().value().int_64_value();
      // A performance that is gone keeps its UUID: it may come back.
      const std::string uuid = UuidOfRow(row, sdb::DATA_TYPE_PERFORMANCE);
      // Selecting row 0 is a real "no performance" and clears the memory; a row that merely can't
      // be read does not.
      if (!uuid.empty() || row == 0) current_performance_uuid_ = uuid;
    }
    // Tracks added, removed, moved or changed alter which Volume and Mute objects exist, so the
    // feedback list has to be sent anew.
    if (n.object_id() == tracks_ && (n.has_object_child_added() || n.has_object_child_deleted() ||
                                     n.has_object_child_rearranged() || n.has_object_child_changed())) {
      mixer_changed = true;
    }
    if (n.has_sound_library_sound_changed()) note_rows(n.sound_library_sound_changed().id_range());
    if (n.has_sound_library_sound_removed()) note_rows(n.sound_library_sound_removed().id_range());
  }
  if (!rows.empty()) {
    // A selector that shows one of these rows shows another text now.
    const auto affected = [&rows](std::int64_t row) {
      return std::any_of(rows.begin(), rows.end(), [row](const auto& r) { return row >= r.first && row < r.second; });
    };
    for (const DescriptorId id : tree_.SelectorsShowingRows(affected)) notes.push_back(MakeDescriptorChanged(id));
  }
  // A flag is used so that several such changes in one operation give a single feedback message,
  // built from the final state.
  if (mixer_changed) notes.push_back(MixerFeedback());
  // When the set list selection itself changed, this step is left out. It is for edits to a row
  // that stays selected.
  if (!selection && !rows.empty() && live_set_list_follows_edits_) {
    // The active set list was replaced (an import) or renamed: the live
    // objects follow before anyone hears the answer.
    const std::optional<Value> active = tree_.GetValue(set_list_select_);
    const std::int64_t row = active ? active->int_64_value() : 0;
    if (row != 0 && std::any_of(rows.begin(), rows.end(), [row](const auto& r) { return row >= r.first && row < r.second; })) {
      ReloadActiveSetList(notes);
    }
  }
  if (!selection) return;
  std::string uuid;
  // The UUID stays empty for row 0 and for a row that is no readable set list, and storing it
  // empty makes the set list's views empty.
  if (const std::int64_t row = selection->object_value_changed().value().int_64_value(); row != 0) {
    pm::ReadRecordRequest request;
    request.set_row_id(row);
    pm::ReadRecordResponse response;
    sound_->ReadRecord(request, &response);
    if (response.result() == pm::RESULT_OK && response.record().data_type() == sdb::DATA_TYPE_SOUND_LIST) {
      uuid = response.record().info().uuid();
    }
  }
  {
    // The new UUID must be stored before SoundListObjectsChanged runs, and the lock must be free
    // by then, because ResolveSoundList reads the UUID under the same mutex.
    std::lock_guard<std::mutex> lock(active_mutex_);
    active_set_list_uuid_ = uuid;
  }
  Append(notes, sound_->SoundListObjectsChanged());
}

// Sends a panel change through the same SetValue handling as a request, marked as a user action.
// It doesn't call Apply itself, so that several changes can share one Apply.
Notifications Instrument::SetValueAsUser(const std::string& path, const Value& value, pm::QueryResult* result) {
  pm::SetValueRequest request;
  request.mutable_object_path()->set_path(path);
  *request.mutable_value() = value;
  request.set_change_type(pm::OBJECT_CHANGED_BY_USER_ACTION);
  pm::SetValueResponse response;
  Notifications notes = objects_.SetValue(request, &response);
  *result = response.result();
  return notes;
}

pm::QueryResult Instrument::SetValueOnPanel(const std::string& path, const Value& value) {
  pm::QueryResult result = pm::RESULT_OK;
  // The lambda writes to the local result, so Apply must have run it to the end before returning.
  Apply([&] { return SetValueAsUser(path, value, &result); });
  return result;
}

pm::QueryResult Instrument::SelectPerformanceOnPanel(std::int64_t row_id) {
  pm::QueryResult result = pm::RESULT_OK;
  Apply([&] {
    Value no_slot;
    // Slot -1 means that no set list slot is being played. It is set first, and if that fails the
    // performance is not changed.
    no_slot.set_int_value(-1);
    Notifications notes = SetValueAsUser(kSetListSlotPath, no_slot, &result);
    if (result != pm::RESULT_OK) return notes;
    Value row;
    row.set_int_64_value(row_id);
    // The second result replaces the first, which was OK. The notifications of the slot change are
    // still returned when this step fails, since that change has happened.
    Append(notes, SetValueAsUser(kCurrentPerformanceSelectPath, row, &result));
    return notes;
  });
  return result;
}

pm::QueryResult Instrument::InitTrackOnPanel(std::int32_t track) {
  pm::QueryResult result = pm::RESULT_OK;
  Apply([&] {
    Notifications notes;
    ObjectId fresh = 0;
    // Works on the tree directly, with the track's index among the children of tracks_. The tree's
    // own result is the answer to the panel.
    result = tree_.ReplaceChild(tracks_, track, &fresh, &notes);
    return notes;
  });
  return result;
}

// Brings the live set list objects in line with the stored row after an edit, touching just the
// values that differ. With no row selected or an unreadable list the live objects stay as they
// are.
void Instrument::ReloadActiveSetList(Notifications& notes) {
  const std::optional<Value> active = tree_.GetValue(set_list_select_);
  const std::int64_t row = active ? active->int_64_value() : 0;
  const std::optional<ActiveSetList> list = row != 0 ? LoadSetList(row) : std::nullopt;
  if (!list) return;
  auto set_if_changed = [&](ObjectId id, const Value& value) {
    const std::optional<Value> now = tree_.GetValue(id);
    // Comparing the serialized values covers whichever field is set, and an equal value causes no
    // notification.
    if (now && now->SerializeAsString() == value.SerializeAsString()) return;
    tree_.SetValue(id, value, &notes);
  };
  Value name;
  name.set_string_value(list->name);
  if (const ObjectId id = tree_.FindByPath(std::string(kSetListPath) + "|Name")) set_if_changed(id, name);
  const ObjectId slot_object = tree_.FindByPath(kSetListSlotPath);
  // Bounded by the stored list and by the number of live slots, so stored items beyond
  // kSetListSlots are passed over.
  for (std::size_t i = 0; i < list->items.size() && i < static_cast<std::size_t>(kSetListSlots); ++i) {
    Value item;
    item.set_int_64_value(list->items[i]);
    const ObjectId id = tree_.FindByPath(std::string(kSetListPath) + "|Items|" + std::to_string(i));
    if (id == 0) continue;
    const std::optional<Value> now = tree_.GetValue(id);
    if (now && now->int_64_value() == list->items[i]) continue;
    // The slot being played gets another performance: it is played no more.
    const std::optional<Value> playing = tree_.GetValue(slot_object);
    // The slot is released before its item changes. If slot 2 plays row 14 and the list now holds
    // row 20 there, the playing slot becomes -1 first and item 2 becomes 20 afterwards.
    if (playing && playing->int_value() == static_cast<std::int32_t>(i)) {
      Value none;
      none.set_int_value(-1);
      tree_.SetValue(slot_object, none, &notes);
    }
    set_if_changed(id, item);
  }
}

pm::QueryResult Instrument::RenameOnPanel(std::int64_t row_id, const std::string& name) {
  pm::QueryResult result = pm::RESULT_OK;
  Apply([&] {
    pm::ReadRecordRequest read;
    read.set_row_id(row_id);
    pm::ReadRecordResponse record;
    sound_->ReadRecord(read, &record);
    if (record.result() != pm::RESULT_OK) {
      result = record.result();
      // Written out in full because both returns of the lambda must have the same deduced type.
      return Notifications();
    }
    pm::UpdateObjectInfoRequest request;
    pm::ObjectInfo* info = request.add_object_info();
    *info = record.record().info();
    // The info was copied whole from the record and only the name is replaced, so the update
    // carries the other fields with their present values.
    info->set_name(name);
    pm::UpdateObjectInfoResponse response;
    Notifications notes = sound_->UpdateObjectInfo(request, &response);
    result = response.result();
    return notes;
  });
  return result;
}

// Leaves the choice to the selector object: the row id goes in as a plain user value, and whatever
// result that gives is returned.
pm::QueryResult Instrument::SelectSetListOnPanel(std::int64_t row_id) {
  Value row;
  row.set_int_64_value(row_id);
  return SetValueOnPanel(kSetListSelectPath, row);
}

}  // namespace emulator
