/*
 * Drives MultipartFormReader over whole and split bodies, checking which file part it reports, the
 * bytes it passes on and the status it ends with, then tests the static helpers that take a
 * boundary from a Content-Type and a parameter from a Content-Disposition. The helper `read` wires
 * the three callbacks into an Outcome and feeds the body in fixed steps, calling Finish only if no
 * Feed ended the read.
 */
#include "engine/web/MultipartFormReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv::web {
namespace {

struct Outcome {
  MultipartFormReader::Status status;
  std::string field, fileName, content;
  bool ended = false;
};

// Feeds body in blocks of `step` bytes (0: whole).
Outcome read(const std::string& boundary, const std::string& body, size_t step, bool accept = true) {
  Outcome o;
  MultipartFormReader r(boundary);
  r.OnFileStart = [&](const std::string& field, const std::string& name) {
    o.field = field;
    o.fileName = name;
    // Returning `accept` lets a test refuse the file; a refusal is expected to end in Stopped.
    return accept;
  };
  r.OnFileData = [&](const char* p, size_t n) {
    o.content.append(p, n);
    return true;
  };
  r.OnFileEnd = [&] { o.ended = true; };
  // With step 0 the block is longer than the body, so substr hands over the whole body in the
  // first pass.
  if (step == 0) step = body.size() + 1;
  o.status = MultipartFormReader::Status::More;
  // Feeding stops at the first status other than More, so nothing is fed after Done, Failed or
  // Stopped.
  for (size_t i = 0; i < body.size() && o.status == MultipartFormReader::Status::More; i += step)
    o.status = r.Feed(std::string_view(body).substr(i, step));
  // Only a body that ran out while the reader still wanted more reaches Finish; "no closing
  // delimiter" ends here and must come out Failed.
  if (o.status == MultipartFormReader::Status::More) o.status = r.Finish();
  return o;
}

std::string part(const std::string& disposition, const std::string& content) {
  // The CRLF after the content, together with the next "--BND", forms the next delimiter, so parts
  // can simply be concatenated.
  return "--BND\r\nContent-Disposition: " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n";
}

TEST(MultipartFormReader, FileFieldInAnyChunking) {
  // Every line looks like a piece of a delimiter but is short, lacks a dash or lacks the CR before
  // "--BND", so the whole string has to come out as content.
  const std::string tricky = "line\r\n--BN\r\n-BND\n--BND\r\r\n\r\n--";
  struct Case {
    const char* what;
    std::string body;
    std::string fileName, content;
    MultipartFormReader::Status status;
  } cases[] = {
      {"one file", part("form-data; name=\"upfile\"; filename=\"a.txt\"", "hello") + "--BND--\r\n", "a.txt", "hello",
       MultipartFormReader::Status::Done},
      {"content that looks like framing", part("form-data; name=\"upfile\"; filename=\"t\"", tricky) + "--BND--",
       "t", tricky, MultipartFormReader::Status::Done},
      {"fields before and after, second file ignored",
       "preamble\r\n" + part("form-data; name=\"a\"", "A") + part("form-data; name=\"upfile\"; filename=\"f\"", "F") +
           part("form-data; name=\"b\"", "B") + part("form-data; name=\"x\"; filename=\"g\"", "G") + "--BND--\r\nepilogue",
       "f", "F", MultipartFormReader::Status::Done},
      {"empty content and empty name", part("form-data; name=\"upfile\"; filename=\"\"", "") + "--BND--", "", "",
       MultipartFormReader::Status::Done},
      {"no closing delimiter", part("form-data; name=\"upfile\"; filename=\"c\"", "cut"), "c", "cut",
       MultipartFormReader::Status::Failed},
      {"cut inside the content", "--BND\r\nContent-Disposition: form-data; filename=\"c\"\r\n\r\nabc", "c", "",
       MultipartFormReader::Status::Failed},
      {"padding after a delimiter", "--BND  \r\nContent-Disposition: form-data; filename=\"p\"\r\n\r\nP\r\n--BND--",
       "p", "P", MultipartFormReader::Status::Done},
      {"garbage after a delimiter", "--BNDxy\r\n\r\n", "", "", MultipartFormReader::Status::Failed},
      {"no part at all", "just text", "", "", MultipartFormReader::Status::Failed},
  };
  for (const Case& c : cases) {
    // Steps of 1, 3 and 7 split delimiters and header lines at many different offsets; 0 and 64
    // keep most of the body in one block.
    for (size_t step : {size_t(0), size_t(1), size_t(3), size_t(7), size_t(64)}) {
      const Outcome o = read("BND", c.body, step);
      EXPECT_EQ(o.status, c.status) << c.what << " step " << step;
      EXPECT_EQ(o.fileName, c.fileName) << c.what << " step " << step;
      // Content is whole only when its delimiter came; what a cut body gave is at most a prefix.
      if (c.status == MultipartFormReader::Status::Done) {
        EXPECT_EQ(o.content, c.content) << c.what << " step " << step;
        // Every Done case here expects OnFileEnd; the empty-name case passes through the
        // `content.empty()` arm.
        EXPECT_EQ(o.ended, !c.fileName.empty() || c.content.empty()) << c.what;
      } else {
        // This is zero only when what arrived is a prefix of the expected content; for "cut inside
        // the content" the expected text is empty, so no byte may have been delivered.
        EXPECT_EQ(c.content.compare(0, o.content.size(), o.content), 0) << c.what << " step " << step;
        EXPECT_FALSE(o.ended) << c.what;
      }
    }
  }
}

TEST(MultipartFormReader, RefusedFileAndLongHeadStop) {
  const std::string body = part("form-data; name=\"upfile\"; filename=\"a\"", "x") + "--BND--";
  EXPECT_EQ(read("BND", body, 5, false).status, MultipartFormReader::Status::Stopped);
  // A header 10 bytes past kMaxPartHeader must fail whether it arrives whole or in 100-byte
  // blocks.
  const std::string head = "--BND\r\nX-Long: " + std::string(kMaxPartHeader + 10, 'h') + "\r\n\r\nx\r\n--BND--";
  for (size_t step : {size_t(0), size_t(100)})
    EXPECT_EQ(read("BND", head, step).status, MultipartFormReader::Status::Failed) << step;
}

TEST(MultipartFormReader, BoundaryAndParameters) {
  struct Case {
    const char* contentType;
    bool ok;
    const char* boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", true, "abc"},
      {"Multipart/Form-Data; charset=x; BOUNDARY=\"a b;c\"", true, "a b;c"},
      {"multipart/form-data", false, ""},
      {"multipart/form-data; boundary=", false, ""},
      {"text/plain; boundary=abc", false, ""},
      {"multipart/form-data; boundary=\"a\rb\"", false, ""},
  };
  for (const Case& c : cases) {
    std::string b;
    // Type and parameter names match without regard to case and a quoted value is unquoted; a
    // missing or empty boundary, a type other than multipart/form-data, or a CR inside the value
    // is refused.
    EXPECT_EQ(MultipartFormReader::BoundaryOf(c.contentType, b), c.ok) << c.contentType;
    if (c.ok) {
      EXPECT_EQ(b, c.boundary) << c.contentType;
    }
  }
  // One character past the 70 that RFC 2046 allows for a boundary.
  const std::string boundary71(71, 'b');
  std::string b;
  EXPECT_FALSE(MultipartFormReader::BoundaryOf("multipart/form-data; boundary=" + boundary71, b));

  struct Param {
    const char* value;
    const char* name;
    bool found;
    const char* result;
  } params[] = {
      {"form-data; name=\"upfile\"; filename=\"a.txt\"", "filename", true, "a.txt"},
      {"form-data; name=\"upfile\"; filename=\"C:\\dir\\a.txt\"", "filename", true, "C:\\dir\\a.txt"},
      {"form-data; filename=\"say \\\"hi\\\".txt\"", "filename", true, "say \"hi\".txt"},
      {"form-data; filename=\"a;b.txt\"; name=x", "name", true, "x"},
      {"form-data; filename*=UTF-8''a.txt", "filename", false, ""},
      {"form-data; name=upfile", "filename", false, ""},
      {"form-data; FileName=plain ", "filename", true, "plain"},
  };
  for (const Param& p : params) {
    std::string v;
    // Backslash escapes inside quotes are undone, a quoted semicolon does not split, "filename*"
    // is not taken for "filename", and trailing blanks after an unquoted value are dropped; when
    // nothing is found the output stays empty.
    EXPECT_EQ(MultipartFormReader::ParameterOf(p.value, p.name, v), p.found) << p.value;
    EXPECT_EQ(v, p.result) << p.value;
  }
}

}  // namespace
}  // namespace bv::web
