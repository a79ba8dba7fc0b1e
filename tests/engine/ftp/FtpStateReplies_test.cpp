/*
 * Checks the reply text for TYPE, MODE and REST parameters row by row. For MODE and REST it also
 * checks the state that each call writes back through its reference argument.
 */
#include <gtest/gtest.h>

#include "engine/ftp/TFTPServer.h"

namespace bv::ftp {
namespace {

TEST(FtpStateReplies, Type) {
  struct Row {
    const char* param;
    const char* reply;
  } rows[] = {
      {"I", "200 Type set to I."},       {"i", "200 Type set to i."},
      {"A", "200 Type set to A."},       {"A N", "200 Type set to A N."},
      {" a n ", "200 Type set to  a n ."}, {"L 8", "500 \"TYPE L 8\": command not understood."},
      {"", "500 \"TYPE \": command not understood."},
  };
  // Accepted types echo the parameter exactly as given, case and spaces included. "L 8" and empty
  // text get the 500 reply, which quotes the whole command.
  for (const Row& r : rows) EXPECT_EQ(TypeReply(r.param), r.reply) << r.param;
}

TEST(FtpStateReplies, Mode) {
  struct Row {
    const char* param;
    bool before, after;
    const char* reply;
  } rows[] = {
      {"z", false, true, "200 MODE Ok"},  {"S", true, false, "200 MODE Ok"},
      {"B", true, true, "502 MODE other than S and Z not supported"},
      {"", true, true, "501 Missing argument for MODE"},
      {" Z", false, false, "502 MODE other than S and Z not supported"},
  };
  for (const Row& r : rows) {
    // z starts at the row's before value, so each row shows whether ModeReply changes it. S clears
    // it, z sets it, and refusals such as " Z" with a leading space leave it alone.
    bool z = r.before;
    EXPECT_EQ(ModeReply(r.param, z), r.reply) << r.param;
    EXPECT_EQ(z, r.after) << r.param;
  }
}

TEST(FtpStateReplies, Rest) {
  struct Row {
    const char* param;
    int64_t offset;
    const char* reply;
  } rows[] = {
      {"0", 0, "350 REST supported. Ready to resume at byte offset 0."},
      {"5368709120", 5368709120LL, "350 REST supported. Ready to resume at byte offset 5368709120."},
      {"-1", 0, "501 Required byte offset parameter bad or missing."},
      {"abc", 0, "501 Syntax error in parameter: 'abc' is not a valid integer value."},
      {"", 0, "501 Syntax error in parameter: '' is not a valid integer value."},
      {"99999999999999999999", 0,
       "501 Syntax error in parameter: '99999999999999999999' is not a valid integer value."},
  };
  for (const Row& r : rows) {
    // off starts at 77, so a row that expects 0 proves RestReply wrote it. Every refused row
    // resets the offset to 0, including "-1" and the twenty-digit overflow.
    int64_t off = 77;
    EXPECT_EQ(RestReply(r.param, off), r.reply) << r.param;
    EXPECT_EQ(off, r.offset) << r.param;
  }
}

}  // namespace
}  // namespace bv::ftp
