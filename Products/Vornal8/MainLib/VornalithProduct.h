#pragma once
// What makes an instrument a Vornalith, and where its objects are: the
// product code it reports when identified, the oldest firmware the
// librarian works with, and the paths of the objects the librarian reads
// and writes in its tree.
namespace Oskavel::Vornal8 {

// ClientIdentifyServerResponse.product_name_code of every Vornalith.
inline constexpr const char* kProductCode = "q47200";
// Three numbers, compared in turn.
inline constexpr const char* kMinimumFirmwareVersion = "1.0.3";
// The product's name in the librarian's files.
inline constexpr const char* kProductName = "vornalith";

// The root of the object tree: an instrument without one is not usable.
inline constexpr const char* kRootPath = "|";
// The instrument's system settings and the product's own object.
inline constexpr const char* kSystemPreferencesPath = "|System Preferences";
inline constexpr const char* kProductObjectPath = "|vornalith";
// The firmware version as the instrument shows it.
inline constexpr const char* kVersionPath = "|System Preferences|Version|Version";
// The performance that plays (its value is the performance's row id).
inline constexpr const char* kCurrentPerformanceSelectPath = "|Current Performance|Select";
// The active set list (row id), its slot being played (-1: none), its name
// and its 64 items.
inline constexpr const char* kSetListSelectPath = "|vornalith|Set List Select";
inline constexpr const char* kSetListSlotPath = "|vornalith|Set List Slot";
inline constexpr const char* kSetListPath = "|vornalith|Set List";

}  // namespace Oskavel::Vornal8
