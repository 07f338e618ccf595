#pragma once
// A database view on the instrument, reached through the client: made with
// CreateView when constructed, deleted with DeleteView (500 ms, failures
// ignored) when destroyed. Every operation is one synchronous request with
// the client's short deadline; a reply counts only with RESULT_OK.
//
// The view listens under its own view id for the instrument's
// view-updated notification: it resets its cache, then tells its listeners.
// It belongs to the session it was made in: its library is that session's.
//
// Destruction: the view first deletes its cache (which stops the "DB
// cache" thread, where a view made later is made), then unregisters (a
// notification being delivered on the "Client" thread ends first), then
// deletes the view on the instrument.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Oskavel/Client/ServerMessageListener.h"
#include "Oskavel/Object/ObjectRef.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewBase.h"

namespace Oskavel {

class Client;
class RemoteSoundLibrary;

class RemoteSoundDatabaseView : public SoundDatabaseViewBase, public ServerMessageListener {
 public:
  static constexpr std::int32_t kDeleteViewDeadlineMs = 500;

  // A view over the whole database (no set list) or over one set list's
  // slots, with no read columns and default conditions.
  RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object);
  RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object, ReadColumns read_columns,
                          const SortCondition& sort, const SearchCondition& search);
  // As above, made on the instrument later, by Create: a user interface
  // makes the view on a thread that may wait for the instrument.
  enum DeferCreation { kCreateLater };
  RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object, ReadColumns read_columns,
                          const SortCondition& sort, const SearchCondition& search, DeferCreation);
  ~RemoteSoundDatabaseView() override;

  Object* GetSoundListObject() override;
  int CountResults(bool* ok = nullptr) override;
  bool ReadRecords(RecordList* records, int limit, int offset) override;
  // One request for the whole set: the index set is cleared and filled from
  // the reply (untouched without a good one).
  bool GetIndexesOfRowIDs(const RowIdSet& row_ids, IndexSet* indexes) override;
  int GetIndexOfRowID(std::int64_t row_id) override;
  bool GetRowIDVectorOfIndexes(const IndexSet& indexes, std::vector<std::int64_t>* row_ids) override;
  bool GetRowIDsOfIndexes(const IndexSet& indexes, RowIdSet* row_ids) override;
  SoundLibraryBase* GetSoundLibrary() override;
  bool SendReadColumns() override;
  bool SendSortCondition() override;
  bool SendSearchCondition() override;

  // Makes the view on the instrument (CreateView) unless it is made; true
  // when it is.
  bool Create();

  // The instrument's id of the view; 0 when CreateView got no good answer.
  std::int64_t view_id() const { return view_id_.load(); }

  void HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) override;

 protected:
  std::shared_ptr<SoundLibraryBase> AcquireSoundLibrary() override;

 private:
  void CreateView();

  Client* client_;
  ObjectRef sound_list_object_;
  std::weak_ptr<RemoteSoundLibrary> library_;
  std::atomic<std::int64_t> view_id_{0};
};

}  // namespace Oskavel
