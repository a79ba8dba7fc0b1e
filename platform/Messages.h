// Message numbers of the whole system, in one place.
//
// Numbers keep the classic layout: system messages below WM_USER (0x400), window
// private messages from WM_USER, application-wide ones from WM_APP (0x8000).
// Window messages live in a per-window namespace: two window classes may give the
// same number different meanings (the socket window's 1025 and the FTP server
// window's 1025). Later subsystems add their numbers here, in their own block.
#pragma once

#include <cstdint>

namespace plat {

using MsgId = uint32_t;

// ---- system ---------------------------------------------------------------
constexpr MsgId WM_NULL = 0x0000;
constexpr MsgId WM_QUIT = 0x0012;   // never queued: GetMessage returns false instead
constexpr MsgId WM_TIMER = 0x0113;  // wParam = timer id given to SetTimer
constexpr MsgId WM_USER = 0x0400;
constexpr MsgId WM_APP = 0x8000;

// Internal messages of the event layer itself (calls run on the owner thread).
// Never seen by a window procedure.
constexpr MsgId WM_PLAT_CALL = 0x7F00;

// ---- socket suite (socket window) -----------------------------------------
constexpr MsgId WM_SOCKET_SELECT = WM_USER + 1;          // 1025 wParam fd, lParam see SelectLParam
constexpr MsgId WM_SOCKET_HOST_BY_NAME = WM_USER + 2;    // 1026 wParam look-up handle, lParam err<<16
constexpr MsgId WM_SOCKET_HOST_BY_ADDR = WM_USER + 3;    // 1027
constexpr MsgId WM_SOCKET_CLOSE_DELAYED = WM_USER + 4;   // 1028
constexpr MsgId WM_SOCKET_RELEASE = WM_USER + 5;         // 1029
constexpr MsgId WM_SOCKET_TEST_EXCEPTION = WM_USER + 6;  // 1030
constexpr MsgId WM_SOCKET_DATA_SENT = WM_USER + 15;      // 1039
constexpr MsgId WM_SOCKET_LINE_DATA = WM_USER + 20;      // 1044
constexpr MsgId WM_SOCKET_TLS_SELECT = WM_USER + 21;     // 1045
constexpr MsgId WM_SOCKET_TLS_RESET = WM_USER + 22;      // 1046
constexpr MsgId WM_SOCKET_TLS_BISHUTDOWN = WM_USER + 23; // 1047
constexpr MsgId WM_SOCKET_TLS_SHUTDOWN_DONE = WM_USER + 24;  // 1048

// ---- listening servers -----------------------------------------------------
constexpr MsgId WM_CLIENT_CLOSED = WM_USER + 30;  // 1054
constexpr MsgId WM_HTTP_DONE = WM_USER + 40;      // 1064

// ---- FTP server window (same numbers as the socket window, other window) ---
constexpr MsgId WM_FTPSRV_FIRST = WM_USER + 1;  // 1025..1029, defined by the FTP component

// ---- thread messages ------------------------------------------------------
constexpr MsgId WM_FTPTHREAD_NEW_CLIENT = 0x8065;   // wParam listener, payload FdGuard
constexpr MsgId WM_HTTPTHREAD_NEW_CLIENT = 0x8090;  // wParam listener, payload FdGuard

// ---- asynchronous select bits (lParam low 16 bits of WM_SOCKET_SELECT) -----
constexpr uint32_t FD_READ = 0x01;
constexpr uint32_t FD_WRITE = 0x02;
constexpr uint32_t FD_OOB = 0x04;
constexpr uint32_t FD_ACCEPT = 0x08;
constexpr uint32_t FD_CONNECT = 0x10;
constexpr uint32_t FD_CLOSE = 0x20;

// A select message's lParam: bits 0-15 events, 16-31 the Winsock error,
// 32-63 the registration serial (SocketWatch::serial()) so that a receiver can
// drop a message meant for an earlier session on the same descriptor number.
constexpr intptr_t MakeSelectLParam(uint32_t events, uint32_t error, uint32_t serial) {
  return static_cast<intptr_t>((static_cast<uint64_t>(serial) << 32) |
                               ((static_cast<uint64_t>(error) & 0xFFFF) << 16) |
                               (static_cast<uint64_t>(events) & 0xFFFF));
}
constexpr uint16_t SelectEvents(intptr_t lParam) { return static_cast<uint16_t>(lParam & 0xFFFF); }
constexpr uint16_t SelectError(intptr_t lParam) { return static_cast<uint16_t>((lParam >> 16) & 0xFFFF); }
constexpr uint32_t SelectSerial(intptr_t lParam) {
  return static_cast<uint32_t>(static_cast<uint64_t>(lParam) >> 32);
}

// Look-up replies: lParam = error << 16 (the classic layout), low word unused.
constexpr intptr_t MakeLookupLParam(uint32_t error) { return static_cast<intptr_t>((error & 0xFFFF) << 16); }
constexpr uint16_t LookupError(intptr_t lParam) { return static_cast<uint16_t>((lParam >> 16) & 0xFFFF); }

}  // namespace plat
