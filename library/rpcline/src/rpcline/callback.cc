#include "rpcline/callback.h"

namespace rpcline {

closure::~closure() = default;

}  // namespace rpcline
