// Steps the GET, HEAD and POST handlers of the server thread share (defined in
// httpServerThreadGet.cpp). Worker threads; each works on the connection it is given.
#pragma once

#include <cstdint>
#include <string>

namespace bv::shell {
class serverCache;
}

namespace bv::web {

class httpServerThread;
class httpServerClientClass;

namespace steps {

struct PathFacts {
  bool isFolder = false;
  bool exists = false;  // as a file
  int64_t size = 0;
  int verdict = 0;
};

// What the cache (or the disk, without a cache) says of a path.
PathFacts factsOf(shell::serverCache* cache, const std::string& path);
// The request line of log mode 1 ("< HTTP GET /a [local <- peer (date)]").
void logRequestLine(httpServerThread& t, httpServerClientClass* c, const char* method);
// The request limits of the account and the address: the 503 answer when reached,
// announcing the limit page when withBody, sending it unless headOnly.
bool limitReached(httpServerClientClass* c, bool withBody, bool headOnly = false);
// The folder that the rights of a document are judged on.
std::string folderOfDocument(const std::string& document);

}  // namespace steps
}  // namespace bv::web
