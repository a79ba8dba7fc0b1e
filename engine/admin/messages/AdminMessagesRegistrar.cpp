// Compiled into the engine program: fills the dispatcher's handler table with the
// administration message handlers before main runs.
#include "engine/admin/messages/AdminMessageHandlers.h"

namespace {
const bool kAdminMessagesRegistered = (bv::admin::RegisterAdminMessageHandlers(), true);
}  // namespace
