// Shared helpers of the account tests: a private configuration folder per test and
// a country lookup with a fixed table.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/accounts/CountryLookup.h"
#include "engine/accounts/ftpPermissions.h"
#include "engine/accounts/httpServerPermissions.h"
#include "engine/shell/IniFile.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/TextHelpers.h"

namespace bv::accounts::testing {

// A fresh folder under the system temp folder, made the configuration folder for the
// test's lifetime and removed afterwards.
class TempConfigFolder {
 public:
  TempConfigFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bv-accounts-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    shell::SetConfigFolder(path_.string() + "/");
  }
  ~TempConfigFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// section -> key -> value, sections and keys folded to lower case.
using IniMap = std::map<std::string, std::map<std::string, std::string>>;
inline IniMap Contents(const std::filesystem::path& path) {
  shell::IniFile ini;
  EXPECT_TRUE(ini.Load(path.string()));
  IniMap map;
  for (const std::string& section : ini.ReadSections()) {
    auto& keys = map[shell::LowerCase(section)];
    for (const auto& [key, value] : ini.ReadSectionValues(section)) keys[shell::LowerCase(key)] = value;
  }
  return map;
}

// Copies every file of a fixture folder into the test's configuration folder.
inline void CopyFixture(const std::string& name, const TempConfigFolder& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(BV_ACCOUNTS_FIXTURES) / name)) {
    std::filesystem::copy_file(entry.path(), folder.path() / entry.path().filename());
  }
}

class FakeCountryLookup final : public CountryLookup {
 public:
  explicit FakeCountryLookup(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  bool LookUpFullName(std::string_view address, std::string& name) const override {
    const auto it = table_.find(std::string(address));
    name = it == table_.end() ? "-" : it->second;
    return true;
  }

 private:
  std::map<std::string, std::string> table_;
};

inline CountryLookupFactory FakeCountries(std::map<std::string, std::string> table = {}) {
  return [table](std::string*) -> std::unique_ptr<CountryLookup> {
    return std::make_unique<FakeCountryLookup>(table);
  };
}

inline CountryLookupFactory MissingCountryLibrary() {
  return [](std::string* error) -> std::unique_ptr<CountryLookup> {
    if (error != nullptr) *error = "libGeolocus.so not found";
    return nullptr;
  };
}

// A database set up for tests: fake countries, quiet log.
inline std::unique_ptr<ftpPermissions> MakeDatabase(const std::string& server = "Default",
                                                    CountryLookupFactory countries = FakeCountries()) {
  auto db = std::make_unique<ftpPermissions>(server);
  db->SetCountryLookupFactory(std::move(countries));
  db->SetLogSink([](std::string_view) {});
  return db;
}

// A web server database set up for tests: fake countries, quiet log, the default root
// folder inside the test's configuration folder.
inline std::unique_ptr<httpServerPermissions> MakeWebServer(const std::string& server = "Main",
                                                            CountryLookupFactory countries = FakeCountries()) {
  auto db = std::make_unique<httpServerPermissions>(server);
  db->SetCountryLookupFactory(std::move(countries));
  db->SetLogSink([](std::string_view) {});
  return db;
}

}  // namespace bv::accounts::testing
