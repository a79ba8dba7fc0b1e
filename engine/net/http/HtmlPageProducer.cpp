/*
 * Writes an HTML template to a stream, replacing each tag "<" + prefix + NAME ...> with the value
 * of NAME from a case-insensitive name/value index. Each TABLE_ROWS block is repeated once per row
 * that the caller's getter supplies, and each repetition is produced recursively with that row's
 * values only. The tag prefix is process-wide behind a mutex, and each production copies it once
 * at its start. HtmlPageProducer pairs alternating tag arguments into the index and reads the
 * file. On an odd argument count or an unreadable file it writes a small error page instead.
 */
#include "engine/net/http/HtmlPageProducer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "engine/shell/TextHelpers.h"

namespace bv::net {
namespace {

constexpr std::string_view kTableRows = "TABLE_ROWS";

// Function-local statics give the prefix and its lock a defined initialisation whenever they are
// first used.
std::mutex& prefixLock() {
  static std::mutex m;
  return m;
}
std::string& prefixValue() {
  static std::string p = "#";
  return p;
}
// A copy is returned so that a concurrent HtmlPageProducerSetTagPrefix cannot change a production
// already under way.
std::string currentPrefix() {
  std::lock_guard<std::mutex> g(prefixLock());
  return prefixValue();
}

bool sameText(std::string_view a, std::string_view b) { return shell::SameText(a, b); }

bool isTagEnd(char c) { return c == '>' || c == ' ' || c == '\t'; }

void write(TNetStream& dest, std::string_view s) {
  if (!s.empty()) dest.Write(s.data(), s.size());
}

// One production: the template text, the values it sees, the getter and the depth of
// TABLE_ROWS blocks around it.
class Producer {
 public:
  // The three block-tag forms are built once per production from the prefix; with "#" they are
  // "<#TABLE_ROWS", "</#TABLE_ROWS" and "<#/TABLE_ROWS".
  Producer(std::string prefix, const THttpSrvRowDataGetter& getter, void* userData, TNetStream& dest)
      : prefix_(std::move(prefix)),
        open_("<" + prefix_ + std::string(kTableRows)),
        close1_("</" + prefix_ + std::string(kTableRows)),
        close2_("<" + prefix_ + "/" + std::string(kTableRows)),
        getter_(getter),
        userData_(userData),
        dest_(dest) {}

  // Each call ends its output with CRLF, so every row of a block also ends with one. With prefix
  // "#", the text "a<#Name x>b" writes "a", then the value of NAME if present, then "b".
  void Produce(std::string_view text, const TStringIndex& tags, int depth) {
    std::size_t pos = 0;
    for (;;) {
      const std::size_t lt = findTag(text, pos);
      if (lt == std::string_view::npos) {
        write(dest_, text.substr(pos));
        write(dest_, "\r\n");
        return;
      }
      write(dest_, text.substr(pos, lt - pos));
      // The tag name starts after '<' and the prefix and runs to '>', a blank or a tab, and it is
      // upper-cased for lookup.
      const std::size_t nameStart = lt + 1 + prefix_.size();
      std::size_t j = nameStart;
      while (j < text.size() && !isTagEnd(text[j])) ++j;
      const std::string name = shell::UpperCase(text.substr(nameStart, j - nameStart));
      std::size_t tagEnd = j < text.size() && text[j] == '>' ? j : std::string_view::npos;
      std::string params;
      // Whatever follows the name up to '>' is upper-cased and trimmed: "<#TABLE_ROWS users>"
      // gives the table name "USERS". A tag with no '>' takes the rest of the text.
      if (j < text.size() && text[j] != '>') {
        tagEnd = text.find('>', j);
        const std::string raw =
            shell::UpperCase(text.substr(j, tagEnd == std::string_view::npos ? text.size() - j : tagEnd - j));
        params = std::string(shell::Trim(raw));
      }
      const std::size_t afterTag = tagEnd == std::string_view::npos ? text.size() : tagEnd + 1;
      if (name == kTableRows) {
        std::size_t closeStart, afterClose;
        findBlockEnd(text, afterTag, closeStart, afterClose);
        // Only the body between the open and close tags is repeated, and the close tag itself is
        // dropped.
        Rows(text.substr(afterTag, closeStart - afterTag), params, depth);
        pos = afterClose;
      } else {
        std::string value;
        // A tag missing from the index is removed without output, and parameters of ordinary tags
        // are ignored.
        if (tags.Find(name, value)) write(dest_, value);
        pos = afterTag;
      }
    }
  }

 private:
  // The next "<" + prefix at or after from, looking no further than the prefix fits.
  std::size_t findTag(std::string_view text, std::size_t from) const {
    for (std::size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
      // Once a '<' is too near the end to be followed by the prefix, every later one is too, so
      // the search ends.
      if (i + 1 + prefix_.size() > text.size()) return std::string_view::npos;
      if (sameText(text.substr(i + 1, prefix_.size()), prefix_)) return i;
    }
    return std::string_view::npos;
  }

  // Length of the block tag (open or close) at i, followed by a tab, a blank or ">";
  // 0 when there is none.
  std::size_t blockTagAt(std::string_view text, std::size_t i, bool& closing) const {
    for (const std::string* form : {&open_, &close1_, &close2_}) {
      const std::size_t n = form->size();
      // The form must be followed by a character, and that character must end a tag, so
      // "<#TABLE_ROWSX" is not a block tag. Forms are compared case-insensitively.
      if (i + n < text.size() && sameText(text.substr(i, n), *form) && isTagEnd(text[i + n])) {
        closing = form != &open_;
        return n;
      }
    }
    return 0;
  }

  // The closing tag that ends the block starting at from (nested blocks skipped whole):
  // where it starts and where the text after it starts; the end of the text when the
  // block is left open.
  void findBlockEnd(std::string_view text, std::size_t from, std::size_t& closeStart, std::size_t& afterClose) const {
    int nested = 0;
    // Opens and closes are counted so that inner blocks are skipped. In open, open, close, close,
    // the second close ends the outer block.
    for (std::size_t i = text.find('<', from); i != std::string_view::npos; i = text.find('<', i + 1)) {
      bool closing = false;
      if (blockTagAt(text, i, closing) == 0) continue;
      if (!closing) {
        ++nested;
      } else if (nested > 0) {
        --nested;
      } else {
        closeStart = i;
        const std::size_t gt = text.find('>', i);
        afterClose = gt == std::string_view::npos ? text.size() : gt + 1;
        return;
      }
    }
    closeStart = afterClose = text.size();
  }

  void Rows(std::string_view block, const std::string& tableName, int depth) {
    // Nothing is written for the block without a getter or once the nesting limit is reached.
    if (!getter_ || depth >= kMaxTableNesting) return;
    TStringIndex rowTags;
    for (int row = 1; row <= kMaxTableRows; ++row) {
      bool more = false;
      // Rows are numbered from 1. The getter fills rowTags and sets more, and a false more ends
      // the block before that row is written. kMaxTableRows caps the number of calls.
      getter_(tableName, row, rowTags, more, userData_);
      if (!more) return;
      // A row sees only its own values; tags of the enclosing text do not resolve inside the
      // block.
      if (!block.empty()) Produce(block, rowTags, depth + 1);
      rowTags.Clear();
    }
  }

  std::string prefix_;
  std::string open_, close1_, close2_;  // the block tags with this prefix
  // It is held by reference, so a Producer must not outlive the call that built it.
  const THttpSrvRowDataGetter& getter_;
  void* userData_;
  TNetStream& dest_;
};

void errorPage(TNetStream& dest, const std::string& line1, const std::string& line2) {
  write(dest, "<HTML><BODY>\r\n");
  write(dest, line1 + "\r\n");
  if (!line2.empty()) write(dest, line2 + "\r\n");
  write(dest, "</BODY></HTML>\r\n");
}

// The whole file, or false with the reason.
bool readTemplate(const std::string& name, std::string& content, std::string& why) {
  // O_NONBLOCK keeps open from waiting for a writer on a FIFO, which fstat then rejects as not a
  // regular file.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A descriptor that opened but is not a regular file (a folder or device) is reported with the
    // EISDIR text.
    why = "EFOpenError: Cannot open file \"" + name + "\". " + std::strerror(fd < 0 ? errno : EISDIR);
    if (fd >= 0) ::close(fd);
    return false;
  }
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
    // An interrupted read is retried, while end of file or an error stops the loop with what was
    // read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(got);  // a file that shrank meanwhile gives what was there
  return true;
}

}  // namespace

THttpTagValue::THttpTagValue(double v) : kind_(vtExtended), text_(shell::FloatToText(v)) {}

THttpTagValue THttpTagValue::OfKind(int kind) {
  THttpTagValue v;
  v.kind_ = kind;
  return v;
}

// The kinds that carry text return it, and every other kind returns a message naming the kind
// instead of a value.
std::string THttpTagValue::Text() const {
  switch (kind_) {
    case vtInteger: case vtBoolean: case vtChar: case vtExtended: case vtString: case vtPChar: case vtAnsiString:
      return text_;
    case vtPointer: return "Unsupported TVarRec.VType = vtPointer";
    case vtObject: return "Unsupported TVarRec.VType = vtObject";
    case vtClass: return "Unsupported TVarRec.VType = vtClass";
    case vtWideChar: return "Unsupported TVarRec.VType = vtWideChar";
    case vtPWideChar: return "Unsupported TVarRec.VType = vtPWideChar";
    case vtCurrency: return "Unsupported TVarRec.VType = vtCurrency";
    case vtVariant: return "Unsupported TVarRec.VType = vtVariant";
    default: return "Unknown TVarRec.VType = \"" + std::to_string(kind_) + "\" ";
  }
}

void TStringIndex::Add(std::string_view Key, std::string_view Value) { items_.emplace_back(Key, Value); }

// The search is linear and case-insensitive, so with duplicate keys the first one added wins.
bool TStringIndex::Find(std::string_view Key, std::string& Value) const {
  for (const auto& [k, v] : items_) {
    if (shell::SameText(k, Key)) {
      Value = v;
      return true;
    }
  }
  return false;
}

// The old prefix is returned so that a caller can restore it.
std::string HtmlPageProducerSetTagPrefix(std::string_view NewPrefix) {
  std::lock_guard<std::mutex> g(prefixLock());
  std::string old = prefixValue();
  prefixValue().assign(NewPrefix);
  return old;
}

bool HtmlPageProducerFromMemory(const char* Buffer, std::size_t BufSize, const TStringIndex& TagData,
                                const THttpSrvRowDataGetter& RowDataGetter, void* UserData, TNetStream& DestStream) {
  // A null or empty buffer writes nothing and returns false.
  if (!Buffer || BufSize == 0) return false;
  Producer(currentPrefix(), RowDataGetter, UserData, DestStream).Produce(std::string_view(Buffer, BufSize), TagData, 0);
  return true;
}

bool HtmlPageProducer(const std::string& FromFile, const THttpTags& Tags, const THttpSrvRowDataGetter& RowDataGetter,
                      void* UserData, TNetStream& DestStream) {
  // Tags alternate name, value, name, value, so an odd count leaves a name without a value and is
  // refused with an error page.
  if (Tags.size() % 2 != 0) {
    errorPage(DestStream, "Odd number of tags for substition in '" + FromFile + "'<BR>", "");
    return false;
  }
  std::string content, why;
  if (!readTemplate(FromFile, content, why)) {
    errorPage(DestStream, "Unable to open '" + FromFile + "'<BR>", why);
    return false;
  }
  TStringIndex tags;
  // Both name and value are turned into text. An empty file passes readTemplate but then returns
  // false from HtmlPageProducerFromMemory with nothing written.
  for (std::size_t i = 0; i + 1 < Tags.size(); i += 2) tags.Add(Tags[i].Text(), Tags[i + 1].Text());
  return HtmlPageProducerFromMemory(content.data(), content.size(), tags, RowDataGetter, UserData, DestStream);
}

}  // namespace bv::net
