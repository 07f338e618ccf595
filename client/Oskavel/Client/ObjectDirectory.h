#pragma once
// What hands out the mirrors of the instrument's objects by path. The client
// is one; whoever only needs lookups depends on this alone.
#include <string>

#include "Oskavel/Object/ObjectRef.h"

namespace Oskavel {

class ObjectDirectory {
 public:
  virtual ~ObjectDirectory() = default;
  // The object at a "|"-separated path of the instrument's tree; none when
  // there is no such object or no connection.
  virtual ObjectRef GetObject(const std::string& path) = 0;
};

}  // namespace Oskavel
