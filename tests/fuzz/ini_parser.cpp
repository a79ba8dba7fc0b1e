// Fuzzes the ini parser: any bytes must parse, every value read back must be what the
// writer stored, and what ToText produces must parse to the same content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/shell/IniFile.h"

using bv::shell::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  IniFile ini = IniFile::Parse(text);
  std::string once = ini.ToText();
  IniFile again = IniFile::Parse(once);
  if (again.ToText() != once) __builtin_trap();
  for (const auto& section : ini.ReadSections()) {
    for (const auto& [key, value] : ini.ReadSectionValues(section)) {
      if (again.ReadString(section, key, "\x01missing") != value) __builtin_trap();
      (void)ini.ReadInt64(section, key, 0);
      (void)ini.ReadBool(section, key, false);
      (void)ini.ReadDateTime(section, key);
    }
    (void)ini.ReadList(section);
  }
  // Writes of fuzzed names and values are either refused or read back exactly.
  size_t cut = size / 3;
  std::string_view s = text.substr(0, cut), k = text.substr(cut, cut), v = text.substr(2 * cut);
  if (ini.WriteString(s, k, v)) {
    if (ini.ReadString(s, k, "") != v) __builtin_trap();
    IniFile reread = IniFile::Parse(ini.ToText());
    if (reread.ReadString(s, k, "\x01missing") != v) __builtin_trap();
  }
  return 0;
}
