// Masking of credentials in URLs, for command lines that are printed or
// recorded in output headers.
#pragma once

#include <string>

// The text with, in every "scheme://" URL it contains, the user information
// before "@" in the authority and the values of credential query parameters
// (keys containing "signature", "credential", "token", "password", "secret"
// or "accesskeyid", and "sig"; any case) replaced by "***". A URL ends at
// white space. Text without URLs comes back unchanged.
std::string maskUrlCredentials(const std::string& text);

// True for "s3://", "oss://", "http://" and "https://" names: the files that
// are read remotely and can never be written.
bool isRemoteName(const char* path);
