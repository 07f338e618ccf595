/*
 * Keeps the map of collections behind one lock and passes changes on to the listeners. Inserting
 * and erasing touch only the map, and the broadcasts reach only the listeners, so a derived class
 * pairs the two itself; SetCollectionPreload alone does both.
 */
#include "Oskavel/SoundLibrary/SoundLibraryBase.h"

namespace Oskavel {

SoundLibraryBase::SoundLibraryBase() : listeners_(std::make_shared<ListenerListType>()) {}

// The derived part is already gone here, so a listener must not call the library's pure virtual
// operations through the pointer it gets.
SoundLibraryBase::~SoundLibraryBase() { listeners_->Call(&Listener::SoundLibraryDeleted, this); }

bool SoundLibraryBase::UpdateMetadataOfRow(std::int64_t row_id, ColumnSet columns_to_update, const Record& example) {
  RowIdSet ids;
  ids.AddValue(row_id);
  return UpdateMetadata(ids, std::move(columns_to_update), example);
}

bool SoundLibraryBase::SetCollectionPreload(const Poco::UUID& collection, bool preload) {
  {
    // The block ends before the listeners are called: the mutex is not recursive, so a listener
    // calling GetCollection would otherwise lock it twice on this thread.
    std::lock_guard<std::mutex> lock(collections_mutex_);
    auto it = collections_.find(collection);
    if (it == collections_.end() || it->second.preload == preload) return true;
    it->second.preload = preload;
  }
  // The caller's reference may point into data that a listener changes during the call; the copy
  // stays valid until the last one returns.
  const Poco::UUID uuid = collection;
  listeners_->Call(&Listener::CollectionPreloadChanged, this, uuid, preload);
  return true;
}

void SoundLibraryBase::AddListener(Listener* listener) { listeners_->Add(listener); }

void SoundLibraryBase::RemoveListener(Listener* listener) { listeners_->Remove(listener); }

SoundLibraryBase::CollectionMap SoundLibraryBase::GetCollections() const {
  std::lock_guard<std::mutex> lock(collections_mutex_);
  return collections_;
}

bool SoundLibraryBase::GetCollection(const Poco::UUID& uuid, CollectionInfo* info) const {
  std::lock_guard<std::mutex> lock(collections_mutex_);
  auto it = collections_.find(uuid);
  if (it == collections_.end()) return false;
  *info = it->second;
  return true;
}

bool SoundLibraryBase::InsertCollection(const Poco::UUID& uuid, const CollectionInfo& info) {
  std::lock_guard<std::mutex> lock(collections_mutex_);
  // emplace leaves an existing entry as it was: a second insert with another name returns false
  // and keeps the first name.
  return collections_.emplace(uuid, info).second;
}

void SoundLibraryBase::EraseCollection(const Poco::UUID& uuid) {
  std::lock_guard<std::mutex> lock(collections_mutex_);
  // Erasing an unknown UUID does nothing.
  collections_.erase(uuid);
}

void SoundLibraryBase::BroadcastCollectionsAdded(const UuidNameMap& collections) {
  const UuidNameMap copy = collections;
  listeners_->Call(&Listener::CollectionsAdded, this, copy);
}

void SoundLibraryBase::BroadcastCollectionsRemoved(const UuidNameMap& collections) {
  const UuidNameMap copy = collections;
  listeners_->Call(&Listener::CollectionsRemoved, this, copy);
}

void SoundLibraryBase::BroadcastSoundsAdded(const RowIdSet& row_ids) {
  const RowIdSet copy = row_ids;
  listeners_->Call(&Listener::SoundsAdded, this, copy);
}

void SoundLibraryBase::BroadcastSoundsRemoved(const RowIdSet& row_ids) {
  const RowIdSet copy = row_ids;
  listeners_->Call(&Listener::SoundsRemoved, this, copy);
}

void SoundLibraryBase::BroadcastSoundsChanged(const RowIdSet& row_ids) {
  const RowIdSet copy = row_ids;
  listeners_->Call(&Listener::SoundsChanged, this, copy);
}

}  // namespace Oskavel
