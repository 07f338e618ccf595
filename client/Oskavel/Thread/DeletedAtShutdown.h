#pragma once
// Base of the process-wide objects that live until the application ends.
// Each registers itself on construction; DeleteAll, run once at the end of
// the application's shutdown, deletes them together in registration order.
// The messaging context goes last (see ZmqContext), after every object that
// may still hold sockets in it.
#include <mutex>
#include <vector>

namespace Oskavel {

class DeletedAtShutdown {
 public:
  struct Registry {
    std::recursive_mutex mutex;
    std::vector<DeletedAtShutdown*> objects;  // registration order
    bool deleted = false;                     // DeleteAll has run
  };

  // Appends this object to the registry. After DeleteAll nothing is
  // registered any more: such an object is its owner's to delete.
  DeletedAtShutdown();
  // Removes this object's entry, if it has one.
  virtual ~DeletedAtShutdown();
  DeletedAtShutdown(const DeletedAtShutdown&) = delete;
  DeletedAtShutdown& operator=(const DeletedAtShutdown&) = delete;

  // Deletes every registered object, oldest first, those registered as
  // deleted last after all others; an object registered by a destructor
  // while this runs is deleted in the same run. Afterwards the registry is
  // gone for good. Later calls do nothing.
  static void DeleteAll();

  // The registry, made on first use.
  static Registry& GetRegistry();

 protected:
  enum class DeletionOrder { kRegistration, kLast };
  explicit DeletedAtShutdown(DeletionOrder order);

 private:
  void Register();

  DeletionOrder order_ = DeletionOrder::kRegistration;
};

}  // namespace Oskavel
