// ServerKindMessages: the message handlers an FTP server and a web server share, written
// once over the server kind:
//
//   state and connections   add, delete, restart, stop, "running?", status, user count,
//                           connection list, one kick, address block plus kick, kick all
//   access lists            the IP, country and host-name lists with their modes, the
//                           two resolution switches
//
//   RegisterServerStateHandlers<FtpKind>({MessageType::ADD_NEW_FTP_SERVER, ...});
//   RegisterAccessListHandlers<FtpKind>({MessageType::SET_FTP_IP_FILTER_MODE_DATA, ...});
//
// A kind provides
//   using Server;                                   the controller (ftpServer, httpServer)
//   static constexpr shell::ServerKind kKind;        its kind in the server container
//   static Server* Require(RequestContext&);         the server named in serverName, or
//                                                    null after the rights warning
//   static auto& Database(Server&);                  its access lists
//   static void NoteRunState(Server&, bool run);     records what was asked (run or not),
//                                                    for the save step to store
//   static bool Serving(const Server&);              whether it listens now (the answer of
//                                                    "running?", the status and a restart)
//   static constexpr std::string_view kAddressKey;   its listening address key in [ServerData]
// and the server offers IsRunning, GetClientCount, BytesSent, BytesReceived,
// GetConnectionList, KickClient, KickAllClients, Restart and Stop.
//
// A server made here listens on 127.0.0.1 (as the first run's "Default" servers do) until
// an administrator sets its address: nothing new is reachable from the network unasked.
//
// Restart and stop act on the server whatever the configuration folder takes; the save
// step stores what was asked (a restart that left the server stopped, answered false,
// leaves it stored to run), and when it cannot, the answer is the warning of
// AdminChange::RunStateText.
//
// Input rules: a new server's name must be storable (else result false); list items
// that would break the settings file are refused with "Invalid input!" before anything
// changes; IP list items other than digits, '.' and 'x' are dropped as before.
//
// Thread: the service thread (handlers run inside the dispatcher).
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/shell/ServerIni.h"
#include "engine/shell/serverContainer.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {

struct ServerStateTypes {
  protocol::MessageType add, remove, restart, stop, active, status, userCount, actions, kick, blockAndKick,
      kickAll;
};

struct AccessListTypes {
  protocol::MessageType setIP, getIP, setCountry, getCountry, setHost, getHost, countryEnabled, hostEnabled,
      addIP, addCountry, addHost, clearCountry, clearHost, enableCountry, enableHost;
};

inline void SetResult(RequestContext& ctx, bool value) { ctx.response.setBool(protocol::Field::result, value); }


// Runs fn(ctx, server) once the kind's server named in the request has been obtained.
template <class Kind, class Fn>
Handler WithServer(Fn fn) {
  return [fn](RequestContext& ctx) {
    if (typename Kind::Server* s = Kind::Require(ctx)) fn(ctx, *s);
  };
}

template <class Kind>
void RegisterServerStateHandlers(const ServerStateTypes& t) {
  using protocol::Field;
  using Server = typename Kind::Server;
  RegisterHandler(t.add, [](RequestContext& ctx) {
    const std::string name(ctx.request.get(Field::serverName));
    if (!IsStorableName(name) || !ctx.container) {
      SetResult(ctx, false);
      return;
    }
    if (!ctx.container->FindServer(Kind::kKind, name))
      shell::ListenOnThisMachineFirst(ctx.journal, name, Kind::kKind == shell::ServerKind::Web, Kind::kAddressKey);
    ctx.container->AddServer(ctx.journal, Kind::kKind, name, true);  // an existing name leaves the container as it is
    SetResult(ctx, true);
  });
  RegisterHandler(t.remove, [](RequestContext& ctx) {
    if (ctx.container) ctx.container->RemoveServer(ctx.journal, Kind::kKind, ctx.request.get(Field::serverName));
    SetResult(ctx, true);
  });
  RegisterHandler(t.restart, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    s.Restart(ctx.journal);
                    Kind::NoteRunState(s, true);
                    // The restart waits for the listener: a port taken by another program
                    // answers false.
                    SetResult(ctx, Kind::Serving(s));
                  }));
  RegisterHandler(t.stop, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    s.Stop(ctx.journal);
                    Kind::NoteRunState(s, false);
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.active, WithServer<Kind>([](RequestContext& ctx, Server& s) { SetResult(ctx, Kind::Serving(s)); }));
  RegisterHandler(t.status, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    auto& r = ctx.response;
                    r.setBool(Field::serverRunning, Kind::Serving(s));
                    r.setNumber(Field::clientCount, s.GetClientCount());
                    r.set(Field::downloadBytes, std::to_string(s.BytesSent));
                    r.set(Field::uploadBytes, std::to_string(s.BytesReceived));
                  }));
  RegisterHandler(t.userCount, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    ctx.response.setNumber(Field::userCount, s.GetClientCount());
                  }));
  RegisterHandler(t.actions, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    ctx.response.set(Field::actionData, s.GetConnectionList());
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.kick, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    s.KickClient(std::string(ctx.request.get(Field::ip)), std::string(ctx.request.get(Field::clientPort)));
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.blockAndKick, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    const std::string ip(ctx.request.get(Field::ip));
                    const bool added = Kind::Database(s).AddIPListEntry(ip);
                    s.KickClient(ip, std::string(ctx.request.get(Field::clientPort)));
                    SetResult(ctx, added);
                  }));
  RegisterHandler(t.kickAll, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    s.KickAllClients();
                    SetResult(ctx, true);
                  }));
}

namespace detail {

inline int32_t FilterModeOf(const protocol::BVData& q) {
  const auto v = protocol::parseDecimal(q.get(protocol::Field::filterMode), INT32_MIN, INT32_MAX);
  return v ? static_cast<int32_t>(*v) : 0;
}

template <class Db>
void AnswerList(RequestContext& ctx, const Db& db, void (Db::*get)(std::vector<std::string>&) const,
                int32_t (Db::*mode)() const) {
  std::vector<std::string> items;
  (db.*get)(items);
  ctx.response.setNumber(protocol::Field::filterMode, (db.*mode)());
  ctx.response.setList(protocol::Field::filterData, items);
}

}  // namespace detail

template <class Kind>
void RegisterAccessListHandlers(const AccessListTypes& t) {
  using protocol::Field;
  using Server = typename Kind::Server;
  using Db = std::remove_reference_t<decltype(Kind::Database(std::declval<Server&>()))>;
  RegisterHandler(t.setIP, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Db& db = Kind::Database(s);
                    const auto items = ctx.request.getList(Field::filterData);
                    db.SetIPListMode(detail::FilterModeOf(ctx.request));
                    db.ClearIPList();
                    for (const auto& item : items)
                      if (!item.empty() && IsAddressPatternText(item)) db.AddIPListEntry(item);
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.setCountry, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Db& db = Kind::Database(s);
                    const auto items = ctx.request.getList(Field::filterData);
                    if (!AllSingleLineTexts(items)) {
                      ctx.InvalidInput(Field::filterData);
                      return;
                    }
                    db.SetCountryListMode(detail::FilterModeOf(ctx.request));
                    db.ClearCountryList();
                    for (const auto& item : items) db.AddCountryListEntry(item);
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.setHost, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Db& db = Kind::Database(s);
                    const auto items = ctx.request.getList(Field::filterData);
                    db.SetDomainListMode(detail::FilterModeOf(ctx.request));
                    db.ClearDomainList();
                    for (const auto& item : items)
                      if (!item.empty()) db.AddDomainListEntry(item);
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.getIP, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    detail::AnswerList(ctx, Kind::Database(s), &Db::GetIPList, &Db::GetIPListMode);
                  }));
  RegisterHandler(t.getCountry, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    detail::AnswerList(ctx, Kind::Database(s), &Db::GetCountryList, &Db::GetCountryListMode);
                  }));
  RegisterHandler(t.getHost, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    detail::AnswerList(ctx, Kind::Database(s), &Db::GetDomainList, &Db::GetDomainListMode);
                  }));
  RegisterHandler(t.countryEnabled, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    SetResult(ctx, Kind::Database(s).GetCountryResolutionEnabled());
                  }));
  RegisterHandler(t.hostEnabled, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    SetResult(ctx, Kind::Database(s).GetReverseDNSCheckEnabled());
                  }));
  RegisterHandler(t.addIP, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    SetResult(ctx, Kind::Database(s).AddIPListEntry(ctx.request.get(Field::ip)));
                  }));
  RegisterHandler(t.addCountry, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    const std::string_view name = ctx.request.get(Field::countryName);
                    if (!IsSingleLineText(name)) {
                      ctx.InvalidInput(Field::countryName);
                      return;
                    }
                    Kind::Database(s).AddCountryListEntry(name);
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.addHost, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Kind::Database(s).AddDomainListEntry(ctx.request.get(Field::filterData));
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.clearCountry, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Kind::Database(s).ClearCountryList();
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.clearHost, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Kind::Database(s).ClearDomainList();
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.enableCountry, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Kind::Database(s).SetCountryResolutionEnabled(ctx.request.getBool(Field::countryResolutionEnabled));
                    SetResult(ctx, true);
                  }));
  RegisterHandler(t.enableHost, WithServer<Kind>([](RequestContext& ctx, Server& s) {
                    Kind::Database(s).SetReverseDNSCheckEnabled(ctx.request.getBool(Field::domainResolutionEnabled));
                    SetResult(ctx, true);
                  }));
}

}  // namespace bv::admin
