/*
 * Carries the work that waits for the instrument away from the message thread and brings the
 * results back to it. Reads go through the session's own queue, while a selection on the
 * instrument runs as a presenter task. The text watch uses the same read queue, and weak
 * references let a late result find its receiver gone.
 */
#include "librarian/LibrarianSession.h"

#include <atomic>

#include "Oskavel/Value/VariantValue.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "common/src/ProductPanel.h"
#include "librarian/BrowserLogic.h"

namespace Oskavel {
namespace Vornalith {

// The watched object and the latest text of its value. A change on the
// "Client" thread only asks for one read; a read already asked for covers
// every change that comes before it runs.
class LibrarianSession::TextWatch : public ClientObjectListener,
                                    public std::enable_shared_from_this<LibrarianSession::TextWatch> {
 public:
  TextWatch(JobQueue& reads, std::function<void(const juce::String&)> shown) : reads_(reads), shown_(std::move(shown)) {}

  void ObjectValueChanged(Object*) override { AskForRead(); }

  void AskForRead() {
    // The exchange lets one caller through: of ten changes before the read runs, the first submits
    // it and nine return here.
    if (stopped_ || read_asked_.exchange(true)) return;
    // The job holds the watch weakly, so a queued read does not keep a replaced watch alive. This
    // needs an owning shared_ptr, so it cannot be called from the constructor.
    std::weak_ptr<TextWatch> weak = shared_from_this();
    reads_.Submit("object text", [weak](JobContext&) {
      std::shared_ptr<TextWatch> watch = weak.lock();
      if (watch == nullptr) return;
      // Cleared before the value is read. A change during the read then asks for another; cleared
      // afterwards, that change would be lost and an old text would stay.
      watch->read_asked_ = false;
      const ObjectRef object = watch->GetObject();
      const std::string text = object ? object->GetValueText(true) : std::string();
      // A UTF-8 character has at most four bytes, so this byte limit still covers
      // kMaxLabelTextLength characters. Only then is the text cut by characters, which drops one
      // split at the byte limit.
      const juce::String shown =
          juce::String::fromUTF8(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 4 * kMaxLabelTextLength)))
              .substring(0, kMaxLabelTextLength);
      juce::MessageManager::callAsync([weak, shown] {
        std::shared_ptr<TextWatch> held = weak.lock();
        // Tested again on the message thread, as the watch may have been stopped while this call
        // was waiting.
        if (held != nullptr && !held->stopped_) held->shown_(shown);
      });
    });
  }

  std::atomic<bool> stopped_{false};

 private:
  JobQueue& reads_;
  std::function<void(const juce::String&)> shown_;
  std::atomic<bool> read_asked_{false};
};

LibrarianSession::LibrarianSession(ApplicationContext& context, Vornal8::VornalithClient& client)
    : context_(context),
      client_(client),
      product_code_(client.product_name_code()),
      panel_(std::make_shared<ProductPanel>(client)),
      reads_("Session reads", &context.reaper) {}

// The watch submits to reads_, so it is stopped before the queue is cancelled.
LibrarianSession::~LibrarianSession() {
  StopWatchingObjectText();
  reads_.CancelAll();
}

// The work runs on the queue and returns what is to be done on the message thread, or null for
// nothing. That second part is dropped if the job was cancelled or the session has gone.
void LibrarianSession::Read(const std::string& name, std::function<std::function<void()>(JobContext&)> work) {
  const juce::WeakReference<LibrarianSession> self(this);
  reads_.Submit(name, [self, work](JobContext& context) {
    std::function<void()> finish = work(context);
    if (!finish || context.IsCancelled()) return;
    juce::MessageManager::callAsync([self, finish] {
      if (self.get() != nullptr) finish();
    });
  });
}

void LibrarianSession::Run(JobPresenter::Task task) { context_.presenter.Run(std::move(task)); }

void LibrarianSession::SelectObjectOnSynth(std::int64_t row_id, int data_type) {
  if (data_type != DataTypes::kPerformance && data_type != DataTypes::kSetList) return;
  // The task captures the client rather than the session, so its body does not touch this object.
  Vornal8::VornalithClient* client = &client_;
  JobPresenter::Task task;
  task.name = "Select On Synth";
  task.body = [client, row_id, data_type](JobContext&) {
    // Values go as internal changes; missing objects are skipped.
    if (data_type == DataTypes::kPerformance) {
      const ObjectRef select = client->GetObjectByPath(Vornal8::kCurrentPerformanceSelectPath);
      const ObjectRef slot = client->GetObjectByPath(Vornal8::kSetListSlotPath);
      // The slot is set to -1 before the performance is chosen.
      if (slot) slot->SetValue(VariantValue::MakeInt(-1), kValueChangedByApplication);
      if (select) select->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
    } else if (const ObjectRef select = client->GetObjectByPath(Vornal8::kSetListSelectPath)) {
      select->SetValue(VariantValue::MakeInt64(row_id), kValueChangedByApplication);
    }
    return JobResult::Ok();
  };
  Run(std::move(task));
}

void LibrarianSession::WatchObjectText(const std::string& path, std::function<void(const juce::String&)> shown) {
  // There is one watch at a time; the former one can show nothing more after this.
  StopWatchingObjectText();
  text_watch_ = std::make_shared<TextWatch>(reads_, std::move(shown));
  std::weak_ptr<TextWatch> weak = text_watch_;
  Vornal8::VornalithClient* client = &client_;
  reads_.Submit("watch " + path, [weak, client, path](JobContext&) {
    const ObjectRef object = client->GetObjectByPath(path);
    // If the watch was replaced before this job ran, the lock fails and the object gets no
    // listener.
    if (std::shared_ptr<TextWatch> watch = weak.lock()) {
      watch->SetObject(object);
      // Asks once without waiting for a change, so the present text is shown too; the object is
      // set first because the read takes it from the watch.
      watch->AskForRead();
    }
  });
}

void LibrarianSession::StopWatchingObjectText() {
  if (text_watch_ == nullptr) return;
  // Set before the listener is removed, so that a change arriving meanwhile starts no read and a
  // text already on its way is not shown.
  text_watch_->stopped_ = true;
  // The object lets go of the listener; a change being told on the
  // "Client" thread ends first.
  text_watch_->SetObject(nullptr);
  text_watch_.reset();
}

}  // namespace Vornalith
}  // namespace Oskavel
