// StoreWatch: did every configuration write of this thread reach the disk?
//
// Every writer of a configuration file (IniFile::UpdateFile, the account and
// folder-rights files and their removal, the saves that cannot open their file) reports a
// failure here with the file and the reason. Whoever must know that what runs is what is
// stored watches its own thread while it saves:
//
//   shell::StoreWatch watch;
//   ... change, then save ...
//   if (watch.Failed()) refuse(watch.FirstFailure());   // "cannot write <file>: <reason>"
//
// The administration dispatcher watches each request (a change that did not reach the
// disk is refused and taken back), the engine's stop watches its final save (a failure
// ends the process with a non-zero status).
//
// FolderTakesNewFiles(folder, bytes, why) answers, before anything is changed, whether a
// folder takes a new file of that size now: it creates a hidden file there, reserves the
// bytes and removes it again. A read-only folder or file system, a full disk and a folder
// of another user all answer false, with the reason in why.
//
// Thread: per thread. A server thread's failures (a client's password change) never
// count for an administration request on the service thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

bool FolderTakesNewFiles(const std::string& folder, uint64_t bytes, std::string* why);

}  // namespace bv::shell
