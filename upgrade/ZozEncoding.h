// Base64, multipart boundaries and MIME types for the outbound HTTP client.
// Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zoz {

// Standard alphabet with '=' padding; CR LF after every 80 output characters
// (20 groups), including at the very end when the group count is a multiple of 20.
std::string Base64Encode(std::string_view s);

// "---HTTP-DATA-BOUNDARY-" + ch + "-" + Base64 of the local date and time
// ("mm/dd/yyyy hh:nn:ss") + "---".
std::string GenerateAttachBoundary(char ch);

// Content type for a file extension ("txt", ".TXT"), from a built-in table;
// "application/octet-stream" when unknown.
std::string GetMIMEType(std::string_view ext);

// The stored form of a login (user name and password) of the HTTP
// components: a count byte N (both lengths + 1), then N bytes - the user
// name's length, the user name, the password - each XORed with N ^ 0x5A.
// Empty text when both are empty or the pair does not fit in 254 bytes.
std::string EncodeLoginInfo(const std::string& username, const std::string& password);
// Reverses EncodeLoginInfo; false (outputs untouched) for a malformed text.
bool DecodeLoginInfo(std::string_view data, std::string& username, std::string& password);

}  // namespace zoz
