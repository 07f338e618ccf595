/*
 * Mirrors a view that lives on the instrument: creation yields a view id, and the later queries
 * and condition changes send that id through the client's sound library service. The base class
 * holds the read columns and the sort and search conditions; CreateView sends them together, the
 * Send methods resend one of them. The id is atomic, and 0 means that no view is made. Query
 * outputs are written only after a good reply, so a failed request leaves the caller's containers
 * as they were.
 */
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"

#include <utility>

#include "API/Message/ServerMessages.pb.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "Oskavel/Object/Object.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"

namespace Oskavel {

namespace pm = UldaProtocolMessage;
using Stub = pm::SoundLibraryService_Stub;

// The library is kept as a weak pointer, so a view does not prolong the life of its session's
// library.
RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object)
    : client_(client), sound_list_object_(std::move(sound_list_object)), library_(client->sound_library()) {
  CreateView();
}

RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object, ReadColumns read_columns,
                                                 const SortCondition& sort, const SearchCondition& search)
    : SoundDatabaseViewBase(std::move(read_columns), sort, search),
      client_(client),
      sound_list_object_(std::move(sound_list_object)),
      library_(client->sound_library()) {
  CreateView();
}

// Sends nothing: the id stays 0 until Create is called.
RemoteSoundDatabaseView::RemoteSoundDatabaseView(Client* client, ObjectRef sound_list_object, ReadColumns read_columns,
                                                 const SortCondition& sort, const SearchCondition& search,
                                                 DeferCreation)
    : SoundDatabaseViewBase(std::move(read_columns), sort, search),
      client_(client),
      sound_list_object_(std::move(sound_list_object)),
      library_(client->sound_library()) {}

RemoteSoundDatabaseView::~RemoteSoundDatabaseView() {
  // The cache's thread may be making the view: it ends first. A
  // notification reaching the cache meanwhile finds none.
  DeleteCache();
  const std::int64_t view_id = view_id_.load();
  // A listener was registered only when creation gave an id, so id 0 has none to remove.
  if (view_id != 0) client_->RemoveServerMessageListener(view_id, this);
  pm::DeleteViewRequest request;
  request.set_view_id(view_id);
  pm::DeleteViewResponse response;
  CallStub(client_->sound_library_service(), &Stub::DeleteView, request, &response, kDeleteViewDeadlineMs);
}

// After a failed attempt the id is still 0, so a later call tries again. The test and the creation
// are separate steps, so call this from one thread at a time.
bool RemoteSoundDatabaseView::Create() {
  if (view_id_.load() == 0) CreateView();
  return view_id_.load() != 0;
}

void RemoteSoundDatabaseView::CreateView() {
  pm::CreateViewRequest request;
  for (Column column : GetReadColumns()) request.add_read_column(column);
  *request.mutable_sort_condition() = GetSortCondition();
  *request.mutable_search_condition() = GetSearchCondition();
  // Without a set list the field stays unset, which asks for a view over the whole database.
  if (sound_list_object_) request.set_sound_list_object_id(sound_list_object_->GetID());
  pm::CreateViewResponse response;
  // A reply with id 0 counts as a failure, because 0 is the mark for "not made".
  if (!CallStubOk(client_->sound_library_service(), &Stub::CreateView, request, &response, client_->short_deadline()) ||
      response.view_id() == 0) {
    return;
  }
  // The id is stored first because it is also the key under which the view listens.
  view_id_ = response.view_id();
  client_->AddServerMessageListener(view_id_, this);
}

Object* RemoteSoundDatabaseView::GetSoundListObject() { return sound_list_object_.get(); }

// A result of 0 can mean an empty view or a failed request; pass `ok` to tell them apart.
int RemoteSoundDatabaseView::CountResults(bool* ok) {
  pm::CountResultsRequest request;
  request.set_view_id(view_id_);
  pm::CountResultsResponse response;
  const bool answered =
      CallStubOk(client_->sound_library_service(), &Stub::CountResults, request, &response, client_->short_deadline());
  if (ok) *ok = answered;
  return answered ? static_cast<int>(static_cast<std::int32_t>(response.count())) : 0;
}

bool RemoteSoundDatabaseView::ReadRecords(RecordList* records, int limit, int offset) {
  pm::ReadRecordsRequest request;
  request.set_view_id(view_id_);
  request.set_offset(offset);
  request.set_limit(limit);
  pm::ReadRecordsResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::ReadRecords, request, &response,
                  client_->short_deadline())) {
    return false;
  }
  // Swapping takes over the reply's records without copying them; the response dies at the end of
  // the call anyway.
  records->Clear();
  records->Swap(response.mutable_record());
  return true;
}

bool RemoteSoundDatabaseView::GetIndexesOfRowIDs(const RowIdSet& row_ids, IndexSet* indexes) {
  pm::GetIndexOfRowIDRequest request;
  request.set_view_id(view_id_);
  SparseSetToRepeatedField(row_ids, request.mutable_row_id());
  pm::GetIndexOfRowIDResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetIndexOfRowID, request, &response,
                  client_->short_deadline())) {
    return false;
  }
  SparseSetFromRepeatedField(response.index(), indexes);
  return true;
}

int RemoteSoundDatabaseView::GetIndexOfRowID(std::int64_t row_id) {
  pm::GetIndexOfRowIDRequest request;
  request.set_view_id(view_id_);
  // The request carries a set of ids as range bounds, the end excluded: row 42 is sent as 42, 43.
  // The addition is unsigned because a signed one would overflow for the largest id.
  request.add_row_id(row_id);
  request.add_row_id(static_cast<std::int64_t>(static_cast<std::uint64_t>(row_id) + 1));
  pm::GetIndexOfRowIDResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetIndexOfRowID, request, &response,
                  client_->short_deadline()) ||
      response.index_size() == 0) {
    return -1;
  }
  // The reply is a range too, so its first number is the index: 7, 8 gives 7.
  return response.index(0);
}

// Keeps the row ids in the reply's order, which GetRowIDsOfIndexes, filling a set, does not.
bool RemoteSoundDatabaseView::GetRowIDVectorOfIndexes(const IndexSet& indexes, std::vector<std::int64_t>* row_ids) {
  pm::GetRowIDVectorOfIndexRequest request;
  request.set_view_id(view_id_);
  SparseSetToRepeatedField(indexes, request.mutable_index());
  pm::GetRowIDVectorOfIndexResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetRowIDVectorOfIndex, request, &response,
                  client_->short_deadline())) {
    return false;
  }
  row_ids->assign(response.row_id().begin(), response.row_id().end());
  return true;
}

bool RemoteSoundDatabaseView::GetRowIDsOfIndexes(const IndexSet& indexes, RowIdSet* row_ids) {
  pm::GetRowIDOfIndexRequest request;
  request.set_view_id(view_id_);
  SparseSetToRepeatedField(indexes, request.mutable_index());
  pm::GetRowIDOfIndexResponse response;
  if (!CallStubOk(client_->sound_library_service(), &Stub::GetRowIDOfIndex, request, &response,
                  client_->short_deadline())) {
    return false;
  }
  SparseSetFromRepeatedField(response.row_id(), row_ids);
  return true;
}

// The temporary shared pointer is gone on return, so the result does not keep the library alive
// and is null once the library has ended. Use AcquireSoundLibrary to hold it while working with
// it.
SoundLibraryBase* RemoteSoundDatabaseView::GetSoundLibrary() { return library_.lock().get(); }

std::shared_ptr<SoundLibraryBase> RemoteSoundDatabaseView::AcquireSoundLibrary() { return library_.lock(); }

// Sends the columns that the base class holds at this moment, so they must be set there before the
// call. The sort and search forms below work the same way.
bool RemoteSoundDatabaseView::SendReadColumns() {
  pm::SetReadColumnsRequest request;
  request.set_view_id(view_id_);
  for (Column column : GetReadColumns()) request.add_read_column(column);
  pm::SetReadColumnsResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::SetReadColumns, request, &response,
                    client_->short_deadline());
}

bool RemoteSoundDatabaseView::SendSortCondition() {
  pm::SetSortConditionRequest request;
  request.set_view_id(view_id_);
  *request.mutable_sort_condition() = GetSortCondition();
  pm::SetSortConditionResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::SetSortCondition, request, &response,
                    client_->short_deadline());
}

bool RemoteSoundDatabaseView::SendSearchCondition() {
  pm::SetSearchConditionRequest request;
  request.set_view_id(view_id_);
  *request.mutable_search_condition() = GetSearchCondition();
  pm::SetSearchConditionResponse response;
  return CallStubOk(client_->sound_library_service(), &Stub::SetSearchCondition, request, &response,
                    client_->short_deadline());
}

// Other kinds of message under this id are ignored.
void RemoteSoundDatabaseView::HandleServerMessage(const UldaProtocolMessage::ServerPublishMessage& message) {
  if (message.server_message_type_case() == pm::ServerPublishMessage::kSoundDatabaseViewUpdated) HandleViewUpdated();
}

}  // namespace Oskavel
