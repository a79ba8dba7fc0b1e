// Account text forms and access rules: folder-permission lines, stored-folder
// normalisation, IP patterns, host patterns and the MODE Z table. Checks invariants
// that stored files and the rules rely on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/accounts/AccountInput.h"
#include "engine/accounts/ftpAccessRules.h"
#include "engine/accounts/ftpPath.h"

using namespace bv::accounts;

static void Check(bool condition) {
  if (!condition) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string first = input.substr(0, split);
  const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

  // A line read and written back reads the same again.
  ftpPath entry;
  entry.FromLine(input);
  const std::string line = entry.ToLine();
  ftpPath again;
  again.FromLine(line);
  Check(again.ToLine() == line);

  // A stored folder is absolute, ends with '/', holds nothing that would break a
  // line of the .fcf file and normalises to itself.
  if (auto folder = NormalizeStoredFolder(input)) {
    Check(!folder->empty() && folder->front() == '/' && folder->back() == '/');
    Check(folder->find("//") == std::string::npos);
    Check(folder->find("/../") == std::string::npos && folder->find("/./") == std::string::npos);
    for (unsigned char c : *folder) Check(c >= 0x20 && c != 0x7F && c != '*' && c != '?' && c != '|');
    Check(NormalizeStoredFolder(*folder) == folder);
  }

  // An accepted pattern: three dots, nothing that could add a line to the settings file.
  if (IsAcceptableIPPattern(first)) {
    size_t dots = 0;
    for (char c : first) {
      dots += c == '.';
      Check(c != '\r' && c != '\n' && c != '\0');
    }
    Check(dots == 3);
  }
  const std::vector<std::string> patterns = {first};
  const bool allow = IsIPAllowedBy(patterns, 0, second);
  const bool deny = IsIPAllowedBy(patterns, 1, second);
  if (MatchesIPPattern(second, first)) Check(allow && !deny);
  IsDomainAllowedBy(patterns, 0, second);
  Check(IsDomainAllowedBy({}, 1, second));

  const std::vector<std::string> table = {first, "txt*3"};
  const int level = CompressionLevelNumber(CompressionLevelOf(table, second));
  Check(level >= 0 && level <= 9);
  return 0;
}
