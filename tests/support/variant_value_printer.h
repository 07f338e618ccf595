#pragma once
// Lets test failures show variant values by kind and text.
#include <ostream>

#include "Oskavel/Value/VariantValue.h"

namespace Oskavel {

inline void PrintTo(const VariantValue& value, std::ostream* out) {
  *out << "VariantValue(type " << static_cast<int>(value.GetType()) << ", " << value.ToText() << ")";
}

}  // namespace Oskavel
