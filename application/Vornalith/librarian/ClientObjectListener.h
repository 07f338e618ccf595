#pragma once
// Watches one object of the instrument's tree for user-interface code: holds
// one counted reference to it, is registered in its listener list exactly
// once, can be pointed at another object (or none) at any time, and lets go
// by itself when the instrument deletes the object.
//
// Threads: the constructor, the destructor and SetObject run on the message
// thread; the notifications (ObjectDeleted among them) come on the thread
// that delivers the object's changes, the client's "Client" thread. The
// member is guarded by a small lock so that both may touch it.
#include <mutex>

#include "Oskavel/Object/Object.h"
#include "Oskavel/Object/ObjectRef.h"

namespace Oskavel {

class ClientObjectListener : public Object::Listener {
 public:
  explicit ClientObjectListener(ObjectRef object = nullptr);
  ~ClientObjectListener() override;
  ClientObjectListener(const ClientObjectListener&) = delete;
  ClientObjectListener& operator=(const ClientObjectListener&) = delete;

  // Re-targets the listener; the same object again changes nothing.
  void SetObject(ObjectRef object);
  // A reference to the watched object, or null.
  ObjectRef GetObject() const;

  // Drops the watched object without unregistering: the object empties its
  // list itself right after.
  void ObjectDeleted(Object* object) override;

 private:
  mutable std::mutex mutex_;
  ObjectRef object_;
};

}  // namespace Oskavel
