#pragma once
// Everything the librarian's windows need of one connection to one
// instrument: the product client, its sound library, the instrument's
// panel, a queue for the short reads the components make (the inspector,
// the header's performance name), the presenter for the work of commands,
// and what the application lends (commands, undo, preferences). Made on the
// message thread when an instrument has been connected and checked, handed
// by reference to the windows and components, deleted when it goes.
//
// Nothing here waits for the instrument on the message thread: reads run on
// the session's queue and come back through Read's `done`, commands run
// through the presenter.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/ApplicationContext.h"
#include "common/src/JobPresenter.h"
#include "common/src/JobQueue.h"
#include "librarian/ClientObjectListener.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianSession {
 public:
  // The longest text of the instrument a label shows.
  static constexpr int kMaxLabelTextLength = 256;

  LibrarianSession(ApplicationContext& context, Vornal8::VornalithClient& client);
  // Reads still queued are dropped, a running one ends on its own: nothing
  // here waits for it.
  ~LibrarianSession();
  LibrarianSession(const LibrarianSession&) = delete;
  LibrarianSession& operator=(const LibrarianSession&) = delete;

  ApplicationContext& context() const { return context_; }
  Vornal8::VornalithClient& client() const { return client_; }
  // The session's sound library; null once the session has ended.
  std::shared_ptr<RemoteSoundLibrary> library() const { return client_.sound_library(); }
  // The product code the instrument reported, copied into what is written.
  const std::string& product_code() const { return product_code_; }
  std::shared_ptr<InstrumentPanel> panel() const { return panel_; }
  juce::PropertySet& settings() const { return context_.settings(); }

  // Runs `work` on the session's read queue; the function it returns runs
  // on the message thread afterwards, unless the session has gone by then.
  void Read(const std::string& name, std::function<std::function<void()>(JobContext&)> work);
  // Runs a command's work through the presenter.
  void Run(JobPresenter::Task task);

  // Selects a performance (data type 5) or a set list (16) on the
  // instrument; any other type does nothing. Busy meanwhile.
  void SelectObjectOnSynth(std::int64_t row_id, int data_type);

  // Follows the text of the value of the object at `path`: `shown` hears it
  // on the message thread now and after every change (the latest only,
  // however fast they come), cut to kMaxLabelTextLength characters.
  void WatchObjectText(const std::string& path, std::function<void(const juce::String&)> shown);
  void StopWatchingObjectText();

 private:
  class TextWatch;

  ApplicationContext& context_;
  Vornal8::VornalithClient& client_;
  const std::string product_code_;
  std::shared_ptr<InstrumentPanel> panel_;
  JobQueue reads_;
  std::shared_ptr<TextWatch> text_watch_;

  JUCE_DECLARE_WEAK_REFERENCEABLE(LibrarianSession)
};

}  // namespace Vornalith
}  // namespace Oskavel
