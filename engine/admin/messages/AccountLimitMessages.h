// AccountLimitMessages: the limit handlers FTP and web accounts share, over an account
// database Db (ftpPermissions, httpDomainPermissions) with the same setters and getters
// by account name:
//
//   AnswerAccountLimits(ctx, db, name);      the six limit fields of ..._PERMISSION_VALUES
//   if (auto l = ReadAccountLimits(ctx)) StoreAccountLimits(db, name, *l);
//   ApplySpeedLimits(ctx, db);               SET_..._SPEED_OPTIONS
//
// A request whose ratio, quota or speed limit is no number (or negative, or too large
// for bytes in 64 bits) answers "Invalid input!" and changes nothing. An empty quota
// keeps the stored one. Quotas travel in megabytes and are stored in bytes.
//
// Thread: the service thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "protocol/BVData.h"

namespace bv::admin {

struct AccountLimits {
  int32_t maxAccountConnections = 0, maxIPConnections = 0, idleTimeout = 0;
  double ratio = 0;
  std::optional<int64_t> usageMb, maximumMb;  // none: keep the stored value
};

// The limits of the request; nullopt after answering "Invalid input!".
inline std::optional<AccountLimits> ReadAccountLimits(RequestContext& ctx) {
  using protocol::Field;
  const auto& q = ctx.request;
  const auto ratio = ParseRatio(q.get(Field::userRation));
  bool badUsage = false, badMaximum = false;
  AccountLimits l;
  l.usageMb = ParseQuotaMb(q.get(Field::usageQuota), badUsage);
  l.maximumMb = ParseQuotaMb(q.get(Field::maximumQuota), badMaximum);
  if (!ratio || badUsage || badMaximum) {
    ctx.InvalidInput(!ratio ? Field::userRation : badUsage ? Field::usageQuota : Field::maximumQuota);
    return std::nullopt;
  }
  l.ratio = *ratio;
  l.maxAccountConnections = NumberOrZero(q.get(Field::maxAccountConnections));
  l.maxIPConnections = NumberOrZero(q.get(Field::maxIPConnections));
  l.idleTimeout = NumberOrZero(q.get(Field::idleTimout));
  return l;
}

template <class Db>
void StoreAccountLimits(Db& db, std::string_view account, const AccountLimits& l) {
  db.SetMaxAccountConnections(account, l.maxAccountConnections);
  db.SetMaxIPConnections(account, l.maxIPConnections);
  db.SetIdleTimeout(account, l.idleTimeout);
  db.SetUDRatio(account, l.ratio);
  if (l.usageMb) db.SetUsageQuota(account, *l.usageMb * kMegabyte);
  if (l.maximumMb) db.SetMaximumQuota(account, *l.maximumMb * kMegabyte);
}

template <class Db>
void AnswerAccountLimits(RequestContext& ctx, const Db& db, std::string_view account) {
  using protocol::Field;
  auto& r = ctx.response;
  r.setNumber(Field::maxAccountConnections, db.GetMaxAccountConnections(account));
  r.setNumber(Field::maxIPConnections, db.GetMaxIPConnections(account));
  r.setNumber(Field::idleTimout, db.GetIdleTimeout(account));
  r.set(Field::userRation, RatioText(db.GetUDRatio(account)));
  r.set(Field::usageQuota, std::to_string(db.GetUsageQuota(account)));
  r.set(Field::maximumQuota, std::to_string(db.GetMaximumQuota(account)));
}

template <class Db>
void ApplySpeedLimits(RequestContext& ctx, Db& db) {
  using protocol::Field;
  const auto& q = ctx.request;
  const auto down = protocol::parseDecimal(q.get(Field::downloadLimit), 0, INT64_MAX);
  const auto up = protocol::parseDecimal(q.get(Field::uploadLimit), 0, INT64_MAX);
  if (!down || !up) {
    ctx.InvalidInput(!down ? Field::downloadLimit : Field::uploadLimit);
    return;
  }
  const std::string_view account = q.get(Field::userOrGroupName);
  db.SetMaxDownloadRate(account, *down);
  db.SetMaxUploadRate(account, *up);
  SetResult(ctx, true);
}

}  // namespace bv::admin
