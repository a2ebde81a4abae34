#include "vornix/IBinder.h"

namespace vornix {

status_t IBinder::flatten(FlatBinder*) { return BAD_TYPE; }

}  // namespace vornix
