// The handlers of the administration messages for the engine as a whole, the
// administrators, the FTP servers and accounts and the web servers, domains, content
// settings and accounts, registered in the dispatcher's handler table (AdminDispatcher.h).
//
//   bv::admin::RegisterAdminMessageHandlers();   // once, before the endpoint starts
//   bv::admin::SetDynDNSList(&list);             // the engine's dynamic-DNS hosts
//
// CHECK_CONNECTION belongs to the endpoint (AdminServer::RegisterOwnHandlers); the
// endpoint's plain CHANGE_ADMIN_SETTINGS gives way to the checked one registered here.
//
// Every handler checks its input before it changes anything (AdminInput.h), and every
// path a delegated administrator sends must lie inside its folders (AdminPathCheck.h).
//
// Thread: the service thread.
#pragma once

#include "engine/admin/AdminDispatcher.h"

namespace bv::shell {
class dynDNSInfoList;
}

namespace bv::admin {

void RegisterAdminMessageHandlers();
void RegisterEngineMessageHandlers();         // login, folders, cache, dynamic DNS
void RegisterAdministratorMessageHandlers();  // the administrators
void RegisterFtpServerMessageHandlers();      // FTP servers
void RegisterFtpAccountMessageHandlers();     // FTP accounts
void RegisterWebServerMessageHandlers();      // web servers and domains
void RegisterWebContentMessageHandlers();     // web content settings, CGI and ISAPI
void RegisterWebAccountMessageHandlers();     // web accounts and folders

// The dynamic-DNS list the handlers use; without one set (the default) the server
// container's list, and with no container every dynamic-DNS host is absent.
void SetDynDNSList(shell::dynDNSInfoList* list);
shell::dynDNSInfoList* GetDynDNSList();

// The checked form of CHANGE_ADMIN_SETTINGS: both fields given ("Invalid input!" for an
// empty one: the endpoint would not move), port 1..65535, address digits and dots, and
// an address and port that can be opened now (else result false, nothing pending).
void HandleChangeAdminSettings(RequestContext& ctx);

}  // namespace bv::admin
