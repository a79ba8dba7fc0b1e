// Shared names and defaults: product texts, built-in account and server names, ini
// section and key names, and cache-key markers. Every reader and writer of a key takes
// it from here so that a key is spelt once.
#pragma once

#include <string_view>

namespace bv::shell::names {

// Product and version texts.
inline constexpr std::string_view kMakerName = "Quillmark";
inline constexpr std::string_view kFullVersion = "8.2.7R";
inline constexpr std::string_view kMajorMinorVersion = "8.2";
inline constexpr std::string_view kProductTitle = "Quillmark Brisvel FTP/Web Server";
inline constexpr std::string_view kProgramTitle = "Quillmark Brisvel FTP/Web Server 8.2";
static_assert(kProgramTitle.size() == kProductTitle.size() + 1 + kMajorMinorVersion.size() &&
                  kProgramTitle.starts_with(kProductTitle) && kProgramTitle[kProductTitle.size()] == ' ' &&
                  kProgramTitle.ends_with(kMajorMinorVersion),
              "the program title is the product title, one blank and the major.minor version");
inline constexpr std::string_view kEmptyDigest = "00000000000000000000000000000000";

// Built-in account and server names.
inline constexpr std::string_view kAnonymousAccount = "anonymous";
inline constexpr std::string_view kDefaultGroup = "All Others";
inline constexpr std::string_view kGuestAccount = "Guest";
inline constexpr std::string_view kDefaultName = "Default";

// Sections.
inline constexpr std::string_view kServerData = "ServerData";
inline constexpr std::string_view kFtpServersSection = "FTP Servers";
inline constexpr std::string_view kHttpServersSection = "HTTP Servers";
inline constexpr std::string_view kAdminServerSection = "AdminServer";
inline constexpr std::string_view kDynamicDnsSection = "DynamicDNS";
// Web settings of the server and domain "Default"; another server's or domain's section
// appends "-" and its name.
inline constexpr std::string_view kHTTPServerDataSection = "HTTPServerData";
inline constexpr std::string_view kCountKey = "Count";

// Engine-wide keys of [ServerData] in the main file.
inline constexpr std::string_view kServerFirstRun = "ServerFirstRun";
inline constexpr std::string_view kDirectoryCacheEnabled = "DirectoryCacheEnabled";
inline constexpr std::string_view kFileCacheEnabled = "FileCacheEnabled";
inline constexpr std::string_view kFileCacheMode = "FileCacheMode";
inline constexpr std::string_view kCacheSize = "CacheSize";
inline constexpr std::string_view kCacheAutoRefreshGUI = "CacheAutoRefreshGUI";
inline constexpr std::string_view kIPGetterURLList = "IPGetterURLList";
inline constexpr std::string_view kIPGetterURLTime = "IPGetterURLTime";

// Keys of an FTP server's [ServerData]. "Port" is also the port key of [AdminServer] and
// of the administration program's [Login Info].
inline constexpr std::string_view kPort = "Port";
inline constexpr std::string_view kMaximumNumberOfConnections = "MaximumNumberOfConnections65";
inline constexpr std::string_view kUserSetServerIP = "UserSetServerIP";
inline constexpr std::string_view kBanner = "Banner";
inline constexpr std::string_view kAfterLoginMessage = "AfterLoginMessage";
inline constexpr std::string_view kGoodByeMessage = "GoodByeMessage";
inline constexpr std::string_view kManualPASVPortsEnabled = "ManualPASVPortsEnabled";
inline constexpr std::string_view kPASVIP = "PASVIP";
inline constexpr std::string_view kPASVWANIP = "PASVWANIP";
inline constexpr std::string_view kPASVPortsRangeBegin = "PASVPortsRangeBegin";
inline constexpr std::string_view kPASVPortsRangeEnd = "PASVPortsRangeEnd";
inline constexpr std::string_view kStartServerOnNextRun = "StartServerOnNextRun";
inline constexpr std::string_view kIndexWithMD5 = "IndexWithMD5";
inline constexpr std::string_view kFXPDisabled = "FXPDisabled";
inline constexpr std::string_view kAntiHammeringEnabled = "AntiHammeringEnabled";
inline constexpr std::string_view kLogFilePath = "LogFilePath";
inline constexpr std::string_view kLogFilePathELFF = "LogFilePathELFF";
inline constexpr std::string_view kLogMode = "LogMode";

// Log keys shared by FTP servers and web domains; "LogField" + ' ' + 0..21.
inline constexpr std::string_view kScreenLoggingEnabled = "ScreenLoggingEnabled";
inline constexpr std::string_view kFileLoggingEnabled = "FileLoggingEnabled";
inline constexpr std::string_view kLogFileRotationDay = "LogFileRotationDay";
inline constexpr std::string_view kLogFileRotationHour = "LogFileRotationHour";
inline constexpr std::string_view kLogCounter = "LogCounter";
inline constexpr std::string_view kLogField = "LogField";

// Keys of a web domain's section.
inline constexpr std::string_view kHTTPLogFile = "HTTPLogFile";
inline constexpr std::string_view kHTTPLogFileELFF = "HTTPLogFileELFF";
inline constexpr std::string_view kHTTPLogMode = "HTTPLogMode";
inline constexpr std::string_view kWebServerHtmlHeader = "WebServerHtmlHeader";
inline constexpr std::string_view kWebServerHtmlFooter = "WebServerHtmlFooter";
inline constexpr std::string_view kWebServerError401Answer = "WebServerError401Answer";
inline constexpr std::string_view kWebServerError403Answer = "WebServerError403Answer";
inline constexpr std::string_view kWebServerError404Answer = "WebServerError404Answer";
inline constexpr std::string_view kWebServerError500Answer = "WebServerError500Answer";
inline constexpr std::string_view kWebServerError501Answer = "WebServerError501Answer";
inline constexpr std::string_view kHTTPDefaultPageTitle = "HTTPDefaultPageTitle";
inline constexpr std::string_view kMaxPOSTSize = "Max POST Size";
inline constexpr std::string_view kMIMETypeStandard = "MIME Type Standard";
inline constexpr std::string_view kMIMETypeCount = "MIME Type Count";
inline constexpr std::string_view kMIMETypePrefix = "MIME Type ";  // + 0..count-1
inline constexpr std::string_view kCompressionTypeStandardExtended = "Compression Type Standard Extended";
inline constexpr std::string_view kCompressionMaxSize = "Compression Max Size";
inline constexpr std::string_view kDefaultPages = "DefaultPages";

// Keys of a web server's [ServerData].
inline constexpr std::string_view kUserSetHTTPServerIP = "UserSetHTTPServerIP";
inline constexpr std::string_view kWebServerPort = "WebServerPort";
inline constexpr std::string_view kWebServerConnections = "WebServerConnections65";
inline constexpr std::string_view kRunWebServerNextTime = "RunWebServerNextTime";

// Keys of [DynamicDNS] in the main file that name the providers' endpoints.
inline constexpr std::string_view kFirstKindUpdateHost = "FirstKindUpdateHost";
inline constexpr std::string_view kFirstKindWebAddress = "FirstKindWebAddress";
inline constexpr std::string_view kFirstKindShortName = "FirstKindShortName";
inline constexpr std::string_view kFirstKindSystemName = "FirstKindSystemName";
inline constexpr std::string_view kSecondKindUpdateHost = "SecondKindUpdateHost";

// Access-rule switches of FTP and web servers.
inline constexpr std::string_view kReverseDNSCheckEnabled = "ReverseDNSCheckEnabled";
inline constexpr std::string_view kCountryResolutionEnabled = "CountryResolutionEnabled";

// Keys shared by an FTP server's [ServerData] and a web domain's section: the quota
// switch and the compression table ("Compression Type " + 0..count-1).
inline constexpr std::string_view kQuotaChoice = "quotaChoice";
inline constexpr std::string_view kCompressionTypeStandard = "Compression Type Standard";
inline constexpr std::string_view kCompressionTypeCount = "Compression Type Count";
inline constexpr std::string_view kCompressionTypePrefix = "Compression Type ";

// Keys of [AdminServer] in the main file (the administration endpoint; "Port": kPort).
// The administration program keeps the same keys in [Login Info] of its own file, with
// kUsername and kRememberPassword.
inline constexpr std::string_view kIP = "IP";
inline constexpr std::string_view kPassword = "Password";
inline constexpr std::string_view kLoginInfoSection = "Login Info";
inline constexpr std::string_view kUsername = "Username";
inline constexpr std::string_view kRememberPassword = "Remember Password";
// Key of [Admin Server] in the administrators' file: the delegated administrators' names.
inline constexpr std::string_view kAdminUsers = "Users";

// Cache-key markers and listing commands.
inline constexpr std::string_view kHTTPDirList = "HTTPDirList";
inline constexpr std::string_view kFTPDirList = "FTPDirList";
inline constexpr std::string_view kLIST = "LIST";
inline constexpr std::string_view kNLST = "NLST";
inline constexpr std::string_view kMLSD = "MLSD";

// Folder of account permission files, joined between the configuration folder and the
// file name (shell::PermissionFilePath): empty, so those files lie in the configuration
// folder itself.
inline constexpr std::string_view kPermissionFileFolder = "";

}  // namespace bv::shell::names
