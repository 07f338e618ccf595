#pragma once
// Tells its listeners that something about it changed; they ask it what.
#include "Oskavel/Util/ListenerList.h"

namespace Oskavel {

class ChangeBroadcaster {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void BroadcasterChanged(ChangeBroadcaster* broadcaster) = 0;
  };

  ChangeBroadcaster() = default;
  virtual ~ChangeBroadcaster() = default;
  ChangeBroadcaster(const ChangeBroadcaster&) = delete;
  ChangeBroadcaster& operator=(const ChangeBroadcaster&) = delete;

  // A listener is added once however often it is added; RemoveChangeListener
  // waits until no other thread is calling it (see ListenerList).
  void AddChangeListener(Listener* listener) { listeners_.Add(listener); }
  void RemoveChangeListener(Listener* listener) { listeners_.Remove(listener); }

 protected:
  // BroadcasterChanged(this) on every listener, in the order they were added,
  // on the calling thread.
  void SendChangeMessage() { listeners_.Call(&Listener::BroadcasterChanged, this); }

 private:
  ListenerList<Listener> listeners_;
};

}  // namespace Oskavel
