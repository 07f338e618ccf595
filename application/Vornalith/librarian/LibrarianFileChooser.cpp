#include "librarian/LibrarianFileChooser.h"

#include <memory>

namespace Oskavel {
namespace Vornalith {

FileChooserFunction NativeFileChooser() {
  return [](const FileChooserRequest& request, std::function<void(juce::Array<juce::File>)> chosen) {
    int flags = juce::FileBrowserComponent::canSelectFiles;
    switch (request.mode) {
      case FileChooserRequest::Mode::kOpenFiles:
        flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                juce::FileBrowserComponent::canSelectMultipleItems;
        break;
      case FileChooserRequest::Mode::kSaveFile:
        flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles;
        if (request.warn_about_overwriting) flags |= juce::FileBrowserComponent::warnAboutOverwriting;
        break;
      case FileChooserRequest::Mode::kChooseFolder:
        flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
        break;
    }
    // The chooser must outlive its launch: its own callback lets it go.
    auto chooser = std::make_shared<juce::FileChooser>(request.title, request.initial, request.patterns, true);
    chooser->launchAsync(flags, [chooser, chosen](const juce::FileChooser& done) mutable {
      juce::Array<juce::File> files = done.getResults();
      files.removeIf([](const juce::File& file) { return file == juce::File(); });
      chosen(files);
      // Let go after the callback has returned, not inside the chooser's own call.
      juce::MessageManager::callAsync([chooser] {});
      chooser.reset();
    });
  };
}

}  // namespace Vornalith
}  // namespace Oskavel
