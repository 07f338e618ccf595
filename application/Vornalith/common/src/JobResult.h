#pragma once
// How a job that talked to the instrument ended, and what the user is to be
// told: the box's title and text (the program's own words for the
// operation), and why it failed (the transport, a deadline, the instrument's
// refusal), which the box adds as a last line where the operation allows.
#include <juce_core/juce_core.h>

#include "Oskavel/Client/CallOutcome.h"

namespace Oskavel {
namespace Vornalith {

struct JobResult {
  bool ok = true;
  // The failure's box; no box when the title is empty.
  juce::String title;
  juce::String message;
  CallOutcome why;
  // Whether the box adds why as a last line.
  bool show_why = false;

  static JobResult Ok() { return {}; }
  // A failure told in a box, with why the last request failed.
  static JobResult Failed(const juce::String& title, const juce::String& message, bool show_why = false) {
    JobResult result;
    result.ok = false;
    result.title = title;
    result.message = message;
    result.why = LastCallOutcome();
    result.show_why = show_why;
    return result;
  }
  // A failure nobody is told of (nothing was found to act on).
  static JobResult Quiet() {
    JobResult result;
    result.ok = false;
    result.why = LastCallOutcome();
    return result;
  }

  // The box's text: the message, then why when asked for and known.
  juce::String BoxText() const;
};

}  // namespace Vornalith
}  // namespace Oskavel
