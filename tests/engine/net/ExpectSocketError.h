// Test helper: a call that must raise ESocketException with an exact message.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "engine/net/sockets/WSocketErrors.h"

namespace bv::net::test {

// fn() must raise ESocketException whose text is exactly `message`.
inline void ExpectSocketError(const std::function<void()>& fn, const char* message) {
  try {
    fn();
    ADD_FAILURE() << "no ESocketException; expected: " << message;
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

}  // namespace bv::net::test
