// Process set-up the engine runs once at start, before any thread.
#pragma once

namespace plat {

// Raises the soft RLIMIT_NOFILE to the hard limit; returns the soft limit now in
// force. (The default 1024 is about 300 FTP sessions with their data and look-up
// sockets.)
long RaiseFileLimit();
// Opens /dev/null on any of descriptors 0-2 that is closed, so that a socket never
// becomes fd 1 or 2 and receives stray diagnostics.
void KeepStdFdsOpen();
// Writes to a closed socket or pipe report EPIPE instead of killing the process.
void IgnoreSigpipe();

}  // namespace plat
