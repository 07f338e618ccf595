#pragma once
// What an import tells the set-list windows, on the message thread: set
// lists it replaced on the instrument (their windows load them again) and
// set lists its undo deleted (their windows close). The set-list window
// manager answers it; the import knows only this.
#include <vector>

#include <Poco/UUID.h>

namespace Oskavel {
namespace Vornalith {

class SetListWindowUpdates {
 public:
  virtual ~SetListWindowUpdates() = default;
  virtual void SetListsReplaced(const std::vector<Poco::UUID>& set_lists) = 0;
  virtual void SetListsDeleted(const std::vector<Poco::UUID>& set_lists) = 0;
};

}  // namespace Vornalith
}  // namespace Oskavel
