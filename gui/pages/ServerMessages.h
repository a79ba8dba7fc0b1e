// ServerMessages: the message types the pages shared by the FTP and the web frame send,
// per kind of server. A shared page takes the profile of its frame's kind and never
// names an FTP or web type itself; the web frame adds domainName to every request of a
// type that declares it (ServerPageHost::scopeRequest).
//
//   const ServerMessages& m = MessagesOf(ServerKind::Ftp);
//   BVData req = newRequest(m.status.status);    // GET_FTP_STATUS
//
// Immutable tables; any thread.
#pragma once

#include <QString>

#include "gui/shell/PageFactory.h"
#include "protocol/BVTypeList.h"

namespace bv::gui {

using protocol::MessageType;

struct StatusMessages {
  MessageType status, active, userCount, restart, stop, remove;
};

struct AccountMessages {
  MessageType groupList, getValues, setValues, getSpeeds, setSpeeds;
  MessageType addUser, deleteUser, addGroup, deleteGroup, setPassword, setGroupOfUser;
};

// One rule list of the Filter page: load it, add one rule, replace mode and list.
struct RuleMessages {
  MessageType load, add, replace;
};

struct FilterMessages {
  RuleMessages ip, domain, country;
  MessageType domainEnabled, countryEnabled, enableDomain, enableCountry;
};

struct LogMessages {
  MessageType getSettings, setSettings, getFileLocation, getText, clearScreen, getFields, setFields;
};

struct ConnectionMessages {
  MessageType list, disconnect, disconnectAll, ban;
};

struct CompressionMessages {
  MessageType get, set;
};

struct ServerMessages {
  ServerKind kind;
  const char* word;  // "FTP" or "HTTP", as the page texts name the server
  StatusMessages status;
  AccountMessages accounts;
  FilterMessages filter;
  LogMessages log;
  ConnectionMessages connections;
  CompressionMessages compression;
};

const ServerMessages& MessagesOf(ServerKind kind);

}  // namespace bv::gui
