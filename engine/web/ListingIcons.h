// The pictures of the folder-listing page. They ship with the engine (the build puts
// them in bin/icons/, an install in share/brisvel/icons/: shell::DataFolder) and every
// web server answers them itself under one fixed URL, kListingIconUrl, to every client
// its access rules admit, whatever the folder rights and account limits: nothing is
// ever written into the folders a server serves, and a site's own files (its own
// "/icons/", say) are never shadowed.
//
//   BuildHTMLFolder: "<IMG SRC=\"" + kListingIconUrl + "folder.gif\">"
//   const std::string* gif = ListingIcon(c->Path);   // nullptr: not an icon's URL
//
// The files are read once, on first use, and kept (six small pictures). Any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace bv::web {

inline constexpr std::string_view kListingIconUrl = "/.brisvel-icons/";
inline constexpr std::array<std::string_view, 6> kListingIconNames = {"folder.gif", "binary.gif", "image.gif",
                                                                      "movie.gif",  "sound.gif",  "text.gif"};

// The bytes of the icon that urlPath names exactly (kListingIconUrl + a name); nullptr
// for any other path, and for an icon whose file the installation lacks.
const std::string* ListingIcon(std::string_view urlPath);

}  // namespace bv::web
