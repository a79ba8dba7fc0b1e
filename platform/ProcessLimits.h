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

// A few descriptors held open on /dev/null, so that the process keeps some when a flood
// of connections takes the rest. A listener that runs out gives them back at once (its
// log line, the configuration files and the sanitizer runtime need a descriptor or two)
// and accepts again only once the whole reserve is held again. Thread-safe.
void ReserveSpareDescriptors(int count);
void ReleaseSpareDescriptors();
// True when the whole reserve is held (taking back what it can).
bool RestoreSpareDescriptors();

}  // namespace plat
