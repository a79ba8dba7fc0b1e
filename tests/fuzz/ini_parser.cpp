// Fuzzes the ini parser: any bytes must parse, every value read back must be what the
// writer stored, and what ToText produces must parse to the same content.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/shell/IniFile.h"
#include "engine/shell/TextHelpers.h"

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
  // Writes of fuzzed names and values are either refused or read back exactly
  size_t cut = size / 3;
  std::string_view s = text.substr(0, cut), k = text.substr(cut, cut), v = text.substr(2 * cut);
  // (a value is kept without the blanks at its ends, as a reread gives it).
  if (ini.WriteString(s, k, v)) {
    const std::string_view kept = bv::shell::Trim(v);
    if (ini.ReadString(s, k, "") != kept) __builtin_trap();
    IniFile reread = IniFile::Parse(ini.ToText());
    if (reread.ReadString(s, k, "\x01missing") != kept) __builtin_trap();
  }
  return 0;
}
