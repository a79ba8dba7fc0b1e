#include "geoip/RangeTableBuilder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace geolocus {

uint16_t mapDatabaseCode(std::string_view code) {
  static const std::pair<std::string_view, std::string_view> kRenamed[] = {
      {"GB", "UK"}, {"RS", "CS"}, {"ME", "CS"}, {"YU", "CS"}, {"CW", "AN"}, {"SX", "AN"},
      {"BQ", "AN"}, {"SS", "SD"}, {"FX", "FR"}, {"TP", "TL"},
  };
  for (const auto& [from, to] : kRenamed)
    if (code == from) return static_cast<uint16_t>(countryIndexOfCode(to));
  if (code.size() != 2 || code == "--") return kNoCountry;
  int i = countryIndexOfCode(code);
  return i < 2 ? kNoCountry : static_cast<uint16_t>(i);
}

void RangeTableBuilder::add(uint32_t first, uint32_t last, std::string_view code) {
  if (last < first) return;
  inputs_.push_back(Input{first, last, mapDatabaseCode(code), inputs_.size()});
}

std::vector<RangeRecord> RangeTableBuilder::build() const {
  std::vector<Input> sorted = inputs_;
  std::sort(sorted.begin(), sorted.end(), [](const Input& a, const Input& b) {
    return a.first != b.first ? a.first < b.first : a.order < b.order;
  });
  std::vector<RangeRecord> out;
  auto push = [&out](uint32_t start, uint16_t country) {
    if (!out.empty() && out.back().country == country) return;  // merge with the neighbour
    out.push_back(RangeRecord{start, country, 0});
  };
  uint64_t next = 0;  // first address not covered yet
  for (const Input& in : sorted) {
    if (in.last < next) continue;  // wholly covered by an earlier range
    uint64_t first = std::max<uint64_t>(in.first, next);
    if (first > next) push(static_cast<uint32_t>(next), kNoCountry);
    push(static_cast<uint32_t>(first), in.country);
    next = uint64_t(in.last) + 1;
  }
  // Space up to the sentinel belongs to no country. 0xFFFFFFFF itself is the
  // sentinel's own start, so a range reaching it is cut there.
  if (next < kSentinelStart) push(static_cast<uint32_t>(next), kNoCountry);
  if (out.back().start == kSentinelStart) out.pop_back();
  out.push_back(RangeRecord{kSentinelStart, kNoAnswer, 0});
  return out;
}

void RangeTableBuilder::writeSource(std::ostream& out, const std::vector<RangeRecord>& records,
                                    std::string_view origin) {
  out << "// Generated at build time from " << origin << ". Do not edit.\n"
      << "#include \"geoip/BuiltInTable.h\"\n\n"
      << "namespace geolocus {\n\n"
      << "const RangeRecord kBuiltInRecords[] = {\n";
  char line[48];
  for (const RangeRecord& r : records) {
    std::snprintf(line, sizeof line, "{0x%08Xu,%u,0},\n", r.start, unsigned(r.country));
    out << line;
  }
  out << "};\n\nconst size_t kBuiltInRecordCount = " << records.size() << ";\n\n}  // namespace geolocus\n";
}

}  // namespace geolocus
