"""A web server worth photographing, set up through the administration protocol.

    session = fill_web_server(eng, browse)   # a download left open; close it after

"Site" gets the domain "shop.example" with its own folder (browse/htdocs/) and a
members' folder that requires authentication, a group and two users, MIME, compression,
error-page and listing settings, a CGI interpreter, a screen log, and is started on a
free loopback port; a request leaves a line in the screen log, and alice's download of a
large file, left unread, a row on the Actions page.
"""
import base64
import http.client
import os
import socket

from admin_support import Admin, free_port, wait_until


def fill_web_server(eng, browse):
    a, s, d, port = Admin(eng), "Site", "shop.example", free_port()
    htdocs, members = browse + "/htdocs/", browse + "/htdocs/members/"
    os.makedirs(members, exist_ok=True)
    with open(members + "big.bin", "wb") as f:
        f.write(bytes(8 << 20))
    a.ok("ADD_NEW_HTTP_SERVER", serverName=s)
    a.ok("SET_HTTP_SERVER_OPTIONS", serverName=s, ip="127.0.0.1", listeningPort=str(port), connectionLimit="256")
    a.ok("ADD_HTTP_DOMAIN", serverName=s, domainName=d)
    a.ok("SET_HTTP_DOMAIN_OPTIONS", serverName=s, domainName=d, quotaEnabled="false", maxPOSTSize="8")
    for folder in (htdocs, members):
        a.ok("ADD_HTTP_FOLDER", serverName=s, domainName=d, path=folder)
    a.ok("SET_HTTP_HOME_DIR", serverName=s, domainName=d, path=htdocs, homeFolderChecked="true")
    a.ok("SET_HTTP_AUTHORIZATION", serverName=s, domainName=d, path=members, requireAuthorization="true")
    a.ok("ADD_HTTP_GROUP", serverName=s, domainName=d, groupName="members")
    for user in ("alice", "bob"):
        a.ok("ADD_NEW_HTTP_USER", serverName=s, domainName=d, userName=user, password="pw", groupName="members")
    a.ok("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", serverName=s, domainName=d, path=members, isGroup="false",
         userOrGroupName="alice")
    a.ok("ASSIGN_USER_GROUP_TO_HTTP_FOLDER", serverName=s, domainName=d, path=members, isGroup="true",
         userOrGroupName="members")
    a.ok("SET_HTTP_SPEED_OPTIONS", serverName=s, domainName=d, userOrGroupName="alice", downloadLimit="131072",
         uploadLimit="65536")
    a.ok("SET_HTTP_DEFAULT_PAGES", serverName=s, domainName=d, defaultPages="index.html,index.htm,default.html")
    a.ok("SET_HTTP_MIME_TYPES", serverName=s, domainName=d, mimeContentTypes="image/webp,text/markdown",
         mimeExtension="webp,\"md markdown\"")
    a.ok("SET_HTTP_COMPRESSION_TYPES", serverName=s, domainName=d, compressionExtensions="\"html htm\",css,js",
         compressionLevels="6,9,9", compressionMaxSize="4")
    a.ok("SET_HTTP_ERROR_PAGES", serverName=s, domainName=d, Error401Page="", Error403Page="",
         Error404Page=htdocs + "index.html", Error500Page="", Error501Page="")
    a.ok("SET_HTTP_DEFAULT_PAGE_OPTIONS", serverName=s, domainName=d, defaultHTMLPageMessage="<h2>Shop files</h2>",
         defaultHTMLPageMessageFooter="<small>Ask the shop for more.</small>", defaultHTMLPageTITLE="Shop files",
         defaultHTMLPageBackgroundColor="FFFFFF", defaultHTMLPageTopPanelColor="336699",
         defaultHTMLPageOddRowColor="EEEEFF", defaultHTMLPageEvenRowColor="FFFFFF",
         defaultHTMLPageLinkColor="0000CC", defaultHTMLPageActiveLinkColor="CC0000",
         defaultHTMLPageVisitedLinkColor="660099", defaultHTMLPagePlainTextColor="000000",
         defaultHTMLPageFontFace="DejaVu Sans", defaultHTMLPageFontSize="2")
    a.ok("SET_HTTP_CGI_DATA", serverName=s, domainName=d, CGIExtensions="\"php php3\",pl",
         CGIFiles="/usr/bin/php-cgi,/usr/bin/perl", CGIExecutableExtensions="cgi", CGIAssignedPaths=htdocs,
         CGITimeout="30")
    a.ok("SET_HTTP_LOG_SETTINGS", serverName=s, domainName=d, fileLogsEnabled="false", screenLogsEnabled="true",
         logFormat="1", logRotationDay="1", logRotationHour="0", logFile=browse + "/logs/web.log")
    a.ok("ENABLE_HTTP_DOMAIN_RESOLUTION", serverName=s, domainResolutionEnabled="true")
    a.ok("ADD_HTTP_FILTER_IP", serverName=s, ip="10.1.2.x")
    a.ok("RESTART_HTTP_SERVER", serverName=s)
    a.close()

    def listening():
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            conn.request("GET", "/", headers={"Host": d})
            conn.getresponse().read()
            conn.close()
            return True
        except OSError:
            return False
    wait_until(listening, timeout=10)
    download = socket.create_connection(("127.0.0.1", port), timeout=10)
    auth = base64.b64encode(b"alice:pw").decode()
    download.sendall(("GET /members/big.bin HTTP/1.1\r\nHost: %s\r\nAuthorization: Basic %s\r\n\r\n"
                      % (d, auth)).encode())
    return download
