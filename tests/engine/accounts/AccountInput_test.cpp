// Why a password is refused: the one rule every setter, PASS, CHPWD and the desktop
// program's check ask, and the first reason when several apply.
#include <gtest/gtest.h>

#include <string>

#include "engine/accounts/AccountInput.h"

namespace bv::accounts {
namespace {

TEST(PasswordFaultTest, FirstReasonOfTheRule) {
  using F = PasswordFault;
  const std::string longest(kMaxPasswordLength, 'x');
  const struct {
    std::string password;
    PasswordFault fault;
  } kCases[] = {
      {"", F::None},
      {"new pw", F::None},
      {"p\xC3\xA4sswort", F::None},
      {longest, F::None},
      {longest + "x", F::TooLong},
      {" " + longest, F::TooLong},
      {"a\tb", F::ControlCharacter},
      {"a\x7F", F::ControlCharacter},
      {"tab\t ", F::ControlCharacter},
      {"trailing ", F::BlankAtEnd},
      {" leading", F::BlankAtEnd},
      {"   ", F::BlankAtEnd},
      {"\xDF\x80pw", F::UnstorableByte},          // U+07C0 at the start: inverted, a blank
      {"pw\xF2\x80\x80\x80", F::UnstorableByte},  // U+80000: inverted, a CR
      {"a\xDF\x80" "b", F::None},                  // U+07C0 inside
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(PasswordFaultOf(c.password), c.fault) << "[" << c.password.substr(0, 20) << "] " << c.password.size();
    EXPECT_EQ(IsStorablePassword(c.password), c.fault == F::None) << "[" << c.password.substr(0, 20) << "]";
  }
}

}  // namespace
}  // namespace bv::accounts
