// A fresh configuration folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/shell/ServerIni.h"

namespace bv::admin::test {

// Each test gets its own mkdtemp folder, set as the configuration folder before the test body and
// removed with everything in it afterwards, so files written by one test never reach another.
class ConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/bv-admin-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    bv::shell::SetConfigFolder(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& text) const {
    // Binary mode keeps "\n" as written, so tests can compare exact file text; the temporary
    // stream flushes and closes at the end of the statement.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // Copies the whole file byte for byte; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

}  // namespace bv::admin::test
