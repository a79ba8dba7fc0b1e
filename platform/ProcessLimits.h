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
// and accepts again only once the whole reserve is held again, with the headroom below
// free beside it. Thread-safe.
void ReserveSpareDescriptors(int count);
void ReleaseSpareDescriptors();
// True when the whole reserve is held (taking back what it can).
bool RestoreSpareDescriptors();

// Free descriptors a listener leaves to the rest of the process: a logged-in user's
// transfer (a passive listener, its data connection, the file), a configuration file,
// a log line.
constexpr int kDescriptorHeadroom = 4;
// Whether kDescriptorHeadroom descriptors are still free now that `taken` was accepted;
// false means that connection took one of them and the listener stops. Free of system
// calls while no descriptor in the upper half of the limit was taken by an accept in the
// last minute (descriptors are handed out lowest first, so the table fills through that
// half), nor NoteDescriptorsShort called; counted otherwise. Thread-safe.
bool KeepsDescriptorHeadroom(int taken);
// An accept failed for want of descriptors: the limit is read again, and accepts count
// the free descriptors for the next minute.
void NoteDescriptorsShort();
// Whether `count` descriptors can be opened now (opens and closes them). Thread-safe.
bool DescriptorsFree(int count);

}  // namespace plat
