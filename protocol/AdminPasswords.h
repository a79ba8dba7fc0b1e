// The password a new or reset administrator gets: a fixed function of the name, shared by
// the engine (which sets it) and the desktop program (which keeps authenticating after
// resetting its own administrator). It is predictable by design; an operator is expected
// to change it. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace bv::protocol {

std::string DefaultAdminPassword(std::string_view name);

}  // namespace bv::protocol
