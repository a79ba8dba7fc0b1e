/*
 * Serves the listing page's pictures from memory: readIcons loads each of kListingIconNames from
 * the data folder's icons/ into the slot of the same index, and ListingIcon matches a path against
 * those names.
 */
#include "engine/web/ListingIcons.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "engine/shell/ServerIni.h"

namespace bv::web {
namespace {

using IconFiles = std::array<std::optional<std::string>, kListingIconNames.size()>;

IconFiles readIcons() {
  IconFiles icons;
  const std::string folder = shell::DataFolder() + "icons/";
  for (size_t i = 0; i < kListingIconNames.size(); ++i) {
    std::ifstream in(folder + std::string(kListingIconNames[i]), std::ios::binary);
    if (in) icons[i] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return icons;
}

}  // namespace

const std::string* ListingIcon(std::string_view urlPath) {
  if (urlPath.substr(0, kListingIconUrl.size()) != kListingIconUrl) return nullptr;
  const std::string_view name = urlPath.substr(kListingIconUrl.size());
  // A function-local static, read once on the first call that passes the prefix check; a file that
  // could not be opened leaves its slot empty, answered as nullptr.
  static const IconFiles icons = readIcons();
  for (size_t i = 0; i < kListingIconNames.size(); ++i)
    if (name == kListingIconNames[i]) return icons[i] ? &*icons[i] : nullptr;
  return nullptr;
}

}  // namespace bv::web
