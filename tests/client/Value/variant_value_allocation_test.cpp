// Numbers and texts below 56 characters live inside the value: copying,
// assigning and comparing them allocates nothing. Its own executable: it
// replaces operator new to count allocations.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Oskavel/Value/VariantValue.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Oskavel::VariantValue;

// Allocations made by copying the value, assigning it over another, and
// comparing the two.
int AllocationsToCopyAssignAndCompare(const VariantValue& value) {
  VariantValue other = VariantValue::MakeInt(1);
  g_allocations = 0;
  g_counting = true;
  VariantValue copy(value);
  other = value;
  const bool equal = copy.Equals(other) && other == value;
  g_counting = false;
  EXPECT_TRUE(equal);
  return g_allocations;
}

TEST(VariantValueAllocation, CommonValuesCopyAndCompareWithoutTheHeap) {
  const VariantValue common[] = {
      VariantValue(),
      VariantValue::MakeInt(-7),
      VariantValue::MakeInt64(1),
      VariantValue::MakeFloat(0.25f),
      VariantValue::MakeText(std::string(55, 't')),
      VariantValue::MakeUuid(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
  };
  for (const auto& value : common) {
    SCOPED_TRACE(static_cast<int>(value.GetType()));
    EXPECT_EQ(AllocationsToCopyAssignAndCompare(value), 0);
  }
  // A long text is on the heap: one block per copy.
  EXPECT_EQ(AllocationsToCopyAssignAndCompare(VariantValue::MakeText(std::string(56, 'h'))), 2);
}

}  // namespace
