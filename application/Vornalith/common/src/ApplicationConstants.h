#pragma once
// Values the whole user interface shares, built before the application
// object and never changed.
#include <array>

#include <Poco/UUID.h>
#include <juce_graphics/juce_graphics.h>

namespace Oskavel {
namespace Vornalith {

// The display name of each sound-database data type, indexed by the value of
// UldaProtocolMessage.SoundDatabase.DataType (0 to 17). The last entry, the
// multi-lane step sequence, is empty.
extern const std::array<const char*, 18> DataTypeDisplayNames;

// The display name of a data type number as the instrument sends it: numbers
// outside the table (the instrument may know types this program does not)
// read as "Unknown".
juce::String DataTypeDisplayName(int data_type);

// The instrument's initial performance, which fills every empty set-list slot.
extern const Poco::UUID InitPerformanceUuid;

// The 90 characters allowed in object names, a blank first.
extern const char* const NameCharacterSet;

// The foreground colour of the whole user interface.
extern const juce::Colour TextColour;

// The background of the main window's content, the dialogs and alert boxes.
extern const juce::Colour BackgroundColour;

}  // namespace Vornalith
}  // namespace Oskavel
