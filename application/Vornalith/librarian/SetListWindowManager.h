#pragma once
// The set-list windows, at most one per set list, and what they share: the
// slot clipboard and the watching of the instrument's active set list
// ("|vornalith|Set List Select" and the 64 items of "|vornalith|Set
// List|Items"). Changes of those objects arrive on the "Client" thread; they
// are queued under the mutex and applied on the message thread, where their
// values are read on the session's read queue and then applied to the
// windows in the order they came.
//
// Threads: OpenWindow, CloseAllWindows, ClientConnected, ClientDisconnected
// and the window list's users on the message thread; RequestClose*,
// RequestReload* and HasWindow from any thread (they only queue or look
// under the mutex). No call to the instrument is made under the mutex, and
// no window is deleted under it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <Poco/UUID.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/src/ApplicationContext.h"
#include "librarian/ClientObjectListener.h"
#include "librarian/SetListDocument.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession;
class LibrarianSetListComponent;
class SessionProvider;
class SetListWindowManager;

class LibrarianSetListWindow : public juce::DocumentWindow {
 public:
  static constexpr int kCascadeStep = 25;
  static constexpr int kMinimumSize = 500;
  static constexpr int kMaximumSize = 32000;

  // `index` is the number of set-list windows already open.
  LibrarianSetListWindow(SetListWindowManager& manager, ApplicationContext& context, LibrarianSession& session,
                         std::int64_t row_id, int index);
  ~LibrarianSetListWindow() override;

  void closeButtonPressed() override;

  LibrarianSetListComponent& GetComponent() const { return *component_; }
  std::int64_t GetRowId() const { return row_id_; }
  const juce::String& GetPreferenceKey() const { return key_; }

 private:
  SetListWindowManager& manager_;
  ApplicationContext& context_;
  const std::int64_t row_id_;
  juce::String key_;
  LibrarianSetListComponent* component_ = nullptr;  // owned as the content
};

class SetListWindowManager : public ClientObjectListener, public juce::AsyncUpdater {
 public:
  // Watches slot `slot` of the active set list.
  class SlotListener : public ClientObjectListener {
   public:
    SlotListener(SetListWindowManager& manager, int slot) : manager_(manager), slot_(slot) {}
    void ObjectValueChanged(Object* object) override;

   private:
    SetListWindowManager& manager_;
    const int slot_;
  };

  SetListWindowManager(ApplicationContext& context, SessionProvider& sessions);
  ~SetListWindowManager() override;

  // The open window of that set list brought to the front, else a new one;
  // null while no instrument is connected.
  LibrarianSetListWindow* OpenWindow(std::int64_t row_id);
  // The window of that set list, or null; message thread.
  LibrarianSetListWindow* FindWindow(std::int64_t row_id) const;
  // The window whose set list has that UUID, or null; message thread.
  LibrarianSetListWindow* FindWindowByUuid(const Poco::UUID& uuid) const;
  // Whether a window of that set list is open; any thread.
  bool HasWindow(std::int64_t row_id) const;
  // Finds the set list of that UUID on the instrument and opens its window
  // (or finds it open); `opened` hears of it on the message thread, and not
  // at all when the set list is gone.
  void OpenWindowOfUuid(const Poco::UUID& uuid, std::function<void(LibrarianSetListWindow&)> opened);

  // Queue a window to be closed by the next asynchronous update; any thread.
  // A window closed already, or requested twice, is deleted once. A window
  // closed by row or UUID is one whose set list was deleted: an edit of it
  // still due is dropped, while one closed by the user sends it.
  void RequestCloseWindow(LibrarianSetListWindow* window);
  void RequestCloseWindowOfRow(std::int64_t row_id);
  void RequestCloseWindowOfUuid(const Poco::UUID& uuid);
  // Queue the window of that set list (if open) to load it again, after its
  // contents were replaced on the instrument; any thread.
  void RequestReloadWindowOfRow(std::int64_t row_id);
  void RequestReloadWindowOfUuid(const Poco::UUID& uuid);

  // Deletes every window now (each keeps its state in the preferences).
  void CloseAllWindows();

  // Write-backs on their way to the instrument, by set list; they outlive
  // the window that made them, and a window opened meanwhile loads its set
  // list only once they are done. Message thread.
  void WriteStarted(std::int64_t row_id);
  void WriteEnded(std::int64_t row_id);
  bool IsWriting(std::int64_t row_id) const;
  // Runs `work` once no write of that set list is on its way (now, if none is).
  void WhenWritten(std::int64_t row_id, std::function<void()> work);

  void ClientConnected();
  void ClientDisconnected();

  // The open windows in opening order; message thread.
  std::vector<LibrarianSetListWindow*> GetWindows() const;
  // The slot clipboard all windows share; message thread.
  std::vector<SetListSlotEntry>& Clipboard() { return clipboard_; }
  ApplicationContext& context() const { return context_; }
  LibrarianSession* CurrentSession() const;

  // The active set list changed on the instrument ("Client" thread).
  void ObjectValueChanged(Object* object) override;
  void handleAsyncUpdate() override;

  // Whether events are waiting or being read; for tests.
  bool HasPendingEvents() const;

 private:
  struct Event {
    int slot = 0;
    int kind = 0;  // 0: the active set list changed; 1: the item of `slot` changed
    // For an item: its new row, and the set list active when it changed
    // (both as the instrument had told them by then).
    std::int64_t row = 0;
    std::int64_t active = 0;
  };
  struct Request {
    LibrarianSetListWindow* window = nullptr;
    std::int64_t row_id = 0;
    Poco::UUID uuid;
    bool reload = false;
  };
  struct WatchState;

  void QueueEvent(const Event& event);
  void QueueRequest(const Request& request);
  std::unique_ptr<LibrarianSetListWindow> TakeWindowLocked(LibrarianSetListWindow* window);
  LibrarianSetListWindow* FindWindowLocked(std::int64_t row_id) const;
  void ApplyEvents(const std::vector<Event>& events, std::int64_t active_row_id,
                   const std::vector<std::pair<bool, SetListSlotEntry>>& slots);
  void StopWatching();

  ApplicationContext& context_;
  SessionProvider& sessions_;
  std::vector<std::unique_ptr<SlotListener>> slot_listeners_;
  std::shared_ptr<WatchState> watch_;

  // Guards the three lists below.
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<LibrarianSetListWindow>> windows_;
  std::vector<Event> events_;
  std::vector<Request> requests_;
  bool reading_events_ = false;  // message thread

  std::vector<SetListSlotEntry> clipboard_;

  // Message thread: writes on their way by row id, and what waits for them.
  std::map<std::int64_t, int> writing_;
  std::multimap<std::int64_t, std::function<void()>> when_written_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(SetListWindowManager)
};

}  // namespace Vornalith
}  // namespace Oskavel
