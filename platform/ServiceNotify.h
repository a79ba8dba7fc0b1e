// Readiness and state reports to the service manager that started the process.
//
//   plat::NotifyServiceManager("READY=1");
//
// The manager names a datagram socket in NOTIFY_SOCKET (a file path, or an abstract
// name written with a leading '@'); each call sends the state text there as one
// datagram. Without the variable (not started as a notify service) nothing is sent.
//
// Threads: any thread; no state is kept between calls.
#pragma once

#include <string_view>

namespace plat {

// True when the datagram was sent.
bool NotifyServiceManager(std::string_view state);

}  // namespace plat
