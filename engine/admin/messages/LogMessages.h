// LogMessages: the log message handlers an FTP server and a web domain share: the log
// settings, the W3C field switches, the screen log since a poll stamp and the log
// file's name. Each kind wraps its log in a small adapter made
// per request:
//
//   FtpLog log{server};
//   ApplyLogSettings(ctx, log);        // SET_..._LOG_SETTINGS
//   AnswerLogText(ctx, log);           // GET_..._LOG_TEXT
//
// An adapter offers
//   int32_t Mode() const;  void SetMode(int32_t);
//   int32_t RotationDay() const;  int32_t RotationHour() const;  void SetRotation(day, hour);
//   std::string File(int32_t mode) const;  void SetFile(int32_t mode, std::string_view);
//   static bool CanStoreFile(std::string_view);  a log file name the settings can hold
//   bool FileLogging() const;  bool ScreenLogging() const;
//   void SetFileLogging(bool);  void SetScreenLogging(bool);
//   std::string Fields() const;  void SetFields(std::string_view commaText);
//   void WriteHeader();                           the W3C header lines, now
//   void AfterSettings(int32_t oldMode);          what follows new settings (a header)
//   ScreenLogRead ReadSince(uint64_t stamp);      lines newer than stamp, newest stamp
//   static constexpr bool kOtherModesSwitchOff;   a format other than 0-2 logs nothing,
//                                                 as 0 does (else it is refused)
//
// Input rules (a refused request changes nothing): a negative rotation value, a log
// file name with a control character, a format the kind refuses, or a format that logs
// nothing (0, or for the web one other than 1 and 2) with a log switched on answers
// "Invalid input!"; a log file outside a delegated administrator's folders answers the
// rights warning. A rotation value that is no number sets both values to 0. A poll
// stamp that is no number answers "Invalid input!". No process-wide date format is
// touched: every log line is dated by its own fixed format.
//
// Thread: the service thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/admin/AdminDispatcher.h"
#include "engine/admin/messages/AdminInput.h"
#include "engine/admin/messages/AdminPathCheck.h"
#include "engine/admin/messages/ScreenLogReader.h"
#include "engine/admin/messages/ServerKindMessages.h"
#include "protocol/BVData.h"
#include "protocol/CommaText.h"

namespace bv::admin {

template <class Log>
void AnswerLogSettings(RequestContext& ctx, const Log& log) {
  using protocol::Field;
  auto& r = ctx.response;
  const int32_t mode = log.Mode();
  r.setNumber(Field::logRotationHour, log.RotationHour());
  r.setNumber(Field::logRotationDay, log.RotationDay());
  r.setNumber(Field::logFormat, mode);
  r.set(Field::logFile, mode == 1 || mode == 2 ? log.File(mode) : std::string());
  r.setBool(Field::fileLogsEnabled, log.FileLogging());
  r.setBool(Field::screenLogsEnabled, log.ScreenLogging());
}

template <class Log>
void ApplyLogSettings(RequestContext& ctx, Log& log) {
  using protocol::Field;
  const auto& q = ctx.request;
  const auto format = protocol::parseDecimal(q.get(Field::logFormat), INT32_MIN, INT32_MAX);
  const int64_t mode = format ? *format : 0;
  const auto day = protocol::parseDecimal(q.get(Field::logRotationDay), INT32_MIN, INT32_MAX);
  const auto hour = protocol::parseDecimal(q.get(Field::logRotationHour), INT32_MIN, INT32_MAX);
  const std::string_view file = q.get(Field::logFile);
  const bool fileOn = q.getBool(Field::fileLogsEnabled);
  const bool screenOn = q.getBool(Field::screenLogsEnabled);
  const bool known = mode >= 0 && mode <= 2;
  const bool named = mode == 1 || mode == 2;
  // A format that logs nothing (0, or for a kind that takes them any other) with a log
  // switched on is refused: it would answer true and log nothing.
  const bool formatRefused = (!Log::kOtherModesSwitchOff && !known) || (!named && (fileOn || screenOn));
  if (formatRefused || (day && *day < 0) || (hour && *hour < 0) || !IsSingleLineText(file) ||
      !Log::CanStoreFile(file)) {
    ctx.InvalidInput(formatRefused       ? Field::logFormat
                     : day && *day < 0   ? Field::logRotationDay
                     : hour && *hour < 0 ? Field::logRotationHour
                                         : Field::logFile);
    return;
  }
  if (named && !file.empty() && !RequireAllowedPath(ctx, file)) return;
  const int32_t oldMode = log.Mode();
  log.SetMode(static_cast<int32_t>(mode));
  // A rotation value that is no number sets both to 0.
  log.SetRotation(day && hour ? static_cast<int32_t>(*day) : 0, day && hour ? static_cast<int32_t>(*hour) : 0);
  if (named) log.SetFile(static_cast<int32_t>(mode), file);
  log.SetScreenLogging(named && screenOn);
  log.SetFileLogging(named && fileOn);
  log.AfterSettings(oldMode);
  SetResult(ctx, true);
}

template <class Log>
void AnswerLogFields(RequestContext& ctx, const Log& log) {
  ctx.response.set(protocol::Field::logFieldsString, log.Fields());
}

template <class Log>
void ApplyLogFields(RequestContext& ctx, Log& log) {
  const auto items = ctx.request.getList(protocol::Field::logFieldsString);
  if (!AllSingleLineTexts(items)) {
    ctx.InvalidInput(protocol::Field::logFieldsString);
    return;
  }
  log.SetFields(protocol::CommaText::join(items));
  log.WriteHeader();  // the lines that follow have the new fields
  SetResult(ctx, true);
}

template <class Log>
void AnswerLogText(RequestContext& ctx, Log& log) {
  using protocol::Field;
  const auto since = protocol::parseDecimal(ctx.request.get(Field::lastReadTime), INT64_MIN, INT64_MAX);
  if (!since) {
    ctx.InvalidInput(Field::lastReadTime);
    return;
  }
  const ScreenLogRead read = log.ReadSince(static_cast<uint64_t>(*since < 0 ? 0 : *since));
  ctx.response.setList(Field::logLines, read.lines);
  ctx.response.set(Field::lastReadTime, std::to_string(read.stamp));
}

// logFormat "true" (ignoring case) names the own-format file, anything else the W3C one.
template <class Log>
void AnswerLogFileLocation(RequestContext& ctx, const Log& log) {
  ctx.response.set(protocol::Field::logFile, log.File(ctx.request.getBool(protocol::Field::logFormat) ? 1 : 2));
}

}  // namespace bv::admin
