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
// and accepts again only once the whole reserve is held again, with what it leaves
// below free beside it; while they are given back, no listener takes them
// (DescriptorsToLeave). Thread-safe. ReserveSpareDescriptors also opens what
// DescriptorsFree counts with, while descriptors are plenty.
void ReserveSpareDescriptors(int count);
void ReleaseSpareDescriptors();
// True when the whole reserve is held (taking back what it can).
bool RestoreSpareDescriptors();

// Free descriptors a listener leaves to the rest of the process: a configuration file,
// a log line, the sanitizer runtime.
constexpr int kDescriptorHeadroom = 4;
// Free descriptors every listener but the administration endpoint's leaves beside the
// headroom: a flood on the servers' ports cannot keep the administrator out.
constexpr int kEndpointReserve = 4;
// At most this many descriptors are left free by a listener, the promises below included,
// and never more than half the limit: a listener always has the other half.
constexpr int kMostLeftFree = 64;

// Descriptors promised to sessions already admitted, for the work they may start at any
// moment (a logged-in FTP session's transfer: its passive listener or data socket, the
// data connection and the file). Every listener leaves them free beside the headroom, so
// that a flood of new connections cannot take them. A promise holds from Hold until it
// is held again or destroyed. Thread-safe.
class DescriptorPromise {
 public:
  DescriptorPromise() = default;
  ~DescriptorPromise() { Hold(0); }
  DescriptorPromise(const DescriptorPromise&) = delete;
  DescriptorPromise& operator=(const DescriptorPromise&) = delete;
  // Replaces what this promise held by count.
  void Hold(int count);
  int Held() const { return held_; }

 private:
  int held_ = 0;
};
// Every descriptor promised now.
int DescriptorsPromised();
// The free descriptors a listener leaves: the headroom, the promises, `beside` (the
// endpoint's reserve, for the other listeners) and the spare reserve while it is given
// back (those are for the rest of the process, not for more connections), within
// kMostLeftFree and half the limit.
int DescriptorsToLeave(int beside = 0);

// Whether DescriptorsToLeave(beside) descriptors are still free now that `taken` was
// accepted; false means that connection took one of them and the listener stops. Free
// of system calls while no descriptor near the top of the table (its upper half, and
// beyond twice what is left free from its end) was taken by an accept in the last
// minute (descriptors are handed out lowest first, so the table fills through there),
// nor NoteDescriptorsShort called; counted otherwise. Thread-safe.
bool KeepsDescriptorHeadroom(int taken, int beside = 0);
// An accept failed for want of descriptors: the limit is read again, and accepts count
// the free descriptors for the next minute.
void NoteDescriptorsShort();
// Whether `count` descriptors can be opened now: the limit less those open, counted in
// /proc/self/fd through a descriptor kept for it (none of the free ones is taken to
// count them); without /proc, up to kMostLeftFree are opened and closed. Thread-safe.
bool DescriptorsFree(int count);

// Whether a system call's failure (errno) says the process or the system is short of
// descriptors or memory, rather than anything about what it was asked for: an answer
// then says so, never that a file is missing or a right lacking.
bool ShortOfResources(int error);

}  // namespace plat
