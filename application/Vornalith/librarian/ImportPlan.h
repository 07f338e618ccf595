#pragma once
// What an import is to do: one entry per item record of the chosen files,
// in the order the files were chosen and the records lie in them. The items'
// bytes (and the records an import replaces, kept for undo) wait in a
// private temporary file, not in memory, so an import of any size keeps
// only its entries' names and marks here. The plan belongs to the import's
// scan until the import action takes it over; one thread uses it at a time.
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/UUID.h>

namespace Oskavel {
namespace Vornalith {

// Byte strings appended to an unnamed temporary file (gone with the store,
// also when the program ends), read back by where they lie.
class ItemStore {
 public:
  struct Ref {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool valid = false;
  };

  ItemStore() = default;
  ~ItemStore();
  ItemStore(const ItemStore&) = delete;
  ItemStore& operator=(const ItemStore&) = delete;

  // False when the temporary file cannot be made or written (a full disk).
  bool Append(const std::string& bytes, Ref* ref);
  bool Read(const Ref& ref, std::string* bytes);
  std::uint64_t Size() const { return end_; }

 private:
  // Appends wait here and go to the file a block at a time.
  static constexpr std::size_t kBlockBytes = 1 << 20;
  bool Open();
  bool WritePending();
  int descriptor_ = -1;
  std::uint64_t end_ = 0;      // what was appended
  std::uint64_t written_ = 0;  // what of it is in the file
  std::string pending_;
};

struct ImportEntry {
  // Set when the plan is made.
  ItemStore::Ref item;    // the record as the file holds it
  std::string type_name;  // storage type name of payload 0
  std::string name;       // of its ObjectInfo
  Poco::UUID uuid;        // of its ObjectInfo (null when it holds none)
  bool write_protected = false;  // as its ObjectInfo says
  std::size_t file = 0;   // index of the file it came from
  bool make_unique = false;
  bool no_update_required = false;
  bool overwrite = false;
  // Set by perform.
  // A set list whose slots the last perform changed to new UUIDs, as it
  // was sent; rewritten from the file's record at every perform, since a
  // redo gives the performances it names new UUIDs again.
  bool rewritten = false;
  ItemStore::Ref rewritten_item;
  // The record the last perform replaced (an overwrite, or an unchanged set
  // list it rewrote), exported just before: what undo puts back, whatever
  // happened to the record between the dry run and the perform.
  ItemStore::Ref replaced_record;
  // What of the last perform is still on the instrument for this entry:
  // cleared as undo (or a failed perform) takes it back, so a run that
  // stopped part way knows what is left.
  bool performed = false;
  bool created = false;   // a record that was not there before
  bool replaced = false;  // an existing record was replaced
  Poco::UUID imported_uuid;
};

struct ImportPlan {
  ItemStore store;
  std::vector<ImportEntry> entries;
  std::size_t num_files = 0;
};

}  // namespace Vornalith
}  // namespace Oskavel
