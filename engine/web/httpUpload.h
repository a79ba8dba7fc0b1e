// httpUpload: the file side of one upload through a web form: the body's reader and
// the file its content goes to.
//
//   httpUpload u(boundary);
//   u.Reader.OnFileStart = ...;          // decides the name, then u.Create(folderFd, name)
//   u.Reader.OnFileData = [&](const char* p, size_t n) { return u.Write(p, n) == 0; };
//   ... u.Reader.Feed(block) ...
//   int64_t stored = 0, replaced = -1;
//   if (u.Commit(stored, replaced) == 0) ...;   // the file now holds exactly the content
//
// Rules:
//   - the content is written to a hidden file of its own in the target folder (".bvupload-"
//     and 16 random hexadecimal digits, created exclusively, never through a link) and
//     takes the target's name only when the body is complete: a file being replaced
//     stays whole until then, and a failed or cut upload leaves no trace;
//   - everything is done relative to the target folder's descriptor, opened by the
//     caller below the domain's folder, so no name of the folder is looked up again;
//   - a new file gets the process's default permission bits, a replaced file keeps its own;
//   - the hidden file of an upload that never committed goes with the object, and so
//     does the quota it held;
//   - while the hidden file exists, a mark of it in the configuration folder
//     (shell::UploadMarks) lets the next start remove it after a crash.
// Thread: owned by its connection, used on its worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/accounts/AccountValues.h"
#include "engine/web/MultipartFormReader.h"

namespace bv::web {

class httpUpload {
 public:
  explicit httpUpload(std::string boundary);
  ~httpUpload();
  httpUpload(const httpUpload&) = delete;
  httpUpload& operator=(const httpUpload&) = delete;

  MultipartFormReader Reader;
  std::string Message;  // the answer's message decided while reading ("" while none)
  int Status = 0;       // and its status (0 while none)
  // The account's quota taken for the body (its Content-Length); settled to the stored
  // size when the file is complete, given back when the upload fails or is cut.
  accounts::QuotaReservation Quota;

  // The upload fails with this answer.
  void Fail(std::string message, int status) {
    Message = std::move(message);
    Status = status;
  }

  // Takes the folder descriptor (closed with the object) and creates the hidden file
  // for name there: 0, or the errno of the failure.
  int Create(int folderFd, const std::string& name);
  bool Opened() const { return fd_ >= 0; }
  const std::string& Name() const { return name_; }
  int64_t Written() const { return written_; }
  int Write(const char* data, size_t length);
  // The hidden file takes the name (replacing a file of that name): 0 or errno. stored:
  // the file's size; replaced: the size of the file it replaced, -1 when none.
  int Commit(int64_t& stored, int64_t& replaced);
  // Removes the hidden file.
  void Abort();

 private:
  int folderFd_ = -1;
  int fd_ = -1;
  std::string name_, temp_;
  int64_t written_ = 0;
  bool keepMode_ = false;
  mode_t mode_ = 0;
  bool marked_ = false;  // temp_ has its mark (shell::UploadMarks)
  void Unmark();
};

}  // namespace bv::web
