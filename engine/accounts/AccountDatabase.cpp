/*
 * Holds the state both account databases share behind one lock. A load is bracketed by BeginLoad
 * and EndLoad, FailLoad marks it failed, and CanSave allows a save only while a load is open and
 * has not failed. Log sends lines to the set sink or, without one, to the service log, prefixed
 * with the log prefix and the quoted server name. Missing account files are collected during a
 * load and named afterwards through Log.
 */
#include "engine/accounts/AccountDatabase.h"

#include "engine/shell/PathHelpers.h"
#include "engine/shell/ServerIni.h"
#include "platform/ServiceLog.h"

namespace bv::accounts {

AccountDatabase::AccountDatabase(std::string serverName, std::string logPrefix)
    : serverName_(std::move(serverName)),
      logPrefix_(std::move(logPrefix)),
      countryFactory_(BrokerCountryLookupFactory()) {}

void AccountDatabase::SetCountryLookupFactory(CountryLookupFactory factory) {
  std::lock_guard<std::mutex> guard(stateLock_);
  countryFactory_ = std::move(factory);
}

CountryLookupFactory AccountDatabase::GetCountryLookupFactory() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return countryFactory_;
}

void AccountDatabase::SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> guard(stateLock_);
  logSink_ = std::move(sink);
}

void AccountDatabase::Log(std::string_view line) const {
  // The sink is copied under the lock and called after the lock is released, so a sink that calls
  // back into this object does not block on stateLock_.
  LogSink sink;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    sink = logSink_;
  }
  if (sink) {
    sink(line);
  } else {
    plat::ServiceLog(logPrefix_ + " \"" + serverName_ + "\": " + std::string(line), plat::LogLevel::Warning);
  }
}

void AccountDatabase::SetDefaultRootFolder(std::string folder) {
  std::lock_guard<std::mutex> guard(stateLock_);
  defaultRootFolder_ = std::move(folder);
}

std::string AccountDatabase::GetDefaultRootFolder() const {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (!defaultRootFolder_.empty()) return defaultRootFolder_;
  }
  // An empty stored folder means none was set, so the folder under the configuration folder is
  // used instead.
  return shell::JoinPath(shell::ConfigFolder(), "BVRoot/");
}

bool AccountDatabase::IsLoaded() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return loaded_;
}

bool AccountDatabase::LoadFailed() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return loadFailed_;
}

void AccountDatabase::BeginLoad() {
  std::lock_guard<std::mutex> guard(stateLock_);
  loaded_ = true;
  loadFailed_ = false;
  missingFiles_.clear();
}

void AccountDatabase::NoteMissingAccountFile(std::string fileName) {
  std::lock_guard<std::mutex> guard(stateLock_);
  missingFiles_.push_back(std::move(fileName));
}

std::vector<std::string> AccountDatabase::MissingAccountFiles() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return missingFiles_;
}

void AccountDatabase::NameMissingAccountFiles() const {
  // Iterates over a copy, so Log is never called while stateLock_ is held.
  for (const std::string& file : MissingAccountFiles())
    Log("the account file " + shell::JoinPath(shell::ConfigFolder(), file) +
        " is missing: the server runs without stored accounts");
}

bool AccountDatabase::FailLoad(const std::string& why) {
  // Logged before the lock is taken, since Log takes the same lock.
  Log(why + "; nothing will be saved until it loads");
  std::lock_guard<std::mutex> guard(stateLock_);
  loadFailed_ = true;
  // Always false, so a loader can return FailLoad(...) directly.
  return false;
}

void AccountDatabase::EndLoad() {
  std::lock_guard<std::mutex> guard(stateLock_);
  loaded_ = false;
}

bool AccountDatabase::CanSave() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return loaded_ && !loadFailed_;
}

}  // namespace bv::accounts
