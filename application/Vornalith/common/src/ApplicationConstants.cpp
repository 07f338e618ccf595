/*
 * Defines the constants the user interface shares, plus a range-checked lookup that turns a data
 * type number into its display name.
 */
#include "common/src/ApplicationConstants.h"

namespace Oskavel {
namespace Vornalith {

const std::array<const char*, 18> DataTypeDisplayNames{
    "Unknown",       "Sample",           "Multisample",      "Multisample Set", "Program",     "Performance",
    "Arpeggio Pattern", "Piano Type",    "Scale",            "Wave Sequence",   "Step Sequence", "Vector EG",
    "Effect",        "WSeq Master Lane", "WSeq Timing Lane", "Value Lane",      "Set List",    ""};

juce::String DataTypeDisplayName(int data_type) {
  // 4 gives "Program" and 17 the empty last entry, while -1 and 18 fail this test and read as
  // "Unknown", so no number reaches past the table.
  if (data_type < 0 || static_cast<size_t>(data_type) >= DataTypeDisplayNames.size()) return "Unknown";
  return DataTypeDisplayNames[static_cast<size_t>(data_type)];
}

const Poco::UUID InitPerformanceUuid("326e443a-36fb-11e9-b01c-0023dfdf0b87");

const char* const NameCharacterSet =
    " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:;\"!?,-.~/&'+<=>@#$%*()_[]|";

const juce::Colour TextColour(0xffb3b3b3);
const juce::Colour BackgroundColour(0xff242424);

}  // namespace Vornalith
}  // namespace Oskavel
