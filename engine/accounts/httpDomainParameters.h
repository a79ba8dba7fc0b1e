// The page and content settings of one web domain: the files sent in place of the
// built-in 401, 403, 404, 500 and 501 pages, the look of the folder-listing page, the
// largest POST body, the content type per file extension, and the gzip level per
// extension with the size above which nothing is compressed.
//
// Table entries are "ext ext ...*value" (extensions without dots, single blanks). A
// lookup takes the first entry whose extension list holds the extension (case
// ignored): "application/binary" when no MIME entry does, "0" when no compression
// entry does. "FOLDER" in the compression table stands for generated listing pages.
//
// Ownership and threads: embedded in its domain; one lock guards the texts and tables,
// so a lookup never sees a table half replaced; the two numbers are atomic. Setters
// refuse texts that would corrupt the settings file (control characters) and change
// nothing then.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shell/SharedRecords.h"

namespace bv::accounts {

inline constexpr std::string_view kUnknownMIMEType = "application/binary";

class httpDomainParameters {
 public:
  httpDomainParameters() = default;
  httpDomainParameters(const httpDomainParameters&) = delete;
  httpDomainParameters& operator=(const httpDomainParameters&) = delete;

  // status is 401, 403, 404, 500 or 501; other codes read as empty and set nothing.
  std::string GetErrorAnswer(int status) const;
  bool SetErrorAnswer(int status, std::string_view file);
  std::string GetWebServerError401Answer() const { return GetErrorAnswer(401); }
  std::string GetWebServerError403Answer() const { return GetErrorAnswer(403); }
  std::string GetWebServerError404Answer() const { return GetErrorAnswer(404); }
  std::string GetWebServerError500Answer() const { return GetErrorAnswer(500); }
  std::string GetWebServerError501Answer() const { return GetErrorAnswer(501); }
  bool SetWebServerError401Answer(std::string_view f) { return SetErrorAnswer(401, f); }
  bool SetWebServerError403Answer(std::string_view f) { return SetErrorAnswer(403, f); }
  bool SetWebServerError404Answer(std::string_view f) { return SetErrorAnswer(404, f); }
  bool SetWebServerError500Answer(std::string_view f) { return SetErrorAnswer(500, f); }
  bool SetWebServerError501Answer(std::string_view f) { return SetErrorAnswer(501, f); }

  shell::HTMLPreferences GetHTMLPreferences() const;
  bool SetHTMLPreferences(const shell::HTMLPreferences& preferences);
  int32_t GetMaxPOSTSize() const;
  void SetMaxPOSTSize(int32_t megabytes);
  int64_t GetCompressionMaxSize() const;
  void SetCompressionMaxSize(int64_t bytes);

  // extension: lower case, without its dot ("" for a file without one).
  std::string GetMIMEType(std::string_view extension) const;
  std::string GetCompressionLevel(std::string_view extension) const;
  // The level as the deflate stream takes it: 0-9 (a level that is no number is 0).
  int GetCompressionLevelNumber(std::string_view extension) const;

  // The loader's appends (entries taken as stored; an entry that cannot be stored is
  // refused).
  bool AddMIMEType(std::string_view entry);
  bool AddCompressionType(std::string_view entry);
  std::vector<std::string> GetMIMETable() const;
  std::vector<std::string> GetCompressionTable() const;
  size_t GetMIMETypeCount() const;
  std::string GetMIMETypeAt(size_t index) const;
  size_t GetCompressionTypeCount() const;
  std::string GetCompressionTypeAt(size_t index) const;

  // Appends the two parts of every entry that has a '*'.
  void GetMIMETypes(std::vector<std::string>& extensions, std::vector<std::string>& types) const;
  void GetCompressionTypes(std::vector<std::string>& extensions, std::vector<std::string>& levels) const;
  // Replace the table by extensions[i] + "*" + values[i] for every index both lists
  // have. False and nothing changed when an item would corrupt the settings file.
  bool SetMIMETypes(const std::vector<std::string>& extensions, const std::vector<std::string>& types);
  bool SetCompressionTypes(const std::vector<std::string>& extensions, const std::vector<std::string>& levels);
  void ClearTables();

 private:
  mutable std::mutex lock_;
  std::string errorAnswers_[5];
  shell::HTMLPreferences preferences_;
  std::atomic<int32_t> maxPOSTSize_{0};
  std::atomic<int64_t> compressionMaxSize_{0};
  std::vector<std::string> mimeTypes_;
  std::vector<std::string> compressionTypes_;
};

// The 52 built-in MIME entries ("asf asx" stands twice, as entries 29 and 31).
const std::vector<std::string>& BuiltInMIMETypes();
// The entry of generated listing pages, and the three built-in gzip entries that follow it.
inline constexpr std::string_view kFolderCompressionEntry = "FOLDER*1";
const std::vector<std::string>& BuiltInGzipTypes();

}  // namespace bv::accounts
