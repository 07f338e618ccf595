#include "librarian/LibrarianMainComponent.h"

#include "common/src/ApplicationBase.h"
#include "common/src/CommandIds.h"

namespace Oskavel {
namespace Vornalith {

LibrarianMainComponent::LibrarianMainComponent() {
  setSize(800, 600);
  if (ApplicationBase* app = ApplicationBase::GetInstance()) {
    if (app->commandManager != nullptr) app->commandManager->registerAllCommandsForTarget(this);
  }
}

void LibrarianMainComponent::resized() { connectionComponent->setBounds(getLocalBounds()); }

juce::ApplicationCommandTarget* LibrarianMainComponent::getNextCommandTarget() {
  return findFirstTargetParentComponent();
}

void LibrarianMainComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
  for (const juce::CommandID id : {kBackup, kRestore, kImport, kExport, kExportBundle, kDuplicate, kNewSetList,
                     kOpenSetListEditor, kSelectOnSynth, kDelete, kSelectAll, kDeselectAll})
    commands.add(id);
}

void LibrarianMainComponent::getCommandInfo(juce::CommandID command_id, juce::ApplicationCommandInfo& result) {
  const char* name = nullptr;
  switch (command_id) {
    case kBackup: name = "Backup..."; break;
    case kRestore: name = "Restore..."; break;
    case kImport: name = "Import..."; break;
    case kExport: name = "Export..."; break;
    case kExportBundle: name = "Export Bundle..."; break;
    case kDuplicate: name = "Duplicate"; break;
    case kNewSetList: name = "New Set List"; break;
    case kOpenSetListEditor: name = "Open Set List Editor"; break;
    case kSelectOnSynth: name = "Select On Synth"; break;
    case kDelete: name = "Delete"; break;
    case kSelectAll: name = "Select All"; break;
    case kDeselectAll: name = "Deselect All"; break;
    default: return;
  }
  result.setInfo(name, name, "Librarian", 0);
  // What these commands do comes with the browser; until then none can run.
  result.setActive(false);
}

bool LibrarianMainComponent::perform(const juce::ApplicationCommandTarget::InvocationInfo&) { return false; }

}  // namespace Vornalith
}  // namespace Oskavel
