// Request execution: signing before every send, redirects through the
// signer, pauses after 429, up to five sends.
#pragma once

#include "base/http/http_auth.h"
#include "base/http/http_client.h"
#include "base/http/http_message.h"

// True when an answer was received, whatever its status; false when the last
// exchange failed locally or a redirect was refused (the response says why).
// The request gains "Host" and "Connection" and the signer's headers.
[[nodiscard]] bool performRequest(HTTPClient& client, HTTPRequest& request, HTTPResponse& response,
                                  HTTPAuth& signer);

// One exchange; true when a complete answer was read.
[[nodiscard]] bool sendRequest(HTTPClient& client, const HTTPRequest& request, HTTPResponse& response);

// "Host" header value: the host, with ":port" when the URL names a port.
std::string hostHeader(const HTTPRequest& request);
