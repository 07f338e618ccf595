/*
 * Opens, closes and reloads the set-list windows and passes on to them what changes on the
 * instrument. Listeners and callers append events and requests to queues under mutex_ and trigger
 * an update; handleAsyncUpdate carries out the requests and sends the events to the session's read
 * queue, and ApplyEvents brings the results to the windows. The flag reading_events_ keeps one
 * batch under way at a time, so batches can't overtake each other. Connecting points the listeners
 * at the instrument's objects through a job, and WatchState's generation makes that job give up if
 * the connection has changed meanwhile.
 */
#include "librarian/SetListWindowManager.h"

#include <algorithm>

#include "Oskavel/Object/Object.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/MainWindow.h"
#include "common/src/Preferences.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListComponent.h"

namespace Oskavel {
namespace Vornalith {

// --- The window -------------------------------------------------------------

LibrarianSetListWindow::LibrarianSetListWindow(SetListWindowManager& manager, ApplicationContext& context,
                                               LibrarianSession& session, std::int64_t row_id, int index)
    : juce::DocumentWindow("Set List",
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour(
                               juce::ResizableWindow::backgroundColourId),
                           juce::DocumentWindow::allButtons, true),
      manager_(manager),
      context_(context),
      row_id_(row_id) {
  setUsingNativeTitleBar(true);
  if (context_.menu_bar != nullptr) setMenuBar(context_.menu_bar);
  component_ = new LibrarianSetListComponent(*this, manager, session, row_id);
  setContentOwned(component_, true);
  setResizable(true, true);
  // The content's own size became the window's size when it was set, so this only centres the
  // window. It gives the cascade below its starting point.
  centreWithSize(getWidth(), getHeight());
  // The stored placement goes with the index, not with the set list: whichever set list is opened
  // first takes the place the window with index 0 last had.
  key_ = juce::String(PreferenceKeys::kSetListWindowPrefix) + juce::String(index);
  const juce::String state = context_.settings().getValue(key_);
  if (state.isNotEmpty()) {
    RestoreWindowPlacement(*this, state);
  } else {
    // With nothing stored, the window with index 2 opens 50 pixels right of and below the centred
    // position, so new windows don't cover each other.
    setTopLeftPosition(getX() + kCascadeStep * index, getY() + kCascadeStep * index);
  }
  addKeyListener(context_.commands.getKeyMappings());
  setVisible(true);
  // Setting the limits also fits the current bounds to them, so a restored placement smaller than
  // 500 by 500 is enlarged here.
  setResizeLimits(kMinimumSize, kMinimumSize, kMaximumSize, kMaximumSize);
}

// The placement is stored first, while the window is still whole. The key mappings and the menu
// model belong to the context and are detached, not deleted. The content holds a reference to this
// window, so it is deleted here rather than by the base class, when the members would be gone
// already.
LibrarianSetListWindow::~LibrarianSetListWindow() {
  context_.settings().setValue(key_, getWindowStateAsString());
  removeKeyListener(context_.commands.getKeyMappings());
  setMenuBar(nullptr);
  clearContentComponent();
}

// Only queued: deleting the window here would destroy it inside its own callback.
void LibrarianSetListWindow::closeButtonPressed() { manager_.RequestCloseWindow(this); }

// --- Watching the instrument ------------------------------------------------

// Shared with the jobs that start watching: they point the listeners at the
// instrument's objects only while the manager lives and no disconnection
// came after them.
struct SetListWindowManager::WatchState {
  std::mutex mutex;
  // Raised by each connection and each disconnection. A watch job keeps the number it was started
  // with and does nothing if this one has moved on.
  std::uint64_t generation = 0;
  // Null once the manager's destructor has passed; read and written under the mutex above.
  SetListWindowManager* manager = nullptr;
};

namespace {
// Gives 0 for any value that isn't a 64-bit integer. Row 0 stands for no set list throughout: no
// window is opened and no record is read for it.
std::int64_t RowOf(const VariantValue& value) {
  return value.GetType() == VariantValue::TypeInt64 ? value.AsInt64() : 0;
}
}  // namespace

// The item and the active set list are taken now, in the order the
// instrument told them: read later, a slot loaded by a switch of set lists
// would be put down to the list active by then.
void SetListWindowManager::SlotListener::ObjectValueChanged(Object* object) {
  Event event;
  event.slot = slot_;
  event.kind = 1;
  event.row = object != nullptr ? RowOf(object->GetValue()) : 0;
  const ObjectRef select = manager_.GetObject();
  event.active = select ? RowOf(select->GetValue()) : 0;
  manager_.QueueEvent(event);
}

SetListWindowManager::SetListWindowManager(ApplicationContext& context, SessionProvider& sessions)
    : context_(context), sessions_(sessions), watch_(std::make_shared<WatchState>()) {
  watch_->manager = this;
  // The slot listeners live as long as the manager. Connecting and disconnecting only change the
  // object each one points at, so a listener's position in the vector remains its slot number.
  for (int i = 0; i < kSetListSlotCount; ++i) slot_listeners_.push_back(std::make_unique<SlotListener>(*this, i));
}

// The order matters: first the listeners let go and the windows are deleted, while the manager
// they refer to is still whole. Then watch jobs lose their way to the manager, the pending update
// is cancelled, and clearing the weak references makes read results that arrive later find null.
SetListWindowManager::~SetListWindowManager() {
  ClientDisconnected();
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->manager = nullptr;
  }
  cancelPendingUpdate();
  slot_listeners_.clear();
  masterReference.clear();
}

LibrarianSession* SetListWindowManager::CurrentSession() const { return sessions_.CurrentSession(); }

void SetListWindowManager::ClientConnected() {
  LibrarianSession* session = CurrentSession();
  if (session == nullptr) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    generation = ++watch_->generation;
  }
  std::weak_ptr<WatchState> weak = watch_;
  Vornal8::VornalithClient* client = &session->client();
  // Finding the objects may wait for the instrument: on the read queue.
  session->Read("Set List watch", [weak, client, generation](JobContext&) -> std::function<void()> {
    // All 65 objects in one request.
    std::vector<std::string> paths{Vornal8::kSetListSelectPath};
    for (int i = 0; i < kSetListSlotCount; ++i) {
      paths.push_back(std::string(Vornal8::kSetListPath) + "|Items|" + std::to_string(i));
    }
    std::vector<ObjectRef> found;
    // A failed or short answer becomes 65 nulls, so the indexing below stays valid and the
    // listeners are left without objects instead of with a partial set.
    if (!client->GetMultipleObjects(paths, &found) || found.size() != paths.size()) found.assign(paths.size(), nullptr);
    const ObjectRef select = found[0];
    // The active set list's object is at index 0, so slot i was found at index i + 1.
    const std::vector<ObjectRef> items(found.begin() + 1, found.end());
    std::shared_ptr<WatchState> state = weak.lock();
    if (state == nullptr) return nullptr;
    // Taken only after the request has been answered, so that StopWatching never waits here for
    // the instrument. Holding it to the end keeps the manager alive while its listeners are set.
    std::lock_guard<std::mutex> lock(state->mutex);
    // For example, a job started with generation 1 finds 2 after a disconnection and leaves,
    // rather than attaching the listeners again.
    if (state->manager == nullptr || state->generation != generation) return nullptr;
    state->manager->SetObject(select);
    for (int i = 0; i < kSetListSlotCount; ++i) {
      state->manager->slot_listeners_[static_cast<std::size_t>(i)]->SetObject(items[static_cast<std::size_t>(i)]);
    }
    return nullptr;
  });
}

void SetListWindowManager::StopWatching() {
  // Without the manager's mutex: letting go waits for a change being told,
  // and telling one takes that mutex.
  std::lock_guard<std::mutex> lock(watch_->mutex);
  // Raised under the same mutex the watch job checks it with: a job that is already past its check
  // finishes first and is undone below, and a later one gives up.
  ++watch_->generation;
  SetObject(nullptr);
  for (auto& listener : slot_listeners_) listener->SetObject(nullptr);
}

void SetListWindowManager::ClientDisconnected() {
  StopWatching();
  std::vector<std::unique_ptr<LibrarianSetListWindow>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once swapped out, the windows can't be found by lookups any more while they are being
    // deleted.
    closing.swap(windows_);
  }
  // Each window keeps its state on the way; none is deleted under the mutex.
  while (!closing.empty()) closing.pop_back();
  clipboard_.clear();
}

// The default event is of kind 0 and carries no row. The read job asks for the active set list
// itself, so several quick switches all show the latest one.
void SetListWindowManager::ObjectValueChanged(Object*) { QueueEvent(Event{}); }

void SetListWindowManager::QueueEvent(const Event& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  triggerAsyncUpdate();
}

bool SetListWindowManager::HasPendingEvents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Covers the whole path of an event: queued, being read, or waiting for the update. Window
  // requests count too while their update is pending.
  return !events_.empty() || reading_events_ || isUpdatePending();
}

// --- Windows ----------------------------------------------------------------

LibrarianSetListWindow* SetListWindowManager::FindWindowLocked(std::int64_t row_id) const {
  // The caller holds mutex_, which isn't recursive, so code that already holds it must call this
  // and not FindWindow.
  for (const auto& window : windows_) {
    if (window->GetRowId() == row_id) return window.get();
  }
  return nullptr;
}

LibrarianSetListWindow* SetListWindowManager::FindWindow(std::int64_t row_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return FindWindowLocked(row_id);
}

LibrarianSetListWindow* SetListWindowManager::FindWindowByUuid(const Poco::UUID& uuid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& window : windows_) {
    // Two null UUIDs compare equal, so without the null check a null UUID could match a window
    // whose set list has none.
    if (!uuid.isNull() && window->GetComponent().GetSetListUuid() == uuid) return window.get();
  }
  return nullptr;
}

// The pointer is only compared with null and not followed, so a window deleted just after the
// lookup does no harm on another thread.
bool SetListWindowManager::HasWindow(std::int64_t row_id) const { return FindWindow(row_id) != nullptr; }

std::vector<LibrarianSetListWindow*> SetListWindowManager::GetWindows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy, so that callers can work on the windows without the mutex. The pointers hold only
  // until a window is next deleted.
  std::vector<LibrarianSetListWindow*> windows;
  for (const auto& window : windows_) windows.push_back(window.get());
  return windows;
}

LibrarianSetListWindow* SetListWindowManager::OpenWindow(std::int64_t row_id) {
  if (LibrarianSetListWindow* open = FindWindow(row_id)) {
    open->toFront(true);
    return open;
  }
  LibrarianSession* session = CurrentSession();
  if (session == nullptr || row_id == 0) return nullptr;
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = static_cast<int>(windows_.size());
  }
  // Made without the mutex: the window's content starts its load.
  auto window = std::make_unique<LibrarianSetListWindow>(*this, context_, *session, row_id, index);
  LibrarianSetListWindow* made = window.get();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.push_back(std::move(window));
  }
  context_.commands.commandStatusChanged();
  return made;
}

void SetListWindowManager::OpenWindowOfUuid(const Poco::UUID& uuid,
                                            std::function<void(LibrarianSetListWindow&)> opened) {
  if (LibrarianSetListWindow* open = FindWindowByUuid(uuid)) {
    open->toFront(true);
    opened(*open);
    return;
  }
  LibrarianSession* session = CurrentSession();
  if (session == nullptr) return;
  std::shared_ptr<RemoteSoundLibrary> library = session->library();
  const juce::WeakReference<SetListWindowManager> self(this);
  session->Read("Set List find", [self, library, uuid, opened](JobContext&) -> std::function<void()> {
    std::int64_t row_id = 0;
    if (library == nullptr || !library->GetRowIdForUuid(uuid, &row_id) || row_id == 0) return nullptr;
    return [self, row_id, opened] {
      SetListWindowManager* manager = self.get();
      if (manager == nullptr) return;
      // OpenWindow looks for the row again, so a window opened during the search comes to the
      // front instead of getting a twin.
      if (LibrarianSetListWindow* window = manager->OpenWindow(row_id)) opened(*window);
    };
  });
}

void SetListWindowManager::QueueRequest(const Request& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  triggerAsyncUpdate();
}

void SetListWindowManager::RequestCloseWindow(LibrarianSetListWindow* window) {
  if (window != nullptr) QueueRequest({window, 0, Poco::UUID(), false});
}

void SetListWindowManager::RequestCloseWindowOfRow(std::int64_t row_id) { QueueRequest({nullptr, row_id, Poco::UUID(), false}); }

void SetListWindowManager::RequestCloseWindowOfUuid(const Poco::UUID& uuid) { QueueRequest({nullptr, 0, uuid, false}); }

void SetListWindowManager::RequestReloadWindowOfRow(std::int64_t row_id) { QueueRequest({nullptr, row_id, Poco::UUID(), true}); }

void SetListWindowManager::RequestReloadWindowOfUuid(const Poco::UUID& uuid) { QueueRequest({nullptr, 0, uuid, true}); }

std::unique_ptr<LibrarianSetListWindow> SetListWindowManager::TakeWindowLocked(LibrarianSetListWindow* window) {
  auto found = std::find_if(windows_.begin(), windows_.end(), [window](const auto& w) { return w.get() == window; });
  if (found == windows_.end()) return nullptr;
  std::unique_ptr<LibrarianSetListWindow> taken = std::move(*found);
  windows_.erase(found);
  return taken;
}

void SetListWindowManager::CloseAllWindows() {
  std::vector<std::unique_ptr<LibrarianSetListWindow>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(windows_);
  }
  while (!closing.empty()) closing.pop_back();
  context_.commands.commandStatusChanged();
}

// Counted, because writes of one set list can overlap: after two starts and one end the count is 1
// and the waiting work stays put.
void SetListWindowManager::WriteStarted(std::int64_t row_id) { ++writing_[row_id]; }

void SetListWindowManager::WriteEnded(std::int64_t row_id) {
  auto found = writing_.find(row_id);
  if (found == writing_.end()) return;
  if (--found->second > 0) return;
  // IsWriting looks for the entry, not its count, so the entry must go before the waiting work
  // runs. That work is moved out of the map first, since it may itself call WhenWritten or
  // WriteStarted. It runs in the order it was added.
  writing_.erase(found);
  std::vector<std::function<void()>> waiting;
  auto [begin, end] = when_written_.equal_range(row_id);
  for (auto it = begin; it != end; ++it) waiting.push_back(std::move(it->second));
  when_written_.erase(begin, end);
  for (auto& work : waiting) work();
}

bool SetListWindowManager::IsWriting(std::int64_t row_id) const { return writing_.count(row_id) > 0; }

void SetListWindowManager::WhenWritten(std::int64_t row_id, std::function<void()> work) {
  if (!IsWriting(row_id)) {
    work();
    return;
  }
  when_written_.emplace(row_id, std::move(work));
}

void SetListWindowManager::handleAsyncUpdate() {
  std::vector<std::unique_ptr<LibrarianSetListWindow>> closing;
  std::vector<LibrarianSetListWindow*> reloading;
  std::vector<Event> events;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The requests name windows by pointer, row id or UUID; a window that
    // is no longer in the list is not touched.
    for (const Request& request : requests_) {
      for (auto& window : windows_) {
        if (window == nullptr) continue;
        // The pointer counts before the row id, and the row id before the UUID. A request with
        // neither pointer nor row and a null UUID names nothing.
        const bool named =
            request.window != nullptr ? window.get() == request.window
            : request.row_id != 0     ? window->GetRowId() == request.row_id
                                      : !request.uuid.isNull() && window->GetComponent().GetSetListUuid() == request.uuid;
        if (!named) continue;
        if (request.reload) {
          reloading.push_back(window.get());
        } else {
          // Named by row or UUID: its set list was deleted, and an edit
          // still due has nothing left to be written to.
          if (request.window == nullptr) window->GetComponent().DiscardWrite();
          closing.push_back(std::move(window));
        }
      }
      // Done after each request, so a second request for the same window no longer finds it.
      windows_.erase(std::remove(windows_.begin(), windows_.end(), nullptr), windows_.end());
    }
    requests_.clear();
    // While a batch is being read, new events stay queued; ApplyEvents triggers another update for
    // them.
    if (GetObject() != nullptr && !reading_events_) {
      events.swap(events_);
      reading_events_ = !events.empty();
    }
  }
  for (LibrarianSetListWindow* window : reloading) {
    // A window can be asked to reload and to close in the same update. Closing wins, as its
    // content is about to be deleted.
    if (std::none_of(closing.begin(), closing.end(), [window](const auto& w) { return w.get() == window; })) {
      window->GetComponent().Reload();
    }
  }
  const bool closed_any = !closing.empty();
  while (!closing.empty()) closing.pop_back();
  if (closed_any) context_.commands.commandStatusChanged();
  if (events.empty()) return;

  // The objects' values are read on the session's read queue, then applied
  // here in the order the changes came.
  LibrarianSession* session = CurrentSession();
  if (session == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The events taken above are dropped, but the flag has to be cleared or no later batch would
    // ever be read.
    reading_events_ = false;
    return;
  }
  std::shared_ptr<RemoteSoundLibrary> library = session->library();
  const ObjectRef select = GetObject();
  // The job gets its own references to the objects, taken here, so it doesn't touch the listeners
  // from the read queue.
  std::vector<ObjectRef> items;
  for (auto& listener : slot_listeners_) items.push_back(listener->GetObject());
  const juce::WeakReference<SetListWindowManager> self(this);
  session->Read("Set List changes", [self, library, select, items, events](JobContext&) -> std::function<void()> {
    const std::int64_t active = select ? RowOf(select->GetValue()) : 0;
    std::vector<std::pair<bool, SetListSlotEntry>> slots;
    for (const Event& event : events) {
      std::pair<bool, SetListSlotEntry> slot{false, {}};
      const ObjectRef& item = items[static_cast<std::size_t>(event.slot)];
      // An item that holds another row by now has a later event of its
      // own. The name comes with the row's record, as a loaded slot's does:
      // the item's text may already be a later value's.
      if (event.kind == 1 && item && library != nullptr && event.row != 0 && RowOf(item->GetValue()) == event.row) {
        RemoteSoundLibrary::Record record;
        Poco::UUID uuid;
        if (library->ReadRecordByRowId(event.row, &record) && UuidFromBytes(record.info().uuid(), &uuid)) {
          slot = {true, {SetListNameText(record.info().name()), uuid}};
        }
      }
      // Added even when nothing was read, because ApplyEvents pairs slots[k] with events[k].
      slots.push_back(slot);
    }
    return [self, events, active, slots] {
      if (SetListWindowManager* manager = self.get()) manager->ApplyEvents(events, active, slots);
    };
  });
}

void SetListWindowManager::ApplyEvents(const std::vector<Event>& events, std::int64_t active_row_id,
                                       const std::vector<std::pair<bool, SetListSlotEntry>>& slots) {
  for (std::size_t k = 0; k < events.size(); ++k) {
    const Event& event = events[k];
    if (event.kind == 1) {
      // The window is that of the set list active when the slot changed, not of the one active
      // now: a change noted under row 7 still goes to window 7 after a switch to row 9.
      LibrarianSetListWindow* window = FindWindow(event.active);
      if (window != nullptr && slots[k].first) window->GetComponent().ApplyDeviceSlotChange(event.slot, slots[k].second);
    } else {
      for (LibrarianSetListWindow* window : GetWindows()) {
        LibrarianSetListComponent& component = window->GetComponent();
        component.SetActive(component.GetRowId() == active_row_id);
        component.UpdateWindowTitle();
      }
    }
  }
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared under the same lock that looks at the queue. Events that came during the read had
    // their update pass them by, so they need the new one triggered below.
    reading_events_ = false;
    more = !events_.empty();
  }
  if (more) triggerAsyncUpdate();
}

}  // namespace Vornalith
}  // namespace Oskavel
