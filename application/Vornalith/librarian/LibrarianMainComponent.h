#pragma once
// The main window's content. Until the librarian browser exists this is its
// least stand-in: the browser's size, its connection overlay over all of it,
// and the browser's commands registered by name, enabled only while an
// instrument is connected and nothing is busy.
#include "common/src/MainWindowComponentBase.h"

namespace Oskavel {
namespace Vornalith {

class LibrarianMainComponent : public MainWindowComponentBase, public juce::ApplicationCommandTarget {
 public:
  LibrarianMainComponent();

  void resized() override;

  juce::ApplicationCommandTarget* getNextCommandTarget() override;
  void getAllCommands(juce::Array<juce::CommandID>& commands) override;
  void getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) override;
  bool perform(const juce::ApplicationCommandTarget::InvocationInfo& info) override;
};

}  // namespace Vornalith
}  // namespace Oskavel
