#pragma once
// Stores an enumeration in another numbering through a table: entry i is
// the stored number of local value i. Values are read by their integer
// reading (int32 payload, else 0).
#include <array>
#include <cstddef>
#include <cstdint>

#include "Oskavel/Parameter/ParameterStorageConverter.h"

namespace Oskavel {

template <typename StoredEnum, typename LocalEnum, std::size_t kSize, std::int32_t kDefault>
class TableMappingStorageConverter : public ParameterStorageConverter {
 public:
  explicit TableMappingStorageConverter(const std::array<std::int32_t, kSize>& table) : table_(table) {}

  // table[value]; a value outside the table gives the default.
  VariantValue ToStorage(const ParameterDescriptor&, const VariantValue& value) const override {
    const std::int32_t index = value.AsInt();
    if (index < 0 || static_cast<std::size_t>(index) >= kSize) return VariantValue::MakeInt(kDefault);
    return VariantValue::MakeInt(table_[static_cast<std::size_t>(index)]);
  }

  // The index of the first entry equal to the value; the default when none is.
  VariantValue FromStorage(const ParameterDescriptor&, const VariantValue& value) const override {
    const std::int32_t stored = value.AsInt();
    for (std::size_t i = 0; i < kSize; ++i) {
      if (table_[i] == stored) return VariantValue::MakeInt(static_cast<std::int32_t>(i));
    }
    return VariantValue::MakeInt(kDefault);
  }

 private:
  std::array<std::int32_t, kSize> table_;
};

}  // namespace Oskavel
