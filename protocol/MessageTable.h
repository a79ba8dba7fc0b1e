// The administration protocol's message catalogue as one table.
//
// Both programs (the engine and the desktop program) build every message from this
// table, so they use the same words: message-type names, field names, the order of the
// fields of each request and response, and what kind of value each field carries.
//
// BV_PROTOCOL_FIELDS(X): X(name, kind, default)
//   One row per field word, in vocabulary order. kind tells how the value is written:
//     Text        plain text
//     Boolean     "true" / "false"; read as true only when the text equals "true" ignoring case
//     Int         decimal whole number; a text that is no number gives the default (none:
//                 the handler decides)
//     Int64       64-bit decimal whole number
//     Real        real number text with '.' as the decimal separator
//     Quota       requests carry whole megabytes, responses carry bytes (64-bit)
//     List        comma text (CommaText.h)
//     RecordList  comma text whose items are comma texts themselves
//
// BV_PROTOCOL_UNUSED_WORDS(W): vocabulary words no declaration uses.
//
// BV_PROTOCOL_MESSAGES(M): M(TYPE, rights, declarations, (request fields), (response fields))
//   One row per message type, in catalogue order. Field lists are in declaration order.
//   declarations: Both, ResponseOnly (the two failure types) or Neither (names that are
//   vocabulary words only). rights names the test the dispatcher applies before the
//   handler runs:
//     Any             any authenticated administrator
//     Super           super administrators only: "Authentication Error (must be super admin)"
//     SuperDot        the same test with the text ending in a full stop
//     Server          the server named in serverName, when the administrator is super or
//                     holds it (for web servers: holds one of its domains)
//     ServerFiltered  Server, and a delegated administrator sees only what it holds
//     ServerAccounts  the FTP server as for Server; ownership and the per-server quota of
//                     the administrator's FTP accounts are checked by the handler
//     Domain          the pair serverName/domainName, when super or holding exactly that pair
//     ServerAndDomain the web server as for Server, then the domain as for Domain
//     SuperAndDomain  super administrators only, and the domain must exist
//     SuperAndServer  super administrators only, and the web server must exist
//     NoHandler       declared, but answered "Command Not Defined: " and the type name
//
// Counts (checked by static_assert in BVTypeList.cpp): 169 message types, 165 request and
// 167 response declarations, 140 field words plus 5 unused ones, 437 request and 314
// response field slots, 155 types with a handler.
#pragma once

// clang-format off
#define BV_PROTOCOL_FIELDS(X) \
  X(result,                          Boolean,    none) \
  X(errorMessage,                    Text,       none) \
  X(warningMessage,                  Text,       none) \
  X(serverName,                      Text,       none) \
  X(domainName,                      Text,       none) \
  X(userOrGroupName,                 Text,       none) \
  X(userName,                        Text,       none) \
  X(password,                        Text,       none) \
  X(groupName,                       Text,       none) \
  X(isGroup,                         Boolean,    none) \
  X(userNameList,                    List,       none) \
  X(groupNameList,                   List,       none) \
  X(path,                            Text,       none) \
  X(pathList,                        List,       none) \
  X(fileList,                        List,       none) \
  X(domainList,                      List,       none) \
  X(ftpServerNameList,               List,       none) \
  X(httpServerNameList,              List,       none) \
  X(engineVersion,                   Text,       none) \
  X(adminServerIP,                   Text,       none) \
  X(adminServerPort,                 Int,        none) \
  X(IPStatusString,                  Text,       none) \
  X(selectFile,                      Boolean,    none) \
  X(filterMode,                      Int,        0) \
  X(filterData,                      List,       none) \
  X(countryName,                     Text,       none) \
  X(ip,                              Text,       none) \
  X(clientPort,                      Int,        none) \
  X(homeFolderChecked,               Boolean,    none) \
  X(downloadChecked,                 Boolean,    none) \
  X(uploadChecked,                   Boolean,    none) \
  X(deleteChecked,                   Boolean,    none) \
  X(listChecked,                     Boolean,    none) \
  X(createChecked,                   Boolean,    none) \
  X(removeChecked,                   Boolean,    none) \
  X(cdChecked,                       Boolean,    none) \
  X(inheritChecked,                  Boolean,    none) \
  X(maxAccountConnections,           Int,        0) \
  X(maxIPConnections,                Int,        0) \
  X(idleTimout,                      Int,        0) \
  X(userRation,                      Real,       none) \
  X(usageQuota,                      Quota,      none) \
  X(maximumQuota,                    Quota,      none) \
  X(changePasswordEnabled,           Boolean,    none) \
  X(downloadLimit,                   Int64,      none) \
  X(uploadLimit,                     Int64,      none) \
  X(connectionLimit,                 Int,        none) \
  X(listeningPort,                   Int,        none) \
  X(customBanner,                    Text,       none) \
  X(loginMessage,                    List,       none) \
  X(goodbyeMessage,                  Text,       none) \
  X(manualPASVEnabled,               Boolean,    none) \
  X(manualPASVIP,                    Text,       none) \
  X(portRangeMin,                    Int,        1024) \
  X(portRangeMax,                    Int,        1024) \
  X(pasvWanIPEnabled,                Boolean,    none) \
  X(md5Enabled,                      Boolean,    none) \
  X(fxpDisabled,                     Boolean,    none) \
  X(antiHammeringEnabled,            Boolean,    none) \
  X(quotaEnabled,                    Boolean,    none) \
  X(maxPOSTSize,                     Int,        2) \
  X(fileLogsEnabled,                 Boolean,    none) \
  X(screenLogsEnabled,               Boolean,    none) \
  X(logFormat,                       Int,        0) \
  X(logRotationDay,                  Int,        none) \
  X(logRotationHour,                 Int,        none) \
  X(logFile,                         Text,       none) \
  X(logFieldsString,                 List,       none) \
  X(logLines,                        List,       none) \
  X(lastReadTime,                    Int64,      none) \
  X(userCount,                       Int,        none) \
  X(serverRunning,                   Boolean,    none) \
  X(clientCount,                     Int,        none) \
  X(downloadBytes,                   Int64,      none) \
  X(uploadBytes,                     Int64,      none) \
  X(actionData,                      RecordList, none) \
  X(countryResolutionEnabled,        Boolean,    none) \
  X(domainResolutionEnabled,         Boolean,    none) \
  X(compressionExtensions,           List,       none) \
  X(compressionLevels,               List,       none) \
  X(compressionMaxSize,              Int,        2) \
  X(Error401Page,                    Text,       none) \
  X(Error403Page,                    Text,       none) \
  X(Error404Page,                    Text,       none) \
  X(Error500Page,                    Text,       none) \
  X(Error501Page,                    Text,       none) \
  X(requireAuthorization,            Boolean,    none) \
  X(mimeExtension,                   List,       none) \
  X(mimeContentTypes,                List,       none) \
  X(defaultPages,                    List,       none) \
  X(httpHomeFolder,                  Text,       none) \
  X(CGIExtensions,                   List,       none) \
  X(CGIFiles,                        List,       none) \
  X(CGIExecutableExtensions,         List,       none) \
  X(CGIAssignedPaths,                List,       none) \
  X(CGITimeout,                      Int,        15) \
  X(ISAPIExtensions,                 List,       none) \
  X(ISAPIFiles,                      List,       none) \
  X(ISAPIExecutableExtensions,       List,       none) \
  X(ISAPIAssignedPaths,              List,       none) \
  X(ISAPITimeout,                    Int,        15) \
  X(ISAPIFilters,                    List,       none) \
  X(defaultHTMLPageMessage,          Text,       none) \
  X(defaultHTMLPageMessageFooter,    Text,       none) \
  X(defaultHTMLPageTITLE,            Text,       none) \
  X(defaultHTMLPageBackgroundColor,  Text,       none) \
  X(defaultHTMLPageTopPanelColor,    Text,       none) \
  X(defaultHTMLPageOddRowColor,      Text,       none) \
  X(defaultHTMLPageEvenRowColor,     Text,       none) \
  X(defaultHTMLPageLinkColor,        Text,       none) \
  X(defaultHTMLPageActiveLinkColor,  Text,       none) \
  X(defaultHTMLPageVisitedLinkColor, Text,       none) \
  X(defaultHTMLPagePlainTextColor,   Text,       none) \
  X(defaultHTMLPageFontFace,         Text,       none) \
  X(defaultHTMLPageFontSize,         Int,        2) \
  X(hostName,                        Text,       none) \
  X(dynDNSEnabled,                   Boolean,    none) \
  X(autoDetectWANIP,                 Boolean,    none) \
  X(manualDYNDNSEnabled,             Text,       none) \
  X(dynDNSStatus,                    List,       none) \
  X(dynamicDNSDomainList,            List,       none) \
  X(dynamicDNSDomainName,            Text,       none) \
  X(dynamicDNSType,                  Int,        none) \
  X(directoryCacheEnabled,           Boolean,    none) \
  X(fileCacheEnabled,                Boolean,    none) \
  X(cacheMode,                       Int,        none) \
  X(cacheSize,                       Int,        128) \
  X(cacheData,                       RecordList, none) \
  X(totalCacheHitRate,               Text,       none) \
  X(totalCacheSize,                  Text,       none) \
  X(adminUsername,                   Text,       none) \
  X(adminPassword,                   Text,       none) \
  X(adminUsersAll,                   List,       none) \
  X(adminFolders,                    List,       none) \
  X(adminFTPUsersCount,              Int,        1) \
  X(adminAssociatedFTPServers,       List,       none) \
  X(adminAssociatedWebDomains,       List,       none) \
  X(adminAllWebDomains,              List,       none) \
  X(adminAllFTPServers,              List,       none) \
  X(adminIsSuper,                    Boolean,    none)

// Each W(name) is stringized into kUnusedWords in MessageFields.h, so the spelling here is the
// exact text of the word. These names get no Field enumerator, kind or default, so they have no
// FieldInfo row. A message row cannot name one of them: the rows are expanded under using enum
// Field, where such a name is not declared, and compilation fails. To use one of these words in a
// declaration, move it into BV_PROTOCOL_FIELDS with a kind and a default.
#define BV_PROTOCOL_UNUSED_WORDS(W) \
  W(lastPath) \
  W(reverseDNSEnabled) \
  W(customBannerEnabled) \
  W(loginMessageEnabled) \
  W(adminWebDomainsCount)

// Expanded twice in MessageFields.h, once into the MessageType enumerators and once into
// kMessages. A row's position is therefore both its enum value and its table index, which
// messageFields relies on, and moving a row renumbers every type after it. The type name is
// stringized, so the identifier spelled here is the name text. Each parenthesized field list keeps
// its commas inside one macro argument and is unwrapped into a FieldList, with () giving an empty
// one. A list of more than 15 fields fails constant evaluation; the request of
// SET_HTTP_DEFAULT_PAGE_OPTIONS already holds exactly 15.
#define BV_PROTOCOL_MESSAGES(M) \
  /* ---- failure responses and names without declarations ---- */ \
  M(ERROR, NoHandler, ResponseOnly, (), (errorMessage)) \
  M(WARNING_TYPE, NoHandler, ResponseOnly, (), (warningMessage)) \
  M(SET_P2P_NETWORK_SETTINGS, NoHandler, Neither, (), ()) \
  M(GET_P2P_NETWORK_SETTINGS, NoHandler, Neither, (), ()) \
  /* ---- login, engine-wide settings, cache and dynamic DNS ---- */ \
  M(CHECK_CONNECTION, Any, Both, (), (result)) \
  M(INITIALIZE, Any, Both, \
    (), \
    (ftpServerNameList, httpServerNameList, engineVersion, adminServerIP, adminServerPort, \
     IPStatusString, adminIsSuper)) \
  M(GET_FOLDER_LIST, Any, Both, (path, selectFile), (result, pathList, fileList)) \
  M(GET_FOLDER_LIST_NO_DEFAULT, Any, Both, (path), (result)) \
  M(CHANGE_ADMIN_SETTINGS, Super, Both, (ip, listeningPort), (result)) \
  M(CHANGE_ADMIN_PASSWORD, Any, Both, (adminPassword), (result)) \
  M(SET_CACHE_OPTIONS, Super, Both, \
    (directoryCacheEnabled, fileCacheEnabled, cacheMode, cacheSize), \
    (result)) \
  M(GET_CACHE_OPTIONS, Super, Both, \
    (), \
    (directoryCacheEnabled, fileCacheEnabled, cacheMode, cacheSize)) \
  M(CLEAR_CACHE, Super, Both, (), (result)) \
  M(GET_CACHE_DATA, Super, Both, (), (cacheData, totalCacheHitRate, totalCacheSize)) \
  M(GET_DYNAMIC_DNS_DOMAINS, Super, Both, (), (dynamicDNSDomainList)) \
  M(GET_DYNAMIC_DNS_PARAMETERS, Super, Both, \
    (dynamicDNSDomainName), \
    (userName, password, dynamicDNSType, autoDetectWANIP, manualDYNDNSEnabled, dynDNSStatus)) \
  M(SET_DYNAMIC_DNS_PARAMETERS, Super, Both, \
    (dynamicDNSDomainName, userName, password, dynamicDNSType, autoDetectWANIP, \
     manualDYNDNSEnabled), \
    (dynDNSStatus)) \
  M(ADD_DYN_DNS_DOMAIN, Super, Both, (dynamicDNSDomainName), (result)) \
  M(DELETE_DYN_DNS_DOMAIN, Super, Both, (dynamicDNSDomainName), (result)) \
  M(GET_DYNAMIC_DNS_STATUS, Super, Both, (dynamicDNSDomainName), (dynDNSStatus)) \
  /* ---- administrators ---- */ \
  M(ADD_ADMIN_USER, Super, Both, (adminUsername, adminPassword), (result)) \
  M(RESET_ADMIN_PASSWORD, Super, Both, (adminUsername), (result)) \
  M(REMOVE_ADMIN_USER, Super, Both, (adminUsername), (result)) \
  M(GET_ADMIN_USERS, Super, Both, (result), (adminUsersAll)) \
  M(SET_ADMIN_FOLDERS, Super, Both, (adminUsername, adminFolders), (result)) \
  M(GET_ADMIN_FOLDERS, Super, Both, (adminUsername), (adminUsername, adminFolders)) \
  M(SET_ADMIN_SETTINGS, Super, Both, \
    (adminUsername, adminAssociatedFTPServers, adminAssociatedWebDomains, adminIsSuper, \
     adminFTPUsersCount), \
    (result)) \
  M(GET_ADMIN_SETTINGS, Super, Both, \
    (adminUsername), \
    (adminAssociatedFTPServers, adminAssociatedWebDomains, adminAllWebDomains, \
     adminAllFTPServers, adminIsSuper, adminFTPUsersCount)) \
  /* ---- FTP servers ---- */ \
  M(ADD_NEW_FTP_SERVER, Super, Both, (serverName), (result)) \
  M(DELETE_FTP_SERVER, Super, Both, (serverName), (result)) \
  M(RESTART_FTP_SERVER, Super, Both, (serverName), (result)) \
  M(STOP_FTP_SERVER, Super, Both, (serverName), (result)) \
  M(FTP_SERVER_ACTIVE, Server, Both, (serverName), (result)) \
  M(GET_FTP_STATUS, SuperDot, Both, \
    (serverName), \
    (serverRunning, clientCount, downloadBytes, uploadBytes)) \
  M(GET_FTP_USER_COUNT, Super, Both, (serverName), (userCount)) \
  M(GET_FTP_ACTIONS, Super, Both, (serverName), (result, actionData)) \
  M(DISCONNECT_FTP_USER, Super, Both, (serverName, ip, clientPort), (result)) \
  M(ADD_IP_AND_DISCONNECT_FTP, Super, Both, (serverName, ip, clientPort), (result)) \
  M(DISCONNECT_ALL_FTP, Super, Both, (serverName), (result)) \
  M(GET_FTP_OPTIONS, Server, Both, \
    (serverName), \
    (ip, connectionLimit, listeningPort, manualPASVEnabled, manualPASVIP, portRangeMin, \
     portRangeMax, pasvWanIPEnabled, md5Enabled, quotaEnabled, fxpDisabled, \
     antiHammeringEnabled)) \
  M(SET_FTP_OPTIONS, Server, Both, \
    (serverName, quotaEnabled, connectionLimit, listeningPort, manualPASVEnabled, \
     manualPASVIP, portRangeMin, portRangeMax, pasvWanIPEnabled, ip, md5Enabled, fxpDisabled, \
     antiHammeringEnabled), \
    (result)) \
  M(GET_FTP_MESSAGES, Super, Both, (serverName), (customBanner, loginMessage, goodbyeMessage)) \
  M(SET_FTP_MESSAGES, Super, Both, \
    (serverName, customBanner, loginMessage, goodbyeMessage), \
    (result)) \
  M(GET_FTP_LOG_SETTINGS, Super, Both, \
    (serverName), \
    (logRotationHour, logRotationDay, logFormat, logFile, fileLogsEnabled, screenLogsEnabled)) \
  M(SET_FTP_LOG_SETTINGS, Server, Both, \
    (serverName, fileLogsEnabled, screenLogsEnabled, logFormat, logRotationDay, \
     logRotationHour, logFile), \
    (result)) \
  M(GET_FTP_LOG_FIELDS, Super, Both, (serverName), (logFieldsString)) \
  M(SET_FTP_LOG_FIELDS, Super, Both, (serverName, logFieldsString), (result)) \
  M(GET_FTP_LOG_TEXT, Server, Both, (serverName, lastReadTime), (logLines, lastReadTime)) \
  M(GET_FTP_LOG_FILE_LOC, Super, Both, (serverName, logFormat), (logFile)) \
  M(CLEAR_FTP_SCREEN_LOGS, Super, Both, (serverName), (result)) \
  M(SET_FTP_IP_FILTER_MODE_DATA, Super, Both, (serverName, filterMode, filterData), (result)) \
  M(GET_FTP_IP_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(SET_FTP_COUNTRY_FILTER_MODE_DATA, Super, Both, (serverName, filterMode, filterData), (result)) \
  M(GET_FTP_COUNTRY_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(SET_FTP_DOMAIN_FILTER_MODE_DATA, Super, Both, (serverName, filterMode, filterData), (result)) \
  M(GET_FTP_DOMAIN_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(FTP_COUNTRY_FILTER_ENABLED, Super, Both, (serverName), (result)) \
  M(FTP_DOMAIN_FILTER_ENABLED, Super, Both, (serverName), (result)) \
  M(ADD_FTP_FILTER_IP, Super, Both, (serverName, ip), (result)) \
  M(ADD_FTP_FILTER_COUNTRY, Super, Both, (serverName, countryName), (result)) \
  M(ADD_FTP_FILTER_DOMAIN, Super, Both, (serverName, filterData), (result)) \
  M(CLEAR_FTP_FILTER_COUNTRY_LIST, Super, Both, (serverName), (result)) \
  M(CLEAR_FTP_FILTER_DOMAIN_LIST, Super, Both, (serverName), (result)) \
  M(ENABLE_FTP_COUNTRY_RESOLUTION, Super, Both, (serverName, countryResolutionEnabled), (result)) \
  M(ENABLE_FTP_DOMAIN_RESOLUTION, Super, Both, (serverName, domainResolutionEnabled), (result)) \
  M(GET_FTP_COMPRESSION_TYPES, Super, Both, \
    (serverName), \
    (compressionExtensions, compressionLevels)) \
  M(SET_FTP_COMPRESSION_TYPES, Super, Both, \
    (serverName, compressionExtensions, compressionLevels), \
    (result)) \
  M(SET_FTP_DYNAMIC_DNS_PARAMETERS, NoHandler, Both, \
    (serverName, hostName, userName, password, autoDetectWANIP, manualDYNDNSEnabled, \
     dynDNSEnabled, lastReadTime), \
    (dynDNSStatus, lastReadTime)) \
  M(GET_FTP_DYNAMIC_DNS_PARAMETERS, NoHandler, Both, \
    (serverName, lastReadTime), \
    (hostName, userName, password, autoDetectWANIP, manualDYNDNSEnabled, dynDNSEnabled, \
     dynDNSStatus, lastReadTime)) \
  M(GET_FTP_DYNAMIC_DNS_STATUS, NoHandler, Both, \
    (serverName, lastReadTime), \
    (dynDNSStatus, lastReadTime)) \
  M(CLEAR_FTP_CACHE, NoHandler, Both, (serverName), (result)) \
  /* ---- FTP accounts and folders ---- */ \
  M(ADD_NEW_FTP_USER, ServerAccounts, Both, (serverName, userName, password, groupName), (result)) \
  M(DELETE_FTP_USER, ServerAccounts, Both, (serverName, userName), (result)) \
  M(SET_FTP_PASSWORD, ServerAccounts, Both, (serverName, userName, password), (result)) \
  M(ADD_FTP_GROUP, ServerAccounts, Both, (serverName, groupName), (result)) \
  M(DELETE_FTP_GROUP, ServerAccounts, Both, (serverName, groupName), (result)) \
  M(SET_GROUP_OF_FTP_USER, ServerAccounts, Both, (serverName, userName, groupName), (result)) \
  M(GET_FTP_GROUP_LIST, ServerAccounts, Both, (serverName), (userNameList, groupNameList)) \
  M(SET_FTP_HOME_DIR, ServerAccounts, Both, (serverName, userOrGroupName, path), (result)) \
  M(ADD_FTP_FOLDER, ServerAccounts, Both, (serverName, userOrGroupName, path), (result)) \
  M(DELETE_FTP_FOLDER, ServerAccounts, Both, (serverName, userName, path), (result)) \
  M(GET_FTP_ALL_PATHS, ServerAccounts, Both, (serverName, userOrGroupName), (pathList)) \
  M(GET_FTP_PERMISSION_VALUES, ServerAccounts, Both, \
    (serverName, userOrGroupName), \
    (maxAccountConnections, maxIPConnections, idleTimout, userRation, usageQuota, \
     maximumQuota, changePasswordEnabled)) \
  M(SET_FTP_PERMISSION_VALUES, ServerAccounts, Both, \
    (serverName, userOrGroupName, maxAccountConnections, maxIPConnections, idleTimout, \
     userRation, usageQuota, maximumQuota, changePasswordEnabled), \
    (result)) \
  M(GET_FTP_PERMISSION_DATA, ServerAccounts, Both, \
    (serverName, userOrGroupName, path), \
    (homeFolderChecked, downloadChecked, uploadChecked, deleteChecked, listChecked, \
     createChecked, removeChecked, cdChecked, inheritChecked)) \
  M(SET_FTP_PERMISSION_DATA, ServerAccounts, Both, \
    (serverName, userOrGroupName, path, cdChecked, createChecked, deleteChecked, \
     inheritChecked, listChecked, downloadChecked, removeChecked, uploadChecked), \
    (result)) \
  M(GET_FTP_SPEED_OPTIONS, ServerAccounts, Both, \
    (serverName, userOrGroupName), \
    (downloadLimit, uploadLimit)) \
  M(SET_FTP_SPEED_OPTIONS, ServerAccounts, Both, \
    (serverName, userOrGroupName, downloadLimit, uploadLimit), \
    (result)) \
  /* ---- web servers and domains ---- */ \
  M(ADD_NEW_HTTP_SERVER, Super, Both, (serverName), (result)) \
  M(DELETE_HTTP_SERVER, Super, Both, (serverName), (result)) \
  M(RESTART_HTTP_SERVER, Super, Both, (serverName), (result)) \
  M(STOP_HTTP_SERVER, Super, Both, (serverName), (result)) \
  M(HTTP_SERVER_ACTIVE, Server, Both, (serverName), (result)) \
  M(GET_HTTP_STATUS, SuperDot, Both, \
    (serverName), \
    (serverRunning, clientCount, downloadBytes, uploadBytes)) \
  M(GET_HTTP_USER_COUNT, Super, Both, (serverName), (userCount)) \
  M(GET_HTTP_ACTIONS, Super, Both, (serverName), (result, actionData)) \
  M(DISCONNECT_HTTP_USER, Super, Both, (serverName, ip, clientPort), (result)) \
  M(ADD_IP_AND_DISCONNECT_HTTP, Super, Both, (serverName, ip, clientPort), (result)) \
  M(DISCONNECT_ALL_HTTP, Super, Both, (serverName), (result)) \
  M(ADD_HTTP_DOMAIN, Super, Both, (serverName, domainName), (result)) \
  M(DELETE_HTTP_DOMAIN, Super, Both, (serverName, domainName), (result)) \
  M(GET_HTTP_DOMAIN_LIST, ServerFiltered, Both, (serverName), (domainList)) \
  M(GET_HTTP_OPTIONS, ServerAndDomain, Both, \
    (serverName, domainName), \
    (ip, connectionLimit, listeningPort, quotaEnabled, maxPOSTSize)) \
  M(SET_HTTP_SERVER_OPTIONS, Super, Both, \
    (serverName, ip, listeningPort, connectionLimit), \
    (result)) \
  M(SET_HTTP_DOMAIN_OPTIONS, ServerAndDomain, Both, \
    (serverName, domainName, quotaEnabled, maxPOSTSize), \
    (result)) \
  M(GET_HTTP_LOG_SETTINGS, Domain, Both, \
    (serverName, domainName), \
    (logRotationHour, logRotationDay, logFormat, logFile, fileLogsEnabled, screenLogsEnabled)) \
  M(SET_HTTP_LOG_SETTINGS, ServerAndDomain, Both, \
    (serverName, domainName, fileLogsEnabled, screenLogsEnabled, logFormat, logRotationDay, \
     logRotationHour, logFile), \
    (result)) \
  M(GET_HTTP_LOG_FIELDS, Domain, Both, (serverName, domainName), (logFieldsString)) \
  M(SET_HTTP_LOG_FIELDS, Domain, Both, (serverName, domainName, logFieldsString), (result)) \
  M(GET_HTTP_LOG_TEXT, Domain, Both, \
    (serverName, domainName, lastReadTime), \
    (logLines, lastReadTime)) \
  M(GET_HTTP_LOG_FILE_LOC, Domain, Both, (serverName, domainName, logFormat), (logFile)) \
  M(CLEAR_HTTP_SCREEN_LOGS, Domain, Both, (serverName, domainName), (result)) \
  M(SET_HTTP_IP_FILTER_MODE_DATA, Super, Both, (serverName, filterMode, filterData), (result)) \
  M(GET_HTTP_IP_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(SET_HTTP_COUNTRY_FILTER_MODE_DATA, Super, Both, \
    (serverName, filterMode, filterData), \
    (result)) \
  M(GET_HTTP_COUNTRY_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(SET_HTTP_DOMAIN_FILTER_MODE_DATA, Super, Both, (serverName, filterMode, filterData), (result)) \
  M(GET_HTTP_DOMAIN_FILTER_MODE_DATA, Super, Both, (serverName), (filterMode, filterData)) \
  M(HTTP_COUNTRY_FILTER_ENABLED, Super, Both, (serverName), (result)) \
  M(HTTP_DOMAIN_FILTER_ENABLED, Super, Both, (serverName), (result)) \
  M(ADD_HTTP_FILTER_IP, Super, Both, (serverName, ip), (result)) \
  M(ADD_HTTP_FILTER_COUNTRY, Super, Both, (serverName, countryName), (result)) \
  M(ADD_HTTP_FILTER_DOMAIN, Super, Both, (serverName, filterData), (result)) \
  M(CLEAR_HTTP_FILTER_COUNTRY_LIST, Super, Both, (serverName), (result)) \
  M(CLEAR_HTTP_FILTER_DOMAIN_LIST, Super, Both, (serverName), (result)) \
  M(ENABLE_HTTP_COUNTRY_RESOLUTION, Super, Both, (serverName, countryResolutionEnabled), (result)) \
  M(ENABLE_HTTP_DOMAIN_RESOLUTION, Super, Both, (serverName, domainResolutionEnabled), (result)) \
  M(SET_HTTP_DYNAMIC_DNS_PARAMETERS, NoHandler, Both, \
    (serverName, hostName, userName, password, autoDetectWANIP, manualDYNDNSEnabled, \
     dynDNSEnabled, lastReadTime), \
    (dynDNSStatus, lastReadTime)) \
  M(GET_HTTP_DYNAMIC_DNS_PARAMETERS, NoHandler, Both, \
    (serverName, lastReadTime), \
    (hostName, userName, password, autoDetectWANIP, manualDYNDNSEnabled, dynDNSEnabled, \
     dynDNSStatus, lastReadTime)) \
  M(GET_HTTP_DYNAMIC_DNS_STATUS, NoHandler, Both, \
    (serverName, lastReadTime), \
    (dynDNSStatus, lastReadTime)) \
  M(CLEAR_HTTP_CACHE, NoHandler, Both, (serverName, domainName, userName), (result)) \
  /* ---- web content ---- */ \
  M(GET_HTTP_DEFAULT_PAGES, Domain, Both, (serverName, domainName), (defaultPages)) \
  M(SET_HTTP_DEFAULT_PAGES, Domain, Both, (serverName, domainName, defaultPages), (result)) \
  M(GET_HTTP_DEFAULT_PAGE_OPTIONS, Domain, Both, \
    (serverName, domainName), \
    (defaultHTMLPageMessage, defaultHTMLPageMessageFooter, defaultHTMLPageTITLE, \
     defaultHTMLPageBackgroundColor, defaultHTMLPageTopPanelColor, defaultHTMLPageOddRowColor, \
     defaultHTMLPageEvenRowColor, defaultHTMLPageLinkColor, defaultHTMLPageActiveLinkColor, \
     defaultHTMLPageVisitedLinkColor, defaultHTMLPagePlainTextColor, defaultHTMLPageFontFace, \
     defaultHTMLPageFontSize)) \
  M(SET_HTTP_DEFAULT_PAGE_OPTIONS, ServerAndDomain, Both, \
    (serverName, domainName, defaultHTMLPageMessage, defaultHTMLPageMessageFooter, \
     defaultHTMLPageTITLE, defaultHTMLPageBackgroundColor, defaultHTMLPageTopPanelColor, \
     defaultHTMLPageOddRowColor, defaultHTMLPageEvenRowColor, defaultHTMLPageLinkColor, \
     defaultHTMLPageActiveLinkColor, defaultHTMLPageVisitedLinkColor, \
     defaultHTMLPagePlainTextColor, defaultHTMLPageFontFace, defaultHTMLPageFontSize), \
    (result)) \
  M(GET_HTTP_ERROR_PAGES, Domain, Both, \
    (serverName, domainName), \
    (Error401Page, Error403Page, Error404Page, Error500Page, Error501Page)) \
  M(SET_HTTP_ERROR_PAGES, Domain, Both, \
    (serverName, domainName, Error401Page, Error403Page, Error404Page, Error500Page, \
     Error501Page), \
    (result)) \
  M(GET_HTTP_MIME_TYPES, SuperAndDomain, Both, \
    (serverName, domainName), \
    (mimeExtension, mimeContentTypes)) \
  M(SET_HTTP_MIME_TYPES, SuperAndDomain, Both, \
    (serverName, domainName, mimeExtension, mimeContentTypes), \
    (result)) \
  M(GET_HTTP_COMPRESSION_TYPES, SuperAndDomain, Both, \
    (serverName, domainName), \
    (compressionExtensions, compressionLevels, compressionMaxSize)) \
  M(SET_HTTP_COMPRESSION_TYPES, SuperAndDomain, Both, \
    (serverName, domainName, compressionExtensions, compressionLevels, compressionMaxSize), \
    (result)) \
  M(GET_HTTP_CGI_DATA, SuperAndServer, Both, \
    (serverName, domainName), \
    (CGIExtensions, CGIFiles, CGIExecutableExtensions, CGIAssignedPaths, CGITimeout)) \
  M(SET_HTTP_CGI_DATA, SuperAndServer, Both, \
    (serverName, domainName, CGIExtensions, CGIFiles, CGIExecutableExtensions, \
     CGIAssignedPaths, CGITimeout), \
    (result)) \
  M(GET_HTTP_ISAPI_DATA, SuperAndServer, Both, \
    (serverName, domainName), \
    (ISAPIExtensions, ISAPIFiles, ISAPIExecutableExtensions, ISAPIAssignedPaths, ISAPITimeout)) \
  M(SET_HTTP_ISAPI_DATA, SuperAndServer, Both, \
    (serverName, domainName, ISAPIExtensions, ISAPIFiles, ISAPIExecutableExtensions, \
     ISAPIAssignedPaths, ISAPITimeout), \
    (result)) \
  M(GET_HTTP_ISAPI_FILTERS, NoHandler, Both, (serverName, domainName), (ISAPIFilters)) \
  M(SET_HTTP_ISAPI_FILTERS, NoHandler, Both, (serverName, domainName, ISAPIFilters), (result)) \
  /* ---- web accounts and folders ---- */ \
  M(ADD_NEW_HTTP_USER, Domain, Both, \
    (serverName, domainName, userName, password, groupName), \
    (result)) \
  M(DELETE_HTTP_USER, Server, Both, (serverName, domainName, userName), (result)) \
  M(SET_HTTP_PASSWORD, Domain, Both, (serverName, domainName, userName, password), (result)) \
  M(ADD_HTTP_GROUP, Server, Both, (serverName, domainName, groupName), (result)) \
  M(DELETE_HTTP_GROUP, Server, Both, (serverName, domainName, groupName), (result)) \
  M(SET_GROUP_OF_HTTP_USER, Server, Both, (serverName, domainName, userName, groupName), (result)) \
  M(GET_HTTP_USER_GROUP_LIST, Domain, Both, \
    (serverName, domainName), \
    (userNameList, groupNameList)) \
  M(SET_HTTP_HOME_DIR, ServerAndDomain, Both, \
    (serverName, domainName, path, homeFolderChecked), \
    (result)) \
  M(GET_HTTP_HOME_DIR, Domain, Both, (serverName, domainName), (httpHomeFolder)) \
  M(ADD_HTTP_FOLDER, ServerAndDomain, Both, (serverName, domainName, path), (result)) \
  M(DELETE_HTTP_FOLDER, ServerAndDomain, Both, (serverName, domainName, path), (result)) \
  M(GET_HTTP_ALL_PATHS, Domain, Both, (serverName, domainName), (pathList)) \
  M(GET_HTTP_FOLDER_OPTIONS, ServerAndDomain, Both, \
    (serverName, domainName, path), \
    (result, homeFolderChecked, requireAuthorization, userNameList, groupNameList)) \
  M(SET_HTTP_AUTHORIZATION, Domain, Both, \
    (serverName, domainName, path, requireAuthorization), \
    (result)) \
  M(ASSIGN_USER_GROUP_TO_HTTP_FOLDER, Domain, Both, \
    (serverName, domainName, path, isGroup, userOrGroupName), \
    (result)) \
  M(REMOVE_USER_GROUP_FROM_HTTP_FOLDER, Domain, Both, \
    (serverName, domainName, path, isGroup, userOrGroupName), \
    (result)) \
  M(GET_HTTP_PERMISSION_VALUES, Domain, Both, \
    (serverName, domainName, userOrGroupName), \
    (maxAccountConnections, maxIPConnections, idleTimout, userRation, usageQuota, \
     maximumQuota)) \
  M(SET_HTTP_PERMISSION_VALUES, ServerAndDomain, Both, \
    (serverName, domainName, userOrGroupName, maxAccountConnections, maxIPConnections, \
     idleTimout, userRation, usageQuota, maximumQuota), \
    (result)) \
  M(GET_HTTP_PERMISSION_DATA, Domain, Both, \
    (serverName, domainName, path, userName), \
    (result, uploadChecked, deleteChecked, downloadChecked, createChecked, removeChecked, \
     inheritChecked, listChecked)) \
  M(SET_HTTP_PERMISSION_DATA, ServerAndDomain, Both, \
    (serverName, domainName, path, userName, deleteChecked, downloadChecked, inheritChecked, \
     listChecked, createChecked, removeChecked, uploadChecked), \
    (result)) \
  M(GET_HTTP_SPEED_OPTIONS, Domain, Both, \
    (serverName, domainName, userOrGroupName), \
    (downloadLimit, uploadLimit)) \
  M(SET_HTTP_SPEED_OPTIONS, Domain, Both, \
    (serverName, domainName, userOrGroupName, downloadLimit, uploadLimit), \
    (result))
// clang-format on
