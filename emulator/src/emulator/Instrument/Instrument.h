#pragma once
// The instrument's state behind its object, parameter-descriptor,
// file-system, undo and sound-library services: every engine, built and
// connected here and nowhere else, and the one path by which their changes
// reach the notification channel. Opening it takes the stored global
// settings, the calibration data and the sound database from the data
// folder.
//
// Every engine operation has the form
//   Notifications Rpc(const Request&, Response*);
// and gives the notifications to publish, in order, before the reply.
//
// Order on the wire. The engines serialise their own operations, but two
// requests on different engines (or a request and a front-panel action)
// running on different threads could still publish in another order than
// the one in which they changed the state. So every operation runs under one
// mutex together with the publishing of its notifications, and the reply
// goes out only afterwards: a client that holds a reply and then asks for a
// checkpoint gets the checkpoint after everything that request caused.
//
// Locks, outermost first: this mutex, the undo engine, the object tree, the
// sound library, the active set list kept here. The object tree asks the
// sound library for row names and set lists while it holds its lock; the
// sound library never calls into the tree. What it needs to know of the tree
// (which set list "|vornalith|Set List" stands for) is kept here, taken from
// the notifications of the selection as they are published.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "emulator/Base/DataFolder.h"
#include "emulator/Base/WorkPool.h"
#include "emulator/Base/Notification.h"
#include "emulator/FileSystem/FileSystemEngine.h"
#include "emulator/Instrument/InstrumentObjects.h"
#include "emulator/Network/Publisher.h"
#include "emulator/ObjectTree/ObjectServiceEngine.h"
#include "emulator/ObjectTree/ObjectTree.h"
#include "emulator/ObjectTree/ParameterDescriptorEngine.h"
#include "emulator/SoundDatabase/SoundLibraryEngine.h"
#include "emulator/Undo/UndoEngine.h"
#include "rpcline/service.h"

namespace emulator {

struct InstrumentSetup {
  std::filesystem::path data_folder;
  std::string firmware_version = "1.0.3";
  // Rows generated into a new sound database, besides the factory content.
  std::int64_t generated_rows = 0;
};

class Instrument {
 public:
  // Opens the stored state of the data folder. A sound database that cannot
  // be read is left as it is and the instrument does not start
  // (std::runtime_error saying which file and why): the user's library is
  // never replaced behind their back. Damaged global settings or calibration
  // data are moved aside (see stored_settings_intact()); calibration data
  // that cannot be stored stop the start as well (std::runtime_error).
  // Without a publisher the notifications are not sent anywhere.
  Instrument(const InstrumentSetup& setup, Publisher* publisher);
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  // Below the data folder; the sound database's file lies in it.
  static constexpr char kDatabaseFolder[] = "Database";

  // The engines, one per service.
  ObjectServiceEngine& objects() { return objects_; }                 // ObjectService
  ParameterDescriptorEngine& descriptors() { return descriptors_; }  // ParameterDescriptorService
  FileSystemEngine& files() { return files_; }                       // FileSystemService
  UndoEngine& undo() { return undo_; }                               // UndoService
  SoundLibraryEngine& sound_library() { return *sound_; }            // SoundLibraryService
  // The object tree itself, for tests and benchmarks that add objects of
  // their own before clients look at them.
  ObjectTree& tree() { return tree_; }
  // False when stored global settings or calibration data were damaged at
  // start-up (they were kept beside with ".damaged" appended).
  bool stored_settings_intact() const { return files_.stored_state_intact(); }

  // Runs `operation` (which returns the notifications it caused), adds the
  // notifications that follow from them, and publishes them all as one
  // batch, under the instrument's mutex. Undo steps the operation records
  // count against `owner` (0: the instrument's own).
  template <typename Operation>
  void Apply(Operation&& operation, std::int64_t owner = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    undo_.SetActingOwner(owner);
    Notifications notes = operation();
    undo_.SetActingOwner(0);
    FollowUp(notes);
    if (publisher_ != nullptr) publisher_->Publish(notes);
  }

  // How requests are answered. None of them holds a transport worker for
  // long: the worker copies the request and hands the work to the
  // instrument's own threads unless it is short.
  //
  // Answers one request in the instrument's order: `call(request,
  // &response)` returns the notifications; they are published before the
  // reply is sent. The requests run one after the other on the instrument's
  // own thread (edits wait for the disk there, not on a transport worker).
  template <typename Response, typename Request, typename Call>
  void Answer(rpcline::reply_handle<Response>& reply, const Request& request, Call call) {
    auto owned = std::make_shared<Request>(request);
    const std::int64_t owner = OwnerOf(reply.peer());
    ordered_.Post([this, reply, owned, call, owner]() mutable {
      Response response;
      Apply([&] { return call(*owned, &response); }, owner);
      reply.send(response);
    });
  }

  // Answers a short request whose operation changes nothing that another
  // request sees and publishes nothing (a read, a client's own view): on
  // the transport's worker, without the instrument's mutex. Should it
  // return notifications after all (a view re-sorted), they are published
  // in the instrument's order, then the reply goes.
  template <typename Response, typename Request, typename Call>
  void AnswerUnordered(rpcline::reply_handle<Response>& reply, const Request& request, Call call) {
    Response response;
    Notifications notes = call(request, &response);
    SendAfter(reply, std::move(response), std::move(notes));
  }

  // As AnswerUnordered, for work that grows with the library (exports,
  // scans of every row, checking an uploaded package): on the instrument's
  // pool of builders.
  template <typename Response, typename Request, typename Call>
  void AnswerInPool(rpcline::reply_handle<Response>& reply, const Request& request, Call call) {
    auto owned = std::make_shared<Request>(request);
    builders_.Post([this, reply, owned, call]() mutable {
      Response response;
      Notifications notes = call(*owned, &response);
      SendAfter(reply, std::move(response), std::move(notes));
    });
  }

  // A request on one database view: answered once the view is built; the
  // build, when one is needed, runs on the pool of builders and the answer
  // goes from there.
  template <typename Response, typename Request, typename Call>
  void AnswerOnView(rpcline::reply_handle<Response>& reply, const Request& request, Call call) {
    auto owned = std::make_shared<Request>(request);
    sound_->WhenBuilt(request.view_id(), [this, reply, owned, call](UldaProtocolMessage::QueryResult built) mutable {
      Response response;
      if (built != UldaProtocolMessage::RESULT_OK) {
        response.set_result(built);
        reply.send(response);
        return;
      }
      Notifications notes = call(*owned, &response);
      SendAfter(reply, std::move(response), std::move(notes));
    });
  }

  // Who is asking: the owner number of a transport peer (0 for none).
  void set_owner_of(std::function<std::int64_t(const std::string& peer)> owner_of) { owner_of_ = std::move(owner_of); }
  // Lets the instrument's threads finish what they were given; requests
  // that come later are answered on the thread that receives them.
  void StopWork();

  // Front-panel actions: what a user at the instrument does, published as
  // the instrument publishes its own changes.
  //
  // Sets an object's value as a user's change (recorded for undo where the
  // parameter allows it).
  UldaProtocolMessage::QueryResult SetValueOnPanel(const std::string& path, const Value& value);
  // Plays a performance outside the set list: no slot, then the performance.
  UldaProtocolMessage::QueryResult SelectPerformanceOnPanel(std::int64_t row_id);
  // Makes a set list the active one; its name and slots follow.
  UldaProtocolMessage::QueryResult SelectSetListOnPanel(std::int64_t row_id);
  // Initialises a track of the current performance: a fresh track object
  // with factory values takes its place (child changed, naming the old and
  // the new track), and the mixer follows.
  UldaProtocolMessage::QueryResult InitTrackOnPanel(std::int32_t track);
  // Renames a database entry.
  UldaProtocolMessage::QueryResult RenameOnPanel(std::int64_t row_id, const std::string& name);

  // A test control: the root object "|" names nothing while hidden.
  void SetRootObjectHidden(bool hidden) { tree_.SetRootHidden(hidden); }
  // A test control: while false, a replaced or renamed active set list is
  // not loaded again into its live objects (as an instrument whose live set
  // list follows only the selection), so what a client writes there itself
  // is all that changes them.
  void SetLiveSetListFollowsEdits(bool follows) { live_set_list_follows_edits_ = follows; }

 private:
  void SelectFirstPerformance();
  Notifications SetValueAsUser(const std::string& path, const Value& value, UldaProtocolMessage::QueryResult* result);
  // Keeps the active set list's UUID in step with "|vornalith|Set List
  // Select" and re-evaluates the views bound to it; names the mixer's
  // objects again when another performance is played or the tracks change;
  // tells that a row selector's descriptor changed when a sound that one of
  // its objects shows was renamed or removed, since its texts show the rows'
  // names.
  void FollowUp(Notifications& notes);
  // The played performance and the active set list are known by UUID too:
  // when rows are added (a restore deletes a type and imports it again)
  // and a selector names a row that is gone, it is set to the row that now
  // has that UUID, so the instrument plays on what it played.
  void FollowRestoredRows(Notifications& notes);
  // The UUID of a row of that type, or empty.
  std::string UuidOfRow(std::int64_t row_id, int data_type);
  // The active set list's name and items loaded again from its stored
  // record (after it was replaced or renamed); only values that differ are
  // set and told.
  void ReloadActiveSetList(Notifications& notes);
  // The mixer shows every track's volume and mute: their ids, track by
  // track, published under the library-wide id 1.
  Notification MixerFeedback() const;

  // Called by the object tree with its lock held: they only read the sound
  // library.
  std::optional<std::string> RowName(std::int64_t row_id);
  std::optional<ActiveSetList> LoadSetList(std::int64_t row_id);
  // The sound library's link back: which set list a sound-list object stands for.
  SoundLibraryEngine::Options SoundLibraryOptions();
  // Called by the sound library with its lock held: reads only what is kept here.
  bool ResolveSoundList(std::int64_t object_id, std::string* set_list_uuid) const;

  template <typename Response>
  void SendAfter(rpcline::reply_handle<Response>& reply, Response response, Notifications notes) {
    if (notes.empty()) {
      reply.send(response);
      return;
    }
    ordered_.Post([this, reply, response = std::move(response), notes = std::move(notes)]() mutable {
      Apply([&] { return std::move(notes); });
      reply.send(response);
    });
  }
  std::int64_t OwnerOf(const std::string& peer) const { return owner_of_ && !peer.empty() ? owner_of_(peer) : 0; }

  Publisher* publisher_;
  std::mutex mutex_;
  std::function<std::int64_t(const std::string&)> owner_of_;
  // In the order they depend on each other; the object tree's callbacks use
  // the sound library.
  std::unique_ptr<SoundLibraryEngine> sound_;
  ParameterDescriptorEngine descriptors_;
  UndoEngine undo_;
  ObjectTree tree_;
  DataFolder data_;
  FileSystemEngine files_;
  ObjectServiceEngine objects_;
  ObjectId set_list_object_ = 0;
  ObjectId set_list_select_ = 0;
  ObjectId performance_select_ = 0;
  ObjectId tracks_ = 0;

  mutable std::mutex active_mutex_;
  std::string active_set_list_uuid_;  // empty: no set list is active
  std::atomic<bool> live_set_list_follows_edits_{true};
  // The UUID of the performance "|Current Performance|Select" names (empty
  // for none); under mutex_.
  std::string current_performance_uuid_;

  // Last, so that they stop (finishing their work) before the engines go:
  // the ordered requests' thread, and the builders of views and other long
  // reads (a few, so that one long build holds up no other).
  WorkPool ordered_{1};
  WorkPool builders_;
};

}  // namespace emulator
