// MultipartFormReader: reads a "multipart/form-data" body as it arrives, block by
// block, and hands over the content of its file field without ever holding the body.
//
//   std::string boundary;
//   if (!MultipartFormReader::BoundaryOf(contentType, boundary)) refuse();
//   MultipartFormReader r(boundary);
//   r.OnFileStart = [](const std::string& field, const std::string& fileName) { return true; };
//   r.OnFileData  = [](const char* p, size_t n) { return write(p, n); };
//   r.OnFileEnd   = [] { ... };
//   for (each block) if (r.Feed(block) == MultipartFormReader::Status::Failed) ...;
//   r.Finish();   // Done when the closing delimiter came
//
// Rules:
//   - the boundary comes from the Content-Type's "boundary" parameter (quoted or not,
//     1 to 70 characters); every part starts at CR LF "--" boundary (the first one may
//     open the body without the CR LF), its headers end at the first empty line, and
//     the closing delimiter is "--" boundary "--"; what follows it is ignored;
//   - the file field is the first part whose Content-Disposition has a filename
//     parameter (an empty one included); its content is exactly the bytes between its
//     headers and the next delimiter; other parts, before or after it, are skipped and
//     never reach the file;
//   - a part's headers are bounded (kMaxPartHeader): a longer head fails the body;
//   - a handler that answers false stops the reading (Status::Stopped);
//   - the bytes held between blocks are at most the delimiter's length.
// Thread: one reader per request, used on its connection's worker.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace bv::web {

inline constexpr size_t kMaxPartHeader = 16 * 1024;

class MultipartFormReader {
 public:
  enum class Status { More, Done, Stopped, Failed };

  explicit MultipartFormReader(std::string boundary);

  // The boundary parameter of a multipart Content-Type value; false when there is none
  // or it cannot be one.
  static bool BoundaryOf(std::string_view contentType, std::string& boundary);
  // The value of parameter name (case ignored) in a header value ("form-data;
  // name="upfile"; filename="a.txt""); quoted values lose their quotes (a quote
  // escaped by a backslash stays a quote, any other backslash is kept). False when
  // there is no such parameter.
  static bool ParameterOf(std::string_view headerValue, std::string_view name, std::string& value);

  std::function<bool(const std::string& field, const std::string& fileName)> OnFileStart;
  std::function<bool(const char* data, size_t length)> OnFileData;
  std::function<void()> OnFileEnd;

  Status Feed(std::string_view block);
  // The body has ended: Done when the closing delimiter came, Failed otherwise.
  Status Finish();
  Status status() const { return status_; }
  bool FileSeen() const { return fileSeen_; }
  bool FileComplete() const { return fileComplete_; }

 private:
  enum class Where { Preamble, AfterDelimiter, Headers, Content, Epilogue };
  bool StartPart(std::string_view head);
  bool Emit(const char* data, size_t length);

  std::string delimiter_;  // CR LF "--" boundary
  std::string held_;       // bytes not decided yet
  Where where_ = Where::Preamble;
  Status status_ = Status::More;
  bool inFile_ = false, fileSeen_ = false, fileComplete_ = false;
};

}  // namespace bv::web
