// AdminTransport: how the administration client carries one request document to the
// engine and its answer back. The program uses HttpAdminTransport (HTTP POST through
// ZozHTTP); tests use a scripted transport with canned answers.
//
// Rules for implementations:
// - post() starts one exchange and returns at once; false means nothing was started
//   (one is already running) and done will not run.
// - done runs exactly once per started exchange, later, on the thread that called post
//   (never inside post), unless cancel() ran first: then it never runs.
// - busy() is true from a successful post until done has been called or cancel ran.
//
// Owner: AdminClient, on the main thread.
#pragma once

#include <functional>
#include <string>

namespace bv::gui {

struct AdminReply {
  enum class Kind {
    Done,             // an answer arrived; body holds it
    HostUnreachable,  // no answer: connection refused, name not found, no head received
    TimedOut,         // the wait for the answer ran out
    HttpError,        // an answer that is no administration answer (HTTP error, cut off)
  };
  Kind kind = Kind::HostUnreachable;
  std::string body;
};

class AdminTransport {
 public:
  virtual ~AdminTransport() = default;
  virtual bool post(const std::string& url, const std::string& body,
                    std::function<void(AdminReply)> done) = 0;
  virtual bool busy() const = 0;
  virtual void cancel() = 0;
};

}  // namespace bv::gui
