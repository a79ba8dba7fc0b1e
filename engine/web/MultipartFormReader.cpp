/*
 * Parses a multipart body incrementally as a state machine over where_: preamble, the bytes after
 * a delimiter, a part's headers, its content, and the epilogue. Feed appends each block to held_,
 * moves pos through as many states as the held bytes allow, then drops what was consumed, so only
 * an undecided tail stays between blocks. StartPart decides from a part's head whether its content
 * goes to the file handlers, and Emit passes content to OnFileData only inside that part. Once the
 * status leaves More, Feed returns it unchanged, and Finish turns an unfinished body into Failed.
 */
#include "engine/web/MultipartFormReader.h"

#include "engine/shell/TextHelpers.h"

namespace bv::web {
namespace {

constexpr size_t kMaxPadding = 256;  // blanks allowed after a delimiter

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// held_ starts with CR LF so that a first delimiter opening the body, without its own CR LF, still
// matches delimiter_.
MultipartFormReader::MultipartFormReader(std::string boundary)
    : delimiter_("\r\n--" + boundary), held_("\r\n") {}

bool MultipartFormReader::BoundaryOf(std::string_view contentType, std::string& boundary) {
  boundary.clear();
  if (!shell::StartsWithText(trimmed(contentType), "multipart/")) return false;
  if (!ParameterOf(contentType, "boundary", boundary)) return false;
  if (boundary.empty() || boundary.size() > 70) return false;
  for (char c : boundary) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

bool MultipartFormReader::ParameterOf(std::string_view headerValue, std::string_view name, std::string& value) {
  value.clear();
  size_t i = headerValue.find(';');
  while (i != std::string_view::npos && i < headerValue.size()) {
    ++i;  // past the ';'
    const size_t eq = headerValue.find_first_of("=;", i);
    if (eq == std::string_view::npos) return false;
    // A segment without '=' (as in "form-data; x; name=a") is passed over to the next ';'.
    if (headerValue[eq] == ';') {
      i = eq;
      continue;
    }
    const std::string_view key = trimmed(headerValue.substr(i, eq - i));
    size_t p = eq + 1;
    while (p < headerValue.size() && (headerValue[p] == ' ' || headerValue[p] == '\t')) ++p;
    std::string v;
    if (p < headerValue.size() && headerValue[p] == '"') {
      ++p;
      while (p < headerValue.size() && headerValue[p] != '"') {
        // For a\"b the backslash is dropped and the quote kept; a backslash before anything else
        // is copied as it is.
        if (headerValue[p] == '\\' && p + 1 < headerValue.size() && headerValue[p + 1] == '"') ++p;
        v += headerValue[p++];
      }
      i = headerValue.find(';', p);
    } else {
      const size_t end = headerValue.find(';', p);
      v = std::string(trimmed(headerValue.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p)));
      i = end;
    }
    if (shell::SameText(key, name)) {
      value = std::move(v);
      return true;
    }
  }
  return false;
}

bool MultipartFormReader::Emit(const char* data, size_t length) {
  // Nothing to deliver counts as delivered; false only when OnFileData refuses, which also ends
  // Feed's loop through status_.
  if (!inFile_ || length == 0 || !OnFileData) return true;
  if (OnFileData(data, length)) return true;
  status_ = Status::Stopped;
  return false;
}

bool MultipartFormReader::StartPart(std::string_view head) {
  std::string disposition;
  while (!head.empty()) {
    const size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && shell::SameText(trimmed(line.substr(0, colon)), "Content-Disposition"))
      disposition = std::string(line.substr(colon + 1));
  }
  std::string field, fileName;
  // A part after the file field, or one without a filename, leaves inFile_ false, so Emit drops
  // its content.
  if (fileSeen_ || !ParameterOf(disposition, "filename", fileName)) return true;  // skipped
  ParameterOf(disposition, "name", field);
  fileSeen_ = inFile_ = true;
  if (!OnFileStart || OnFileStart(field, fileName)) return true;
  inFile_ = false;
  status_ = Status::Stopped;
  return false;
}

MultipartFormReader::Status MultipartFormReader::Feed(std::string_view block) {
  if (status_ != Status::More) return status_;
  held_.append(block);
  size_t pos = 0;
  // Example: boundary "ab" gives the 6-byte delimiter "\r\n--ab", so the last 5 bytes are held
  // back because they may start a delimiter.
  const size_t keep = delimiter_.size() - 1;  // a delimiter may start in the last bytes
  bool waiting = false;
  while (!waiting && status_ == Status::More) {
    switch (where_) {
      case Where::Preamble: {
        const size_t f = held_.find(delimiter_, pos);
        if (f == std::string::npos) {
          // The preamble is discarded except its last keep bytes, which the erase at the end
          // leaves in held_.
          if (held_.size() > keep) pos = std::max(pos, held_.size() - keep);
          waiting = true;
          break;
        }
        pos = f + delimiter_.size();
        where_ = Where::AfterDelimiter;
        break;
      }
      case Where::AfterDelimiter: {
        size_t p = pos;
        while (p < held_.size() && (held_[p] == ' ' || held_[p] == '\t')) ++p;
        if (p - pos > kMaxPadding) {
          status_ = Status::Failed;
          break;
        }
        // Two bytes are needed to choose between the closing "--" and the CR LF that opens a
        // part's head.
        if (held_.size() - p < 2) {
          waiting = true;
          break;
        }
        if (held_[p] == '-' && held_[p + 1] == '-') {
          where_ = Where::Epilogue;
          status_ = Status::Done;
          pos = held_.size();
        } else if (held_[p] == '\r' && held_[p + 1] == '\n') {
          where_ = Where::Headers;
          pos = p;  // the head is searched from this CR LF on
        } else {
          status_ = Status::Failed;
        }
        break;
      }
      case Where::Headers: {
        const size_t f = held_.find("\r\n\r\n", pos);
        // A head not ended within kMaxPartHeader bytes fails; a shorter unfinished one waits for
        // more data.
        if (f == std::string::npos || f - pos > kMaxPartHeader) {
          if (held_.size() - pos > kMaxPartHeader) status_ = Status::Failed;
          waiting = true;
          break;
        }
        // An empty head (CR LF CR LF right after the delimiter) gives f == pos and an empty
        // string.
        const std::string head = f >= pos + 2 ? held_.substr(pos + 2, f - pos - 2) : std::string();
        pos = f + 4;
        where_ = Where::Content;
        StartPart(head);
        break;
      }
      case Where::Content: {
        const size_t f = held_.find(delimiter_, pos);
        if (f == std::string::npos) {
          // All content except the last keep bytes goes out now, so a delimiter split across
          // blocks is never emitted as data.
          const size_t end = held_.size() > keep ? std::max(pos, held_.size() - keep) : pos;
          Emit(held_.data() + pos, end - pos);
          pos = end;
          waiting = true;
          break;
        }
        if (!Emit(held_.data() + pos, f - pos)) break;
        if (inFile_) {
          inFile_ = false;
          fileComplete_ = true;
          if (OnFileEnd) OnFileEnd();
        }
        pos = f + delimiter_.size();
        where_ = Where::AfterDelimiter;
        break;
      }
      case Where::Epilogue:
        status_ = Status::Done;
        break;
    }
  }
  if (status_ == Status::More) {
    // Consumed bytes are dropped; after Done, Stopped or Failed the buffer is released, and later
    // Feed calls return at once.
    held_.erase(0, pos);
  } else {
    held_.clear();
    held_.shrink_to_fit();
  }
  return status_;
}

MultipartFormReader::Status MultipartFormReader::Finish() {
  if (status_ == Status::More) status_ = Status::Failed;
  return status_;
}

}  // namespace bv::web
