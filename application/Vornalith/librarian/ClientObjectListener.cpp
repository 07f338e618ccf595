#include "librarian/ClientObjectListener.h"

namespace Oskavel {

ClientObjectListener::ClientObjectListener(ObjectRef object) : object_(std::move(object)) {
  if (object_) object_->AddListener(this);
}

ClientObjectListener::~ClientObjectListener() { SetObject(nullptr); }

void ClientObjectListener::SetObject(ObjectRef object) {
  ObjectRef old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (object == object_) return;
    old = object_;
    object_ = object;
  }
  // Registration and removal run without our lock: the object's listener
  // lock serialises them, and a notification in flight may need our lock.
  if (old) old->RemoveListener(this);
  if (object) object->AddListener(this);
  // `old` and the argument release their references on return.
}

ObjectRef ClientObjectListener::GetObject() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return object_;
}

void ClientObjectListener::ObjectDeleted(Object*) {
  ObjectRef gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone.swap(object_);
  }
  // Released here, after the member is null.
}

}  // namespace Oskavel
