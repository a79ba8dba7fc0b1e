#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell/ConnectionRowList.h"

namespace bv::shell {
namespace {

// A report replaces the row of its own address and port and keeps its place; any other
// report is appended; Clear starts the table again.
TEST(ConnectionRowList, ReportsReplaceTheirOwnRowAndAppendOthers) {
  ConnectionRowList t;
  t.Update({"10.0.0.1", "2001", "bob", "RETR"});
  t.Update({"10.0.0.1", "2002", "ann", "LIST"});
  t.Update({"10.0.0.2", "2001", "joe", "STOR"});
  t.Update({"10.0.0.1", "2001", "bob", "QUIT"});
  t.Update({"10.0.0.1,2", "001", "odd", "a comma in the address"});
  t.Update({"lone"});
  t.Update({"lone"});
  const std::vector<std::string> rows = t.Rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_NE(rows[0].find("QUIT"), std::string::npos);
  EXPECT_EQ(rows[0].find("RETR"), std::string::npos);
  EXPECT_NE(rows[1].find("ann"), std::string::npos);
  EXPECT_NE(rows[2].find("joe"), std::string::npos);
  EXPECT_NE(rows[3].find("odd"), std::string::npos);

  t.Clear();
  EXPECT_TRUE(t.Rows().empty());
  t.Update({"10.0.0.1", "2001", "bob", "NOOP"});
  t.Update({"10.0.0.1", "2001", "bob", "PWD"});
  ASSERT_EQ(t.Rows().size(), 1u);
  EXPECT_NE(t.Rows()[0].find("PWD"), std::string::npos);

  // After a burst the table starts again smaller; reports still find their rows.
  for (int i = 0; i < 5000; ++i) t.Update({"10.0.1.1", std::to_string(i), "burst"});
  ASSERT_EQ(t.Rows().size(), 5001u);
  t.Clear(2);
  EXPECT_TRUE(t.Rows().empty());
  t.Update({"10.0.1.1", "7", "ann", "NOOP"});
  t.Update({"10.0.0.9", "1", "joe", "LIST"});
  t.Update({"10.0.1.1", "7", "ann", "RETR"});
  ASSERT_EQ(t.Rows().size(), 2u);
  EXPECT_NE(t.Rows()[0].find("RETR"), std::string::npos);
}

}  // namespace
}  // namespace bv::shell
