// One request of ZozCustomHTTP: the settings copied when it starts and all
// that its run changes. Internal to the HTTP client.
//
// The worker owns it while the run goes on (execute). The owner thread reads
// it only inside the run's synchronised calls (the worker waits meanwhile) and
// in the completion, which follows the run.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CurlTransfer.h"
#include "upgrade/ZozHTTP.h"
#include "upgrade/ZozHTTPCache.h"
#include "upgrade/ZozUrl.h"

namespace zoz {

class ZozHTTPRequest {
 public:
  // ---- snapshot ----
  std::string url, username, password, agent, referer, acceptTypes, outputFileName, postData;
  std::string upload, uploadContentType;
  std::vector<std::string> addHeaders;
  ZozHTTPProxy proxy;
  ZozHTTPTimeouts timeouts;
  ZozHTTPRange range;
  ZozOutputFileAttributes attributes;
  uint32_t cacheOptions = 0, internetOptions = 0, bufferSize = 4096;
  bool workOffline = false, uploadMode = false;
  ZozHTTPRequestMethod method = ZozHTTPRequestMethod::rmAutoDetect;
  uint64_t memoryCap = 0;
  uint32_t resumeStart = 0, resumeEnd = 0;
  bool wantHeaderInfo = false, wantProgress = false, wantUploadProgress = false;
  bool wantPassword = false, wantProxyAuth = false;
  std::function<void(const std::string&)> onRedirected;
  std::function<void(uint32_t, const std::string&)> onStatusChanged;

  // The client's kept connections and cookies, and its kept answers.
  std::shared_ptr<plat::CurlSession> session;
  std::shared_ptr<ZozHTTPCache> cache;

  // ---- links ----
  ZozCustomHTTP* owner = nullptr;  // touched inside synchronised calls only
  ZozRun* run = nullptr;
  std::shared_ptr<plat::CurlCancel> cancel = std::make_shared<plat::CurlCancel>();
  std::atomic<bool> deleteOutputOnAbort{false};

  // ---- results ----
  int status = -1;
  std::string contentType;
  ZozHTTPHeaderInfo info;
  uint64_t total = 0, bytes = 0;
  bool hadContentLength = false;
  bool success = false, continueDownload = true, aborted = false;
  bool timedOut = false;  // the transfer ran out of one of its time-outs
  bool haveStream = false, toFile = false, outputOpen = false, outputFileError = false;
  std::string memory;
  int fd = -1;
  std::chrono::steady_clock::time_point startTick;
  uint64_t lastUploadSent = 0;
  // Per round.
  bool compareMode = false, mismatch = false, capExceeded = false, writeFailed = false;
  uint64_t compareLen = 0, compared = 0;
  bool probe = false, probeComplete = false, need416Probe = false;
  std::string realmHeader;
  // Kept answers: whether this request may use them, under which key, the one found,
  // whether it was asked for conditionally, and how the answer came.
  bool cacheable = false, conditional = false, fromCache = false, revalidated = false;
  std::string cacheKey;
  std::optional<ZozCacheEntry> cached;
  plat::CurlResponseHead finalHead;

  // The run, on the worker: every round of the request, then the success
  // rule; the completion events follow on the owner thread.
  void execute();

 private:
  bool sync(const std::function<void()>& fn);
  void notifyStatus(uint32_t id, const char* text);
  void notifyStage(plat::CurlStage stage);
  bool stopRequested();  // the check point between steps
  void abortAndRelease();
  void resetRound();
  void closeFile();
  plat::CurlRequest buildRequest(const URLParts& u, const std::string& user, const std::string& pass);
  // The final response's head: headers, header event, and where the body goes.
  bool onHead(const plat::CurlResponseHead& head);
  bool onBody(const char* data, size_t n);
  bool openOutput();  // false when the output file cannot be used
  void fillHeaderInfo(const plat::CurlResponseHead& head);
  ZozHTTPProgress progress() const;
  void uploadProgress(uint64_t now, uint64_t all);
  void runLocalFile(const URLParts& u);
  bool askPassword(std::string& user, std::string& pass);
  bool askProxyCredentials();
  // Kept answers: what the request makes of them before it goes out (true: answered
  // from one, nothing is sent), the kept answer given as the answer, and the new one kept.
  bool planCache(const URLParts& u, const std::string& user);
  void answerFromCache(const ZozCacheEntry& entry);
  void keepAnswer();
  // Success rule and the file's last state.
  void finish(plat::CurlOutcome outcome, bool already = false);
};

}  // namespace zoz
