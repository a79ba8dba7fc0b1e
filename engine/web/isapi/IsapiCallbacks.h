// The four callbacks of the control block (GetServerVariable, WriteClient,
// ReadClient, ServerSupportFunction), as the host installs them in every request.
//
// Each finds its request by ConnID in the process-wide request table and answers
// FALSE when there is none (or it ended); none lets an exception out. Copies into
// the extension's memory are bounded by the size it passed: too small answers
// FALSE with *size set to the bytes needed and errno ENOBUFS.
//
// Threads: any; see TDXThreadRecord for how a callback holds its request.
#pragma once

#include "engine/web/isapi/BvIsapi.h"

namespace bv::isapi {

void InstallCallbacks(EXTENSION_CONTROL_BLOCK& ecb);

}  // namespace bv::isapi
