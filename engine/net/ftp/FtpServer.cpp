#include "engine/net/ftp/FtpServer.h"

namespace bv::net {

void TFtpServer::TriggerCreateClient(TSocket NewHSocket) {
  TFtpCtrlSocket* client = ClientClass();
  try {
    AfterClientCreated(client, 0, NewHSocket);
  } catch (...) {
    // A connection that never made the list is nobody's: freed here. A listed one
    // leaves it through its own close.
    if (!IsClient(client)) delete client;
    throw;
  }
}

}  // namespace bv::net
