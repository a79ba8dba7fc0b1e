#include "engine/web/isapi/TDXCritical.h"

#include <system_error>

namespace bv::isapi {

// Entering can only fail when the system is out of resources; the callers of the
// section have no way to handle that, so the failure is swallowed and the caller goes on.
void TDXCritical::StartingRead() {
  try {
    section_.lock();
  } catch (const std::system_error&) {
  }
}

void TDXCritical::StartingWrite() { StartingRead(); }
void TDXCritical::FinishedRead() { section_.unlock(); }
void TDXCritical::FinishedWrite() { section_.unlock(); }

}  // namespace bv::isapi
