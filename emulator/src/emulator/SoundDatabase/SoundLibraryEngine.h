#pragma once
// The instrument's sound-library service as a pure engine: every rpc of
// SoundLibraryService that the instrument serves is one operation that reads
// its request, fills its response and returns the notifications the
// operation caused, in causal
// order (library-wide ones under object id 1, view updates under their view
// ids). Nothing is published here: the service layer publishes the returned
// notifications, then replies.
//
// Thread-safe: operations run one at a time. A failed operation changes
// nothing, returns no notification and never answers RESULT_OK.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "API/Message/SoundLibraryMessages.pb.h"
#include "emulator/Base/Notification.h"
#include "emulator/SoundDatabase/SoundDatabase.h"

namespace emulator {

class SoundLibraryEngine {
 public:
  // Finds the set list that an instrument object (the sound-list object of a
  // view) stands for: true and its 16-byte UUID, or false.
  using SoundListResolver = std::function<bool(std::int64_t objectId, std::string* setListUuid)>;

  struct Options {
    // View ids are published as notification object ids, so they must not
    // meet the ids of the instrument's objects: they count up from here.
    std::int64_t firstViewId = 1000000000001;
    // Views a client can hold open at once, all clients together.
    std::size_t maxViews = 1024;
    SoundListResolver soundListResolver;
  };

  explicit SoundLibraryEngine(std::unique_ptr<SoundDatabase> database);
  SoundLibraryEngine(std::unique_ptr<SoundDatabase> database, Options options);
  ~SoundLibraryEngine();
  SoundLibraryEngine(const SoundLibraryEngine&) = delete;
  SoundLibraryEngine& operator=(const SoundLibraryEngine&) = delete;

#define EMULATOR_SOUND_LIBRARY_RPC(Name) \
  Notifications Name(const UldaProtocolMessage::Name##Request& request, UldaProtocolMessage::Name##Response* response)

  // Database views (method indices 0 to 9) and UUID lookup (11).
  EMULATOR_SOUND_LIBRARY_RPC(CreateView);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteView);
  EMULATOR_SOUND_LIBRARY_RPC(SetReadColumns);
  EMULATOR_SOUND_LIBRARY_RPC(SetSortCondition);
  EMULATOR_SOUND_LIBRARY_RPC(SetSearchCondition);
  EMULATOR_SOUND_LIBRARY_RPC(CountResults);
  EMULATOR_SOUND_LIBRARY_RPC(ReadRecords);
  EMULATOR_SOUND_LIBRARY_RPC(GetIndexOfRowID);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIDOfIndex);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIDVectorOfIndex);
  EMULATOR_SOUND_LIBRARY_RPC(GetRowIdsForUuids);

  // Import and export by buffer, metadata.
  EMULATOR_SOUND_LIBRARY_RPC(ImportFromBuffer);
  EMULATOR_SOUND_LIBRARY_RPC(UpdateObjectInfo);
  EMULATOR_SOUND_LIBRARY_RPC(ExportToBuffer);

  // Records, delete, duplicate, ids by type.
  EMULATOR_SOUND_LIBRARY_RPC(ReadRecord);
  EMULATOR_SOUND_LIBRARY_RPC(ReadMultipleRecords);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteSound);
  EMULATOR_SOUND_LIBRARY_RPC(DeleteAllSoundsForType);
  EMULATOR_SOUND_LIBRARY_RPC(DuplicateSound);
  EMULATOR_SOUND_LIBRARY_RPC(GetIdsMatchingDataTypes);

  // Collections.
  EMULATOR_SOUND_LIBRARY_RPC(GetCollectionUuid);
  EMULATOR_SOUND_LIBRARY_RPC(GetCollectionNames);
  EMULATOR_SOUND_LIBRARY_RPC(GetAllCollectionInfo);
  EMULATOR_SOUND_LIBRARY_RPC(SetCollectionPreload);

#undef EMULATOR_SOUND_LIBRARY_RPC

  // Views whose set list may have changed outside the database (the
  // resolver's answer for an object id): re-evaluates every bound view and
  // returns the view updates that follow.
  Notifications SoundListObjectsChanged();

 private:
  struct View;

  // Under lock_.
  std::vector<std::int64_t> Evaluate(const View& view) const;
  void Refresh(View& view);
  Notifications RefreshViews(const std::vector<std::int64_t>& changedRows);
  Notifications RefreshView(View& view);
  Notifications CommitAndNotify(SoundDatabase::Change& change, UldaProtocolMessage::QueryResult* result);
  View* FindView(std::int64_t viewId);
  template <typename Request, typename Response, typename Operation>
  Notifications OnView(const Request& request, Response* response, Operation operation);
  void FillRecord(const SoundRow& row, const google::protobuf::RepeatedField<int>& columns,
                  UldaProtocolMessage::SoundDatabase::Record* record) const;
  std::string NewUuid(const std::map<std::string, int>& taken) const;

  mutable std::mutex lock_;
  std::unique_ptr<SoundDatabase> db_;
  Options options_;
  std::map<std::int64_t, std::unique_ptr<View>> views_;
  std::int64_t nextViewId_;
};

}  // namespace emulator
