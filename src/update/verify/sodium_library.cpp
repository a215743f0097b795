#include "update/verify/sodium_library.h"

#include <sodium.h>

namespace kalvoren::update {

bool sodium_ready() {
  // sodium_init returns 1 when another call already initialised it; the static makes every thread
  // wait for the first call.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace kalvoren::update
