#pragma once
// The images embedded in the program, found by name ("XButton_png": the file
// name with its dot made an underscore).
namespace Oskavel {
namespace Vornalith {

// The PNG bytes of the named image and their count, or null with a count of
// 0 for a null, empty or unknown name. Names are compared exactly (letter
// case included); the hash only narrows the search.
const char* GetNamedResource(const char* resource_name, int& size);

// The hash of a name: hash = hash * 31 + byte, the bytes taken as signed, in
// 32-bit two's-complement arithmetic.
int ResourceNameHash(const char* resource_name);

}  // namespace Vornalith
}  // namespace Oskavel
