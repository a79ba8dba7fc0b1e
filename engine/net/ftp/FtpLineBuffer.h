// Receive buffer of an FTP control connection: cuts the byte stream into
// command lines.
//
// Owned by one control connection and used on its thread only. The buffer holds
// at most size()-1 bytes; a line that does not fit (no line feed while the
// buffer is full) is replaced by the line "OVER", which the command table
// answers with "500 Command too long" and a close. Lines end at LF; one CR
// before the LF is removed when the line has at least one other byte, so a bare
// CR LF gives the one-character line "\r".
//
// The memory held grows with the line being received, from kStartBytes up to
// size(), and goes back to kStartBytes once a longer line has been taken: an idle
// session holds a small buffer whatever size() is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bv::net {

class FtpLineBuffer {
 public:
  static constexpr size_t kDefaultSize = 2048;
  static constexpr size_t kStartBytes = 256;

  explicit FtpLineBuffer(size_t size = kDefaultSize);

  // Resizing while bytes are held raises EFtpCtrlSocketException.
  void resize(size_t size);
  size_t size() const { return limit_; }
  size_t held() const { return buf_.size(); }  // bytes of memory in use now
  size_t count() const { return end_ - begin_; }

  // How much the next receive may write (never the last byte), then where: writable()
  // first, as it may grow (and move) the memory.
  size_t writable();
  char* writePtr();
  void commit(size_t n);

  // Takes the next complete line; false when more data is needed. `over` is
  // set when the line is the substitute for an overflow.
  bool next(std::string& line);

  void clear() { begin_ = end_ = 0; }

 private:
  void compact();
  void shrink();

  size_t limit_;
  std::vector<char> buf_;
  size_t begin_ = 0;    // first byte not yet taken
  size_t end_ = 0;      // one past the last byte received
  size_t scanned_ = 0;  // bytes from begin_ known to hold no LF
};

}  // namespace bv::net
