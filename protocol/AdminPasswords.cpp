/*
 * Reverses the name and lowers ASCII capitals only, so "Admin" gives "bv-nimda-admin".
 */
#include "protocol/AdminPasswords.h"

namespace bv::protocol {

std::string DefaultAdminPassword(std::string_view name) {
  std::string reversed(name.rbegin(), name.rend());
  for (char& c : reversed)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return "bv-" + reversed + "-admin";
}

}  // namespace bv::protocol
