// StoreWatch: did every configuration write of this thread reach the disk, and what did
// the files hold before?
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
// StoreJournal: the writers also tell, just before they replace, create or remove a
// file, which file it is (NoteStoreWrite). While a journal is open on the thread it keeps
// what each file held before its first write (its bytes and mode, or that there was no
// file), and Restore puts them all back: a refused change leaves the folder as it found
// it, files it created included.
//
//   shell::StoreJournal journal;
//   ... change, then save: one write fails ...
//   std::string why;
//   if (!journal.Restore(&why)) ...   // a file stays as the change wrote it: why names it
//
// ReplaceFileWhole writes a file as every writer does: a temporary file beside it,
// synced, renamed over it; the file is replaced whole or not at all. CreateFolders makes
// a folder and the ones above it that are missing (the default home folders of new
// accounts and servers), each noted as made, so a journal removes them again.
//
// FolderTakesNewFiles(folder, bytes, why) answers, before anything is changed, whether a
// folder takes a new file of that size now: it creates a file there that never gets a
// name (O_TMPFILE; where the file system has none, a named one removed before anything
// is written to it) and reserves the bytes. A read-only folder or file system, a full
// disk and a folder of another user all answer false, with the reason in why.
//
// Thread: per thread. A server thread's failures (a client's password change) never
// count for an administration request on the service thread, nor enter its journal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace bv::shell {

// Called by the writers when a configuration file could not be written (error: errno),
// or with the reason in words.
void NoteStoreFailure(std::string_view file, int error);
void NoteStoreFailure(std::string_view file, std::string_view reason);
// Called by the writers just before they replace, create or remove a configuration file.
void NoteStoreWrite(const std::string& file);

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

class StoreJournal {
 public:
  // Keeps the writes of this thread until it ends (a journal opened inside another one
  // keeps them instead of the outer one while it is open).
  StoreJournal();
  ~StoreJournal();
  StoreJournal(const StoreJournal&) = delete;
  StoreJournal& operator=(const StoreJournal&) = delete;

  // Puts every file written since the journal began back as it was, the latest first:
  // its bytes and mode, or no file where there was none (a folder made is removed when
  // it is empty). A file already as it was is
  // not touched. False when one cannot be put back (it stays as the change left it);
  // why then names the first: "cannot put back <file>: <reason>". changed tells whether
  // a file was put back or removed. The journal stays open: what is written after it is
  // kept too, and Restore may be called again.
  bool Restore(std::string* why, bool* changed = nullptr);

 private:
  struct Before {
    std::string file;
    enum class Kind { Missing, Bytes, Unknown } kind = Kind::Unknown;  // Unknown: not a file it can read
    std::string bytes;
    mode_t mode = 0600;
  };
  friend void NoteStoreWrite(const std::string& file);
  static Before Read(const std::string& file);

  std::vector<Before> files_;
  StoreJournal* outer_;
};

// errno in *error when it fails; the temporary file is removed again.
bool ReplaceFileWhole(const std::string& path, std::string_view text, mode_t mode, int* error);
// As std::filesystem::create_directories; false with the reason in error.
bool CreateFolders(const std::string& path, std::error_code& error);

bool FolderTakesNewFiles(const std::string& folder, uint64_t bytes, std::string* why);

}  // namespace bv::shell
