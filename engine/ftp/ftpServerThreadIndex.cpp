// The MD5 index of an FTP server: one pass of the index thread at server start and
// again every hour while the server runs, when the server's settings ask for it. The
// pass replaces the index lines that the MD5 command reads; a pass still running is
// never doubled.
#include "engine/accounts/ftpPermissions.h"
#include "engine/ftp/ftpIndexThread.h"
#include "engine/ftp/ftpServerThread.h"
#include "engine/shell/ServerIni.h"

namespace bv::ftp {

void ftpServerThread::StartIndexing() {
  if (!settings_.IndexWithMD5) return;
  if (indexThread_ && !indexThread_->Finished()) return;
  indexThread_.reset();  // a finished pass is freed first
  ClearIndex();
  indexThread_ = std::make_unique<IndexThread>(
      serverName_, accounts_.GetAllPaths(),
      IndexThread::IndexFileName(shell::ConfigFolder(), serverName_),
      [this](const std::string& record) { AddIndexLine(record); });
  indexThread_->SetPriority(plat::ThreadPriority::Idle);
  indexThread_->Start();
  indexStarted_ = std::chrono::steady_clock::now();
}

void ftpServerThread::IndexTick() {
  if (indexThread_ && std::chrono::steady_clock::now() - indexStarted_ >= std::chrono::hours(1)) StartIndexing();
}

void ftpServerThread::StopIndexing() { indexThread_.reset(); }  // the destructor stops and joins

}  // namespace bv::ftp
