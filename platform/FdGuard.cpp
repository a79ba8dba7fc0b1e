/*
 * Destruction closes a still-held descriptor and runs the drop callback; after release() both are
 * skipped.
 */
#include "platform/FdGuard.h"

#include <unistd.h>

namespace plat {

FdGuard::~FdGuard() {
  if (fd_ >= 0) ::close(fd_);
  if (onDrop_) {
    // The callback's exceptions are swallowed so the destructor never throws.
    try {
      onDrop_();
    } catch (...) {
    }
  }
}

}  // namespace plat
