// Requests to a compute instance's metadata service, shared by the AWS and
// OSS credential sources: short time-outs, no proxy, nothing printed.
#pragma once

#include <cstdint>
#include <string>

struct MetadataEndpoint {
  bool enabled = false;
  std::string scheme, host, port;
};

// The endpoint given as scheme://host[:port] in the variable named by
// overrideVar, else fallbackHost over http; disabled when disableVar is "true".
MetadataEndpoint metadataEndpoint(const char* overrideVar, const char* disableVar,
                                  const char* fallbackHost);

// GET of path; true with the answer's content on status 200. Connect within
// 1 s, each read within 2 s.
[[nodiscard]] bool fetchMetadata(const MetadataEndpoint& endpoint, const std::string& path,
                                 std::string& content);

// The first line of a role-name answer when it is a plausible role name
// ([A-Za-z0-9+=,.@_-]+), else "".
std::string metadataRoleName(const std::string& answer);

// "%Y%m%dT%H%M%SZ" or "%Y-%m-%dT%H:%M:%SZ" as seconds since the epoch (UTC);
// false when neither matches.
bool parseExpiration(const std::string& text, int64_t& seconds);

// HOME when useEnvironment and set, else the effective user's entry; "" when
// neither gives one.
std::string homeDirectory(bool useEnvironment);
