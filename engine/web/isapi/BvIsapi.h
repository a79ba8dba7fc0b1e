/*
 * BvIsapi.h - the C interface between the web server and its extensions.
 *
 * An extension is a shared library (".so") that exports, with C linkage:
 *
 *   BOOL  GetExtensionVersion(HSE_VERSION_INFO* info);      required
 *   DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);   required
 *   BOOL  TerminateExtension(DWORD flags);                   optional
 *
 * Life of an extension in the server:
 *   - GetExtensionVersion is called once, after the library is loaded and before
 *     its first request; FALSE refuses every request.
 *   - HttpExtensionProc is called once per request, possibly on several threads at
 *     once (one request per call). It answers an HSE_STATUS_* code. With
 *     HSE_STATUS_PENDING the extension goes on with the request on a thread of its
 *     own and ends it with ServerSupportFunction(HSE_REQ_DONE_WITH_SESSION); the
 *     server waits for that (30 seconds at most), then stops serving the request:
 *     every later callback for it answers FALSE.
 *   - TerminateExtension(HSE_TERM_MUST_UNLOAD) is called once, before the library
 *     is unloaded. The extension must stop its own threads before it returns.
 *   - The control block and every text in it stay valid until the request ends
 *     (HttpExtensionProc returned, or DONE_WITH_SESSION for a pending request).
 *
 * Callbacks copying into caller memory never write past the size passed in: when
 * a value does not fit they answer FALSE, set *size to the bytes needed (the
 * terminating zero included) and set errno to ENOBUFS. Every callback answers
 * FALSE for a connection id that names no running request.
 *
 * Filters (libraries exporting GetFilterVersion, HttpFilterProc and, optionally,
 * TerminateFilter) are declared at the end.
 *
 * Widths are this platform's: DWORD and BOOL are 32 bits, handles and pointers
 * native. Build an extension with, for example:
 *   cc -shared -fPIC -I<prefix>/include -o libMyExtension.so MyExtension.c
 */
#ifndef BV_ISAPI_H
#define BV_ISAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef void* HCONN;
typedef char* LPSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_LOG_BUFFER_LEN 80
/* Room for a path in HSE_URL_MAPEX_INFO: a whole path of this system. */
#define HSE_MAX_PATH 4096

/* Answers of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* Requests of ServerSupportFunction (buffer / size / dataType as noted). */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1   /* buffer: URL; answers 302 with it          */
#define HSE_REQ_SEND_URL 2                 /* the same                                   */
#define HSE_REQ_SEND_RESPONSE_HEADER 3     /* buffer: status text or NULL; dataType:
                                              (char*) header lines or NULL              */
#define HSE_REQ_DONE_WITH_SESSION 4        /* ends a pending request                     */
#define HSE_REQ_MAP_URL_TO_PATH 1001       /* buffer: URL in, path out; *size: room in,
                                              path length out                            */
#define HSE_REQ_GET_SSPI_INFO 1002         /* not served: FALSE                          */
#define HSE_APPEND_LOG_PARAMETER 1003      /* buffer: text put in lpszLogData            */
#define HSE_REQ_IO_COMPLETION 1004         /* not served: FALSE                          */
#define HSE_REQ_TRANSMIT_FILE 1005         /* not served: FALSE                          */
#define HSE_REQ_REFRESH_ISAPI_ACL 1006     /* not served: FALSE                          */
#define HSE_REQ_IS_KEEP_CONN 1008          /* buffer: BOOL*, always set to FALSE         */
#define HSE_REQ_ASYNC_READ_CLIENT 1010     /* accepted, delivers nothing                 */
#define HSE_REQ_GET_IMPERSONATION_TOKEN 1011 /* no token here: FALSE                     */
#define HSE_REQ_MAP_URL_TO_PATH_EX 1012    /* buffer: URL; dataType: HSE_URL_MAPEX_INFO* */
#define HSE_REQ_ABORTIVE_CLOSE 1014        /* closes the connection                      */
#define HSE_REQ_SEND_RESPONSE_HEADER_EX 1016 /* buffer: HSE_SEND_HEADER_EX_INFO*         */
#define HSE_REQ_CLOSE_CONNECTION 1017      /* closes the connection                      */

/* Flags of TerminateExtension. */
#define HSE_TERM_ADVISORY_UNLOAD 1
#define HSE_TERM_MUST_UNLOAD 2

typedef struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

typedef struct EXTENSION_CONTROL_BLOCK EXTENSION_CONTROL_BLOCK;

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;            /* sizeof(EXTENSION_CONTROL_BLOCK)                        */
  DWORD dwVersion;         /* what GetExtensionVersion answered                      */
  HCONN ConnID;            /* names this request in every callback; never reused     */
  DWORD dwHttpStatusCode;  /* 200                                                    */
  char lpszLogData[HSE_LOG_BUFFER_LEN]; /* text for the log line, zero-terminated    */
  LPSTR lpszMethod;
  LPSTR lpszQueryString;
  LPSTR lpszPathInfo;      /* the URL path after the extension's own name            */
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;      /* request body bytes received                            */
  DWORD cbAvailable;       /* bytes at lpbData: the whole body the server collected  */
  LPBYTE lpbData;
  LPSTR lpszContentType;

  BOOL (*GetServerVariable)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL (*WriteClient)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  BOOL (*ReadClient)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL (*ServerSupportFunction)(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer, LPDWORD lpdwSize,
                                LPDWORD lpdwDataType);
};

typedef struct HSE_URL_MAPEX_INFO {
  char lpszPath[HSE_MAX_PATH];
  DWORD dwFlags;
  DWORD cchMatchingPath;
  DWORD cchMatchingURL;
  DWORD dwReserved1;
  DWORD dwReserved2;
} HSE_URL_MAPEX_INFO;

typedef struct HSE_SEND_HEADER_EX_INFO {
  const char* pszStatus;  /* "200 OK" (cchStatus bytes), or cchStatus 0 for that   */
  const char* pszHeader;  /* header lines ending in an empty line (cchHeader bytes) */
  DWORD cchStatus;
  DWORD cchHeader;
  BOOL fKeepConn;
} HSE_SEND_HEADER_EX_INFO;

typedef BOOL (*PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD (*PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);
typedef BOOL (*PFN_TERMINATEEXTENSION)(DWORD dwFlags);

/* ---- Filters ------------------------------------------------------------- */

#define SF_MAX_FILTER_DESC_LEN 257

/* Notifications a filter asks for (dwFlags of HTTP_FILTER_VERSION) and the type
   HttpFilterProc is called with. */
#define SF_NOTIFY_SECURE_PORT 0x00000001
#define SF_NOTIFY_NONSECURE_PORT 0x00000002
#define SF_NOTIFY_END_OF_REQUEST 0x00000080
#define SF_NOTIFY_END_OF_NET_SESSION 0x00000100
#define SF_NOTIFY_LOG 0x00000200
#define SF_NOTIFY_SEND_RAW_DATA 0x00000400
#define SF_NOTIFY_ACCESS_DENIED 0x00000800
#define SF_NOTIFY_URL_MAP 0x00001000
#define SF_NOTIFY_PREPROC_HEADERS 0x00004000
#define SF_NOTIFY_READ_RAW_DATA 0x00008000
#define SF_NOTIFY_SEND_RESPONSE 0x00010000
/* Order among filters: high first, then medium, then low. */
#define SF_NOTIFY_ORDER_LOW 0x00020000
#define SF_NOTIFY_ORDER_MEDIUM 0x00040000
#define SF_NOTIFY_ORDER_HIGH 0x00080000
#define SF_NOTIFY_ORDER_MASK 0x000E0000

/* Answers of HttpFilterProc. */
#define SF_STATUS_REQ_FINISHED 0x8000000
#define SF_STATUS_REQ_FINISHED_KEEP_CONN 0x8000001
#define SF_STATUS_REQ_NEXT_NOTIFICATION 0x8000002
#define SF_STATUS_REQ_HANDLED_NOTIFICATION 0x8000003
#define SF_STATUS_REQ_ERROR 0x8000004
#define SF_STATUS_REQ_READ_NEXT 0x8000005

/* Requests of a filter's ServerSupportFunction. */
#define SF_REQ_ADD_HEADERS_ON_DENIAL 1 /* pData: header lines sent with a denial */

/* Reason of an access-denied notification raised for a failing extension. */
#define SF_DENIED_APPLICATION 8

typedef struct HTTP_FILTER_VERSION {
  DWORD dwServerFilterVersion; /* 0x40000 */
  DWORD dwFilterVersion;
  char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
  DWORD dwFlags;
} HTTP_FILTER_VERSION;

typedef struct HTTP_FILTER_CONTEXT HTTP_FILTER_CONTEXT;

struct HTTP_FILTER_CONTEXT {
  DWORD cbSize;
  DWORD Revision;
  void* ServerContext;  /* the server's; do not touch */
  DWORD ulReserved;
  BOOL fIsSecurePort;
  void* pFilterContext; /* the filter's own, kept for the request */
  BOOL (*GetServerVariable)(HTTP_FILTER_CONTEXT* pfc, LPSTR lpszVariableName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL (*AddResponseHeaders)(HTTP_FILTER_CONTEXT* pfc, LPSTR lpszHeaders, DWORD dwReserved);
  BOOL (*WriteClient)(HTTP_FILTER_CONTEXT* pfc, LPVOID Buffer, LPDWORD lpdwBytes, DWORD dwReserved);
  void* (*AllocMem)(HTTP_FILTER_CONTEXT* pfc, DWORD cbSize, DWORD dwReserved); /* freed with the request */
  BOOL (*ServerSupportFunction)(HTTP_FILTER_CONTEXT* pfc, DWORD sfReq, void* pData, uintptr_t ul1, uintptr_t ul2);
};

typedef struct HTTP_FILTER_RAW_DATA {
  void* pvInData;
  DWORD cbInData;
  DWORD cbInBuffer;
  DWORD dwReserved;
} HTTP_FILTER_RAW_DATA;

/* Pre-processed request headers, and the headers of a response being sent. */
typedef struct HTTP_FILTER_PREPROC_HEADERS {
  BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, LPSTR lpszName, LPVOID lpvBuffer, LPDWORD lpdwSize);
  BOOL (*SetHeader)(HTTP_FILTER_CONTEXT* pfc, LPSTR lpszName, LPSTR lpszValue);
  BOOL (*AddHeader)(HTTP_FILTER_CONTEXT* pfc, LPSTR lpszName, LPSTR lpszValue);
  DWORD HttpStatus;
  DWORD dwReserved;
} HTTP_FILTER_PREPROC_HEADERS;

typedef HTTP_FILTER_PREPROC_HEADERS HTTP_FILTER_SEND_RESPONSE;

typedef struct HTTP_FILTER_URL_MAP {
  const char* pszURL;
  char* pszPhysicalPath;
  DWORD cbPathBuff;
} HTTP_FILTER_URL_MAP;

typedef struct HTTP_FILTER_ACCESS_DENIED {
  const char* pszURL;
  const char* pszPhysicalPath;
  DWORD dwReason;
} HTTP_FILTER_ACCESS_DENIED;

typedef struct HTTP_FILTER_LOG {
  const char* pszClientHostName;
  const char* pszClientUserName;
  const char* pszServerName;
  const char* pszOperation;
  const char* pszTarget;
  const char* pszParameters;
  DWORD dwHttpStatus;
  DWORD dwWin32Status;
  DWORD dwBytesSent;
  DWORD dwBytesRecvd;
  DWORD msTimeForProcessing;
} HTTP_FILTER_LOG;

typedef BOOL (*PFN_GETFILTERVERSION)(HTTP_FILTER_VERSION* pVer);
typedef DWORD (*PFN_HTTPFILTERPROC)(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* pvNotification);
typedef BOOL (*PFN_TERMINATEFILTER)(DWORD dwFlags);

#ifdef __cplusplus
}
#endif

#endif /* BV_ISAPI_H */
