// IndexThread: one pass of the MD5 file index of an FTP server.
//
// Walks every account folder, makes one record per file and folder, hands each record
// to the server thread as soon as it is made (the sink, the server thread's
// AddIndexLine), and at the end writes the whole index to "Index.diz-<server>" in the
// program folder, replacing the old file atomically (CR LF lines). The old file only
// decides the order: records that a line of the old file begins with come after the
// new ones. Every file is hashed again on every pass.
//
// Record: path?size?date?kind?digest
//   path    real path without a trailing '/'
//   size    decimal bytes (0 for folders)
//   date    last-write time, local: "Mar 05 14:07" in the current year, else "Mar 05  2004"
//   kind    'd' folder, '-' file
//   digest  MD5 as 32 upper-case hexadecimal digits; 32 zeros for folders, for files
//           that cannot be read (they are skipped, the pass goes on) and for anything
//           that is not a regular file
// A stop request ends the pass within one 1 MiB block: the record being hashed is
// dropped whole, so no short or partial digest is ever published.
//
// Folder list entries: 'i' + folder (walked with its subfolders) or '-' + folder (that
// folder only), as ftpPermissions::GetAllPaths gives them. Symbolic links to folders
// are recorded but never descended (no loops).
//
// Threads: created and owned by the server thread, which frees it (the destructor
// requests a stop and joins). Runs at idle priority (best effort). The sink is
// called on the index thread; RequestStop and IsStopping from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/net/ftp/FtpListFormat.h"
#include "engine/shell/SharedNames.h"
#include "platform/LoopThread.h"

namespace bv::ftp {


class IndexThread : public plat::LoopThread {
 public:
  using RecordSink = std::function<void(const std::string& record)>;

  struct Options {
    std::chrono::milliseconds pause{1};  // before each folder and each entry after the first
    size_t blockSize = 1048576;          // read block of the hash (the stop granularity)
    net::FtpLocalTimeFn localTime = net::FtpSystemLocalTime;
    int64_t now = 0;                     // 0: the system clock
  };

  // The program folder joined with "Index.diz-" and the server name.
  static std::string IndexFileName(const std::string& programFolder, const std::string& serverName);

  IndexThread(std::string serverName, std::vector<std::string> folderList, std::string indexFile,
              RecordSink sink, Options options);
  IndexThread(std::string serverName, std::vector<std::string> folderList, std::string indexFile,
              RecordSink sink);
  ~IndexThread() override;

  void RequestStop();
  bool IsStopping() const { return stop_.load(); }

  // One pass on the calling thread (the thread body runs it). True when the index file
  // was written; false when it could not be.
  bool RunPass();
  // The records of the last pass in file order (new, then found).
  std::vector<std::string> Result() const;
  const std::string& ServerName() const { return serverName_; }

  // "Mar 05 14:07" or "Mar 05  2004" (English month names).
  static std::string DateText(int64_t mtime, const Options& options);

 protected:
  void Execute() override;

 private:
  void walk(const std::string& folder, bool withSubfolders);
  void makeRecord(char kind, std::string path, uint64_t size, int64_t mtime, bool regularFile);
  // nullopt when a stop came during the hash.
  std::optional<std::string> hashFile(const std::string& path);
  void pause();
  void loadPrevious();
  bool writeIndexFile(const std::vector<std::string>& lines) const;

  const std::string serverName_;
  std::vector<std::string> folderList_;
  const std::string indexFile_;
  RecordSink sink_;
  Options options_;
  std::atomic<bool> stop_{false};

  std::unordered_set<std::string> visited_;
  std::unordered_set<std::string> previous_;  // old lines without their digest
  std::vector<std::string> newRecords_;
  std::vector<std::string> foundRecords_;
  mutable std::mutex resultLock_;
  std::vector<std::string> result_;
  std::vector<char> buffer_;
};

// The index lines a server thread keeps for the MD5 command. Thread-safe.
class ftpIndexLines {
 public:
  void Clear();
  void Add(const std::string& record);
  // The digest of the first record of that real path (a trailing '/' is ignored); ""
  // when there is none or its digest is the 32 zeros.
  std::string DigestOf(std::string_view realPath) const;
  size_t Size() const;

  // Splits a record into path and digest; false when it is no record.
  static bool SplitRecord(std::string_view record, std::string& path, std::string& digest);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
  std::unordered_map<std::string, std::string> firstDigest_;
};

}  // namespace bv::ftp
