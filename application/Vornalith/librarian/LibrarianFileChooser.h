#pragma once
// The file choosers of export and import behind one function, so that a
// test can answer them: the program's own is JUCE's asynchronous native
// chooser. The choice comes to a callback on the message thread; an empty
// list means the user cancelled.
#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Oskavel {
namespace Vornalith {

struct FileChooserRequest {
  enum class Mode { kOpenFiles, kSaveFile, kChooseFolder };
  Mode mode = Mode::kOpenFiles;
  juce::String title;
  juce::File initial;
  // File patterns, separated by ";" (for example "*.vnbundle").
  juce::String patterns;
  // A save chooser asks before it names a file that exists.
  bool warn_about_overwriting = false;
};

using FileChooserFunction =
    std::function<void(const FileChooserRequest& request, std::function<void(juce::Array<juce::File>)> chosen)>;

// JUCE's chooser, launched asynchronously; it lives as long as the
// function, or until the next request.
FileChooserFunction NativeFileChooser();

}  // namespace Vornalith
}  // namespace Oskavel
