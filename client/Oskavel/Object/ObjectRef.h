#pragma once
// An intrusive counted reference to an Object: taking one calls the
// object's AddRef, dropping one its Release. Code outside the client core
// keeps objects only through it.
#include <boost/intrusive_ptr.hpp>

namespace Oskavel {

class Object;

void intrusive_ptr_add_ref(Object* object);
void intrusive_ptr_release(Object* object);

using ObjectRef = boost::intrusive_ptr<Object>;

}  // namespace Oskavel
