/*
 * SampleExtension.c - a web server extension showing every callback.
 *
 * Build it against the installed header:
 *   cc -shared -fPIC -pthread -I<prefix>/include -o libSampleExtension.so SampleExtension.c
 * and point a web server's extension mapping at libSampleExtension.so.
 *
 * The query string chooses what it does ("do=<what>&..."):
 *   (none), vars    server variables and control block fields as text lines
 *   headerex        a 201 answer sent with HSE_REQ_SEND_RESPONSE_HEADER_EX
 *   write&size=N    N bytes (byte i is i % 251) written in 64 KiB calls
 *   redirect&to=U   a redirect to U
 *   map&url=U&cap=N U mapped to a path with a buffer said to hold N bytes, then
 *                   with HSE_REQ_MAP_URL_TO_PATH_EX
 *   pending&delay=M answered "pending"; a thread of ours sends the answer after M
 *                   milliseconds and ends the request with DONE_WITH_SESSION
 *   log             puts "sample log" into the log data
 *   error           fails: log data "failed on purpose", errno EACCES
 *   keepconn        asks whether the connection is kept
 *   read            reads up to 16 bytes more of the body
 *   close           closes the connection
 *
 * Threads: HttpExtensionProc runs on many server threads at once and keeps no
 * state between calls, except the table of pending threads, which
 * TerminateExtension joins before the library is unloaded.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "BvIsapi.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_PENDING 64
#define CHUNK (64 * 1024)

/* ---- Small helpers ----------------------------------------------------------- */

/* Value of key in a query "a=1&b=2" into out (not URL-decoded); 0 when absent. */
static int query_value(const char* query, const char* key, char* out, size_t room) {
  size_t klen = strlen(key);
  const char* p = query;
  while (p != NULL && *p != '\0') {
    const char* end = strchr(p, '&');
    size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
    if (len > klen && strncmp(p, key, klen) == 0 && p[klen] == '=') {
      size_t vlen = len - klen - 1;
      if (vlen >= room) vlen = room - 1;
      memcpy(out, p + klen + 1, vlen);
      out[vlen] = '\0';
      return 1;
    }
    p = end != NULL ? end + 1 : NULL;
  }
  out[0] = '\0';
  return 0;
}

static BOOL write_text(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
  DWORD n = (DWORD)strlen(text);
  return ecb->WriteClient(ecb->ConnID, (void*)text, &n, 0);
}

static BOOL send_header(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* headers) {
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (void*)status, NULL,
                                    (LPDWORD)(void*)headers);
}

/* ---- Modes ------------------------------------------------------------------------ */

/* A server variable into a small buffer first; when it does not fit, the server
   says how much room it needs and we ask again with that. */
static void write_variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
  char small[16];
  DWORD size = sizeof small;
  char* value = small;
  char line[512];
  if (!ecb->GetServerVariable(ecb->ConnID, (LPSTR)name, small, &size) && errno == ENOBUFS) {
    value = malloc(size);
    if (value == NULL || !ecb->GetServerVariable(ecb->ConnID, (LPSTR)name, value, &size)) {
      free(value);
      return;
    }
  }
  snprintf(line, sizeof line, "%s=%s\n", name, size == 0 ? "" : value);
  write_text(ecb, line);
  if (value != small) free(value);
}

static DWORD do_vars(EXTENSION_CONTROL_BLOCK* ecb) {
  static const char* names[] = {"INSTANCE_ID", "SERVER_PORT", "QUERY_STRING", "REQUEST_METHOD", "SERVER_NAME",
                                "REMOTE_ADDR", "NO_SUCH_VARIABLE"};
  char line[1024];
  size_t i;
  send_header(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
  for (i = 0; i < sizeof names / sizeof names[0]; ++i) write_variable(ecb, names[i]);
  snprintf(line, sizeof line, "method=%s\nquery=%s\npathinfo=%s\npathtranslated=%s\ncontenttype=%s\n"
           "total=%u\navailable=%u\nbody=%.*s\n",
           ecb->lpszMethod, ecb->lpszQueryString, ecb->lpszPathInfo, ecb->lpszPathTranslated,
           ecb->lpszContentType, ecb->cbTotalBytes, ecb->cbAvailable, (int)ecb->cbAvailable,
           (const char*)ecb->lpbData);
  write_text(ecb, line);
  return HSE_STATUS_SUCCESS;
}

static DWORD do_headerex(EXTENSION_CONTROL_BLOCK* ecb) {
  HSE_SEND_HEADER_EX_INFO info;
  info.pszStatus = "201 Created";
  info.cchStatus = (DWORD)strlen(info.pszStatus);
  info.pszHeader = "Content-Type: text/plain\r\nX-Sample: ex\r\n\r\n";
  info.cchHeader = (DWORD)strlen(info.pszHeader);
  info.fKeepConn = FALSE;
  if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL, NULL))
    return HSE_STATUS_ERROR;
  return write_text(ecb, "created\n") ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}

static DWORD do_write(EXTENSION_CONTROL_BLOCK* ecb) {
  char text[32];
  unsigned long total, sent = 0;
  unsigned char* chunk = malloc(CHUNK);
  query_value(ecb->lpszQueryString, "size", text, sizeof text);
  total = strtoul(text, NULL, 10);
  if (chunk == NULL) return HSE_STATUS_ERROR;
  send_header(ecb, "200 OK", "Content-Type: application/octet-stream\r\n\r\n");
  do {
    DWORD n = (DWORD)(total - sent < CHUNK ? total - sent : CHUNK);
    DWORD k;
    for (k = 0; k < n; ++k) chunk[k] = (unsigned char)((sent + k) % 251);
    if (!ecb->WriteClient(ecb->ConnID, chunk, &n, 0)) break;
    sent += n;
  } while (sent < total);
  free(chunk);
  return sent == total ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}

static DWORD do_redirect(EXTENSION_CONTROL_BLOCK* ecb) {
  char to[1024];
  query_value(ecb->lpszQueryString, "to", to, sizeof to);
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, to, NULL, NULL)
             ? HSE_STATUS_SUCCESS
             : HSE_STATUS_ERROR;
}

static DWORD do_map(EXTENSION_CONTROL_BLOCK* ecb) {
  char buffer[HSE_MAX_PATH], cap[32], line[HSE_MAX_PATH + 128];
  HSE_URL_MAPEX_INFO info;
  DWORD size, ignored = 0;
  BOOL ok;
  query_value(ecb->lpszQueryString, "url", buffer, sizeof buffer);
  query_value(ecb->lpszQueryString, "cap", cap, sizeof cap);
  size = cap[0] != '\0' ? (DWORD)strtoul(cap, NULL, 10) : (DWORD)sizeof buffer;
  if (size > sizeof buffer) size = sizeof buffer;
  send_header(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
  ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer, &size, NULL);
  snprintf(line, sizeof line, "map=%s size=%u path=%s\n", ok ? "TRUE" : "FALSE", size, ok ? buffer : "");
  write_text(ecb, line);
  query_value(ecb->lpszQueryString, "url", buffer, sizeof buffer);
  memset(&info, 0, sizeof info);
  ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, buffer, &ignored, (LPDWORD)(void*)&info);
  snprintf(line, sizeof line, "mapex=%s path=%s flags=%u cch=%u/%u\n", ok ? "TRUE" : "FALSE", info.lpszPath,
           info.dwFlags, info.cchMatchingPath, info.cchMatchingURL);
  write_text(ecb, line);
  return HSE_STATUS_SUCCESS;
}

static DWORD do_misc(EXTENSION_CONTROL_BLOCK* ecb, const char* what) {
  char line[128];
  if (strcmp(what, "log") == 0) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, "sample log", NULL, NULL);
    send_header(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
    return HSE_STATUS_SUCCESS;
  }
  if (strcmp(what, "error") == 0) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, "failed on purpose", NULL, NULL);
    errno = EACCES;
    return HSE_STATUS_ERROR;
  }
  if (strcmp(what, "keepconn") == 0) {
    BOOL keep = TRUE, ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IS_KEEP_CONN, &keep, NULL, NULL);
    snprintf(line, sizeof line, "keepconn=%s keep=%s\n", ok ? "TRUE" : "FALSE", keep ? "TRUE" : "FALSE");
  } else if (strcmp(what, "read") == 0) {
    char buf[16];
    DWORD size = sizeof buf;
    BOOL ok = ecb->ReadClient(ecb->ConnID, buf, &size);
    snprintf(line, sizeof line, "read=%s size=%u data=%.*s\n", ok ? "TRUE" : "FALSE", size, (int)size, buf);
  } else if (strcmp(what, "close") == 0) {
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_CLOSE_CONNECTION, NULL, NULL, NULL);
    return HSE_STATUS_SUCCESS;
  } else {
    return HSE_STATUS_ERROR;
  }
  send_header(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
  write_text(ecb, line);
  return HSE_STATUS_SUCCESS;
}

/* ---- Pending requests ------------------------------------------------------------- */

struct pending {
  pthread_t thread;
  int used, finished;
  EXTENSION_CONTROL_BLOCK* ecb;
  long delay;
};

static pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t pending_wake = PTHREAD_COND_INITIALIZER;
static struct pending pendings[MAX_PENDING];
static int stopping;

static void* finish_later(void* arg) {
  struct pending* p = arg;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += p->delay / 1000;
  until.tv_nsec += (p->delay % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) until.tv_sec += 1, until.tv_nsec -= 1000000000L;
  pthread_mutex_lock(&pending_lock);
  while (!stopping && pthread_cond_timedwait(&pending_wake, &pending_lock, &until) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&pending_lock);
  send_header(p->ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
  write_text(p->ecb, "finished later\n");
  p->ecb->ServerSupportFunction(p->ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, NULL, NULL, NULL);
  pthread_mutex_lock(&pending_lock);
  p->finished = 1;
  pthread_mutex_unlock(&pending_lock);
  return NULL;
}

static DWORD do_pending(EXTENSION_CONTROL_BLOCK* ecb) {
  char text[32];
  struct pending* slot = NULL;
  int i;
  query_value(ecb->lpszQueryString, "delay", text, sizeof text);
  pthread_mutex_lock(&pending_lock);
  for (i = 0; i < MAX_PENDING; ++i) {
    if (pendings[i].used && pendings[i].finished) { /* reap the threads that ended */
      pthread_join(pendings[i].thread, NULL);
      pendings[i].used = 0;
    }
    if (!pendings[i].used && slot == NULL) slot = &pendings[i];
  }
  if (slot != NULL) {
    slot->used = 1;
    slot->finished = 0;
    slot->ecb = ecb;
    slot->delay = strtol(text, NULL, 10);
    if (pthread_create(&slot->thread, NULL, finish_later, slot) != 0) slot->used = 0, slot = NULL;
  }
  pthread_mutex_unlock(&pending_lock);
  return slot != NULL ? HSE_STATUS_PENDING : HSE_STATUS_ERROR;
}

/* ---- Entry points -------------------------------------------------------------------- */

EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* info) {
  info->dwExtensionVersion = 0x00010000; /* 1.0 */
  strncpy(info->lpszExtensionDesc, "Sample extension", HSE_MAX_EXT_DLL_NAME_LEN - 1);
  pthread_mutex_lock(&pending_lock);
  stopping = 0;
  pthread_mutex_unlock(&pending_lock);
  return TRUE;
}

EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  char what[32];
  query_value(ecb->lpszQueryString, "do", what, sizeof what);
  if (what[0] == '\0' || strcmp(what, "vars") == 0) return do_vars(ecb);
  if (strcmp(what, "headerex") == 0) return do_headerex(ecb);
  if (strcmp(what, "write") == 0) return do_write(ecb);
  if (strcmp(what, "redirect") == 0) return do_redirect(ecb);
  if (strcmp(what, "map") == 0) return do_map(ecb);
  if (strcmp(what, "pending") == 0) return do_pending(ecb);
  return do_misc(ecb, what);
}

/* Wakes every pending thread (each finishes its request at once) and joins them:
   none may run our code once the library is unloaded. */
EXPORT BOOL TerminateExtension(DWORD flags) {
  int i;
  (void)flags;
  pthread_mutex_lock(&pending_lock);
  stopping = 1;
  pthread_cond_broadcast(&pending_wake);
  pthread_mutex_unlock(&pending_lock);
  for (i = 0; i < MAX_PENDING; ++i) {
    if (pendings[i].used) {
      pthread_join(pendings[i].thread, NULL);
      pendings[i].used = 0;
    }
  }
  return TRUE;
}
