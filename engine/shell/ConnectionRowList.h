// ConnectionRowList: the table of current connections that a server's controller shows
// to administrators (FTP and web servers alike). Each row is a comma text whose first
// two items are the peer address and port; a report for the same address and port
// replaces its row, any other is appended. The server thread empties the table on its
// tick and the connections report again, so it holds the connections active since the
// last tick.
//
// Thread-safe: workers update, the server thread clears, the service thread reads.
// Every connection reports on each tick, so a report finds its row by an index, not by
// a walk of the table.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace bv::shell {

class ConnectionRowList {
 public:
  // The whole table as one comma text of rows.
  std::string Text() const;
  std::vector<std::string> Rows() const;
  // Empties the table; `expected`: the connections that will report again (it sizes
  // the room kept).
  void Clear(size_t expected = 0);
  // items: the row's texts, peer address and peer port first.
  void Update(const std::vector<std::string>& items);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> rows_;
  std::unordered_map<std::string, size_t> index_;  // address NUL port -> its row in rows_
};

}  // namespace bv::shell
