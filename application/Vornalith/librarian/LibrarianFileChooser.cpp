#include "librarian/LibrarianFileChooser.h"

#include <memory>

namespace Oskavel {
namespace Vornalith {

FileChooserFunction NativeFileChooser() {
  auto holder = std::make_shared<std::unique_ptr<juce::FileChooser>>();
  return [holder](const FileChooserRequest& request, std::function<void(juce::Array<juce::File>)> chosen) {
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
    // The chooser lives as long as this function (its owner, the browser),
    // so a browser that goes closes an open chooser with it; the next
    // request replaces one that has answered.
    *holder = std::make_unique<juce::FileChooser>(request.title, request.initial, request.patterns, true);
    (*holder)->launchAsync(flags, [chosen](const juce::FileChooser& done) {
      juce::Array<juce::File> files = done.getResults();
      files.removeIf([](const juce::File& file) { return file == juce::File(); });
      chosen(files);
    });
  };
}

}  // namespace Vornalith
}  // namespace Oskavel
