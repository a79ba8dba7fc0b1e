// The gzip members of compressed answers: the memory they hold, bounded over the whole
// process, and the members of files, made once for each version of a file.
//
//   bool unreadable = false;
//   auto member = GzipMemberOf(key, plainSize, level, [&](std::string& plain) { ... }, unreadable);
//   if (member) DocStream = std::make_unique<net::TNetSharedStream>(member);
//   else ... send the plain bytes (or abort when unreadable)
//
// A gzip member is built whole in memory before its answer starts, and lives until the
// answer has been sent. Without a bound, clients that ask for compressed documents and
// never take them would make the server hold one member each, as many as it has
// connections; and each request would cost a compression. So:
//   - members (with the plain copies they are made from) hold at most kGzipRoom bytes over
//     the process (GzipRoom); past that, answers go uncompressed, which every client takes,
//     straight from the file;
//   - the member of a file is keyed by its path, size and modification time: it is made
//     once and shared by every answer that sends it, while such answers last and while
//     it is among the members used last (kGzipKept bytes of them); an answer that asks for
//     a member being made waits for it.
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace bv::web {

inline constexpr size_t kGzipRoom = size_t{48} << 20;
inline constexpr size_t kGzipKept = size_t{16} << 20;

// A part of the room, given back with the object.
class GzipRoom {
 public:
  GzipRoom() = default;
  // Takes bytes of the room; holds none (false) when they do not fit.
  explicit GzipRoom(size_t bytes);
  GzipRoom(GzipRoom&& other) noexcept : held_(other.held_) { other.held_ = 0; }
  GzipRoom& operator=(GzipRoom&& other) noexcept;
  GzipRoom(const GzipRoom&) = delete;
  GzipRoom& operator=(const GzipRoom&) = delete;
  ~GzipRoom() { Keep(0); }

  explicit operator bool() const { return held_ > 0; }
  // Keeps only bytes of what is held (the rest goes back).
  void Keep(size_t bytes);
  // What the whole process holds now.
  static size_t InUse();

 private:
  size_t held_ = 0;
};

// The member of plain bytes, in its room; null when there is no room or zlib fails.
std::shared_ptr<const std::string> GzipMember(const std::string& plain, int level);

// The member kept under key, when there is one (nothing is made, nothing waited for).
std::shared_ptr<const std::string> KeptGzipMember(const std::string& key);

// The member of a file's bytes (see above). key: empty for bytes that are not a file's
// (made for this answer alone). read: fills plain with the plainSize bytes, false when
// they cannot be read (unreadable is then set).
std::shared_ptr<const std::string> GzipMemberOf(const std::string& key, size_t plainSize, int level,
                                                const std::function<bool(std::string& plain)>& read,
                                                bool& unreadable);

}  // namespace bv::web
