// A scratch folder and its files, for the tests of the configuration writes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace bv::shell::test {

// A new folder below /tmp, removed with everything in it at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/bv-store-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

inline void writeFile(const std::filesystem::path& p, const std::string& text,
                      std::filesystem::perms mode = std::filesystem::perms(0600)) {
  std::ofstream(p, std::ios::binary) << text;
  std::filesystem::permissions(p, mode);
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// name -> "mode bytes" (folders: "folder") of everything in the folder.
inline std::map<std::string, std::string> contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out[e.path().filename()] = e.is_directory() ? "folder"
                                                : std::to_string(static_cast<unsigned>(e.status().permissions())) +
                                                      " " + readFile(e.path());
  return out;
}

}  // namespace bv::shell::test
