// StoreJournal: a transaction over the configuration files, and the writers that take
// one.
//
// Every write of a configuration file goes through WriteStoredFile, RemoveStoredFile or
// CreateFolders (below), and each is handed the journal that keeps it, or kNoTakeBack
// where nothing may take it back (the engine's start and stop, a user's own password
// change, a web server thread's script settings): a maintainer sees at every write
// whether it can be taken back. A journal keeps what each file held before its first
// write of it (its bytes and mode, or that there was no file) and what each of its
// writes changed; Restore takes that out again, so a refused change leaves the folder as
// it found it, files and folders it made included.
//
//   shell::StoreJournal journal;
//   ... change, then save through the journal: one write fails ...
//   std::string why;
//   if (!journal.Restore(&why)) ...   // a file stays as the change wrote it: why names it
//
// A put-back never discards a write it did not make. A file that nobody but the
// journal wrote since its first write goes back whole. An ini file that another wrote
// meanwhile goes back key by key (StoredForm::Ini): each key the journal's writes
// changed takes its value from before them again, unless another changed it since
// (their value stands), and every other key keeps what the file holds now. A file of
// another form that another wrote meanwhile stays as it is and is named. The writers of
// ini files hold IniFileLock across their read, change and write, and Restore holds it
// too, so no write lands between its reading and its writing of a file.
//
// Thread: a journal is used by one thread at a time; the writers run on any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <utility>
#include <vector>

namespace bv::shell {

// How a file a journal keeps can be put back after another wrote it too.
enum class StoredForm {
  Whole,  // only whole: kept as it is, and named, when another wrote it meanwhile
  Ini,    // an ini file: key by key
};

class StoreJournal {
 public:
  StoreJournal() = default;
  StoreJournal(const StoreJournal&) = delete;
  StoreJournal& operator=(const StoreJournal&) = delete;

  // Takes out every change the journal's writes made since it began, the latest file
  // first (see above): a file goes back to its bytes and mode, or to no file where there
  // was none (a folder made is removed when it is empty). A file already as it was is not
  // touched. False when one cannot be put back (it stays as it is); why then names the
  // first: "cannot put back <file>: <reason>". changed tells whether a file was put back
  // or removed. The journal stays open: what is written through it later is kept too,
  // and Restore may be called again.
  bool Restore(std::string* why, bool* changed = nullptr);

  // What a file holds.
  struct State {
    enum class Kind { Missing, Bytes, Unknown } kind = Kind::Unknown;  // Unknown: not a file it can read
    std::string bytes;
    mode_t mode = 0600;
    bool operator==(const State& o) const {
      return kind == o.kind && (kind != Kind::Bytes || (bytes == o.bytes && mode == o.mode));
    }
  };

 private:
  struct KeyChange {
    std::string section, key;            // as written
    std::optional<std::string> origin;  // before the journal's change (none: no such key)
    std::optional<std::string> result;  // what its writes left
  };
  struct Kept {
    std::string file;
    StoredForm form = StoredForm::Whole;
    State before;              // before the journal's first write
    State last;                // what the journal last left in the file (a write, a put-back)
    bool outstanding = false;  // a change of the journal may be in the file
    bool alone = true;         // nobody else wrote the file since `before`
    std::map<std::pair<std::string, std::string>, KeyChange> keys;  // Ini: by lower-case section, key
    std::set<std::string> madeSections;  // Ini: lower-case names of sections its writes made
  };
  friend bool WriteStoredFile(StoreJournal*, const std::string&, std::string_view, mode_t, StoredForm, int*);
  friend bool RemoveStoredFile(StoreJournal*, const std::string&, int*);
  friend bool CreateFolders(StoreJournal*, const std::string&, std::error_code&);

  static State Read(const std::string& file);
  // What the file holds just before a write of the journal; its first write keeps it.
  State Before(const std::string& file);
  // A write of the journal went through: the file went from `was` to `now`.
  void Wrote(const std::string& file, StoredForm form, const State& was, State now);
  static void NoteKeyChanges(Kept& kept, const State& was, const State& now);
  bool PutBack(Kept& kept, bool* changed, std::string* reason);
  Kept* Find(const std::string& file);

  std::vector<Kept> files_;
};

// Written for good: outside any administration request, nothing takes it back.
inline constexpr StoreJournal* kNoTakeBack = nullptr;

// The writers of the configuration. Each takes the journal that keeps what it writes
// (kNoTakeBack: written for good).
//   WriteStoredFile   the file replaced whole (ReplaceFileWhole)
//   RemoveStoredFile  the file removed (one that is not there is no failure)
//   CreateFolders     as std::filesystem::create_directories, each folder it makes kept
//                     as made (the default home folders of new accounts and servers)
// The first two note a failure for StoreWatch (file and reason) and answer false with
// errno in *error; CreateFolders answers the reason in error, its callers say what it
// means.
bool WriteStoredFile(StoreJournal* journal, const std::string& path, std::string_view text, mode_t mode,
                     StoredForm form, int* error);
bool RemoveStoredFile(StoreJournal* journal, const std::string& path, int* error);
bool CreateFolders(StoreJournal* journal, const std::string& path, std::error_code& error);

}  // namespace bv::shell
