#pragma once
// A file chooser that answers as a user would: later, on the message thread,
// with the files a test set beforehand (none: cancelled). It keeps what each
// request asked.
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "librarian/LibrarianFileChooser.h"

namespace gui {

struct FakeChooser {
  std::vector<Oskavel::Vornalith::FileChooserRequest> requests;
  juce::Array<juce::File> answer;  // empty: cancelled

  Oskavel::Vornalith::FileChooserFunction Function() {
    return [this](const Oskavel::Vornalith::FileChooserRequest& request,
                  std::function<void(juce::Array<juce::File>)> chosen) {
      requests.push_back(request);
      const juce::Array<juce::File> files = answer;
      juce::MessageManager::callAsync([chosen, files] { chosen(files); });
    };
  }
};

}  // namespace gui
