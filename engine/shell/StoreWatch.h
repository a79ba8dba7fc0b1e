// StoreWatch: did every configuration write of this thread reach the disk?
//
// Every writer of a configuration file (WriteStoredFile and RemoveStoredFile of
// StoreJournal.h, the saves that cannot open their file) reports a failure here with the
// file and the reason. Whoever must know that what runs is what is stored watches its
// own thread while it saves:
//
//   shell::StoreWatch watch;
//   ... change, then save ...
//   if (watch.Failed()) refuse(watch.FirstFailure());   // "cannot write <file>: <reason>"
//
// The administration dispatcher watches each request (a change that did not reach the
// disk is refused and taken back), the engine's stop watches its final save (a failure
// ends the process with a non-zero status).
//
// ReplaceFileWhole writes a file as every writer does: a temporary file beside it,
// synced, renamed over it; the file is replaced whole or not at all.
//
// FolderTakesNewFiles(folder, bytes, why) answers, before anything is changed, whether a
// folder takes a new file of that size now: it creates a file there that never gets a
// name (O_TMPFILE; where the file system has none, a named one removed before anything
// is written to it) and reserves the bytes. A read-only folder or file system, a full
// disk and a folder of another user all answer false, with the reason in why.
//
// Thread: the failures a StoreWatch sees are those of its own thread: a server thread's
// (a client's password change) never count for an administration request on the
// service thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace bv::shell {

// Called by the writers when a configuration file could not be written (error: errno),
// or with the reason in words.
void NoteStoreFailure(std::string_view file, int error);
void NoteStoreFailure(std::string_view file, std::string_view reason);

class StoreWatch {
 public:
  StoreWatch();
  StoreWatch(const StoreWatch&) = delete;
  StoreWatch& operator=(const StoreWatch&) = delete;

  // A write of this thread failed since the watch began.
  bool Failed() const;
  // The first of them: "cannot write <file>: <reason>" (empty when none failed).
  std::string FirstFailure() const;

 private:
  uint64_t start_;
};

// errno in *error when it fails; the temporary file is removed again. Neither kept by a
// journal nor noted: the writers of StoreJournal.h use it.
bool ReplaceFileWhole(const std::string& path, std::string_view text, mode_t mode, int* error);

bool FolderTakesNewFiles(const std::string& folder, uint64_t bytes, std::string* why);

}  // namespace bv::shell
