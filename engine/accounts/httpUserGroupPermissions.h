// One account of a web domain: a user or a group, with its password, limits, byte
// counters and quota, and its running requests.
//
// The account is stored as a section of the domain's account file, named after the
// account, with twelve keys: "Group", "Password" (every byte inverted), "UD Ratio",
// "Max Account Connections", "Max IP Connections", "Idle Timeout" (600 when missing or
// not a number), "Upload Bytes", "Download Bytes", "Usage Quota", "Maximum Quota",
// "Max Download Rate", "Max Upload Rate". The 64-bit values are read as decimal reals
// truncated toward zero ("1E2" is 100); a value that is no number reads as 0 and is
// logged. Running requests are never stored.
//
// A user falls back on its group for limits it does not set; those fallbacks live in
// the domain and go one level, to a group only.
//
// The values and counters it shares with FTP accounts are in AccountValues.
//
// Ownership and threads: the domain creates accounts and holds them in shared_ptr;
// worker threads may keep an account after the domain dropped it, as long as the
// domain itself exists. Any thread may call any operation: the scalar fields share
// one lock, the request counts have their own, and neither is held while another lock
// is taken (nor while IniFileLock is taken).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/accounts/AccountValues.h"
#include "platform/SlotCounter.h"

namespace bv::shell {
class IniFile;
class StoreJournal;
}

namespace bv::accounts {

class httpDomainPermissions;

inline constexpr int kDefaultHttpIdleTimeout = 600;

class httpUserGroupPermissions : public AccountValues {
 public:
  explicit httpUserGroupPermissions(httpDomainPermissions* owner);

  // Kind (true: group), name, then the section's values (from the given ini object, or
  // read from the account file when none).
  void Init(const std::string& name, bool isGroup, const shell::IniFile* ini = nullptr);
  // Sets the name. Renaming an account (exact comparison) erases the old name's section
  // and deletes its legacy rights file ("HTTP - user|group - <server> - <name>.hcf"),
  // kept by the journal (StoreWatch.h; shell::kNoTakeBack: for good), as every write here.
  void Rename(shell::StoreJournal* journal, const std::string& name);
  void LoadFrom(const shell::IniFile& ini);
  void SaveTo(shell::IniFile& ini) const;
  bool Load();                              // opens the account file itself
  bool Save(shell::StoreJournal* journal);  // writes the section to disk itself
  // A removed account: its section is written, or erased when it was removed for good.
  void Flush(shell::StoreJournal* journal);

  void SetIsGroup(bool isGroup);
  // False and no change for a group account or a group the domain does not have.
  bool SetGroupName(const std::string& group) override;
  // Also sets both byte counters to 0.
  void SetUDRatio(double value);
  int64_t GetUploadBytes() const;
  void SetUploadBytes(int64_t value);
  int64_t GetDownloadBytes() const;
  void SetDownloadBytes(int64_t value);
  void AddUploadBytes(int64_t count);
  void AddDownloadBytes(int64_t count);

  // Running requests counted step by step (see also TryAddConnection).
  void IncAccountConnections();
  void DecAccountConnections();
  void IncIPConnections(std::string_view address);
  void DecIPConnections(std::string_view address);

 private:
  std::string LegacyRightsFile(const std::string& name, bool isGroup) const;

  httpDomainPermissions* const owner_;
  // Added to by every request's thread: kept per thread group, off the lines of the
  // values requests read.
  plat::SlotCounter uploadBytes_;
  plat::SlotCounter downloadBytes_;
};

}  // namespace bv::accounts
