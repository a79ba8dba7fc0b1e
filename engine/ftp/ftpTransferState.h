// The transfer engine's state of one connection: the MODE Z streams, the speed
// limiter, the compressor's output of the block in flight and the quota flag of the
// running upload. Created on first use, reset at every data connection.
//
// Thread: owned by the connection and used on its worker thread only.
#pragma once

#include <memory>
#include <string>

#include "engine/ftp/ftpModeZ.h"
#include "engine/shell/TSMThrottle.h"
#include "platform/Timer.h"

namespace bv::ftp {

struct ftpTransferState {
  ftpModeZDeflater deflater;
  ftpModeZInflater inflater;
  shell::TSMThrottle throttle;
  std::string zOut;        // compressed bytes of the block being sent
  bool quotaHit = false;   // the running upload reached the account's quota
  bool listing = false;    // the download in flight is a listing
  bool noSplice = false;   // the upload's file takes no splice: blocks instead
  bool uploadEvent = false;  // bytes of the upload came in since the last idle check
  // The account charged for the file the running upload writes into: the file's bytes
  // the upload overwrites (a restart's, another upload's of the same file) are credited
  // to it. "" when none is.
  std::string replacedOwner;
  // Ends a speed-limit pause on time (the server's 100 ms resume tick is the fallback).
  std::unique_ptr<plat::Timer> resumeTimer;
};

}  // namespace bv::ftp
