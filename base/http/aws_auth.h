// AWS Signature Version 4 signer for S3 requests, with the service's region
// redirects.
#pragma once

#include <map>
#include <string>

#include "base/http/aws_credentials.h"
#include "base/http/http_auth.h"

// Completes bucket host names ("b" -> "b.s3.<region>" + this).
inline constexpr const char kAwsServiceDomain[] = ".amazonaws.com";

class AWSAuth : public HTTPAuth {
 public:
  // The record is shared and not owned.
  AWSAuth(AWSCredentials* credentials, std::string service)
      : credentials_(credentials), service_(std::move(service)) {}
  const std::string& regionOverride() const { return regionOverride_; }

 private:
  void doSign(HTTPRequest& request) override;
  bool doRedirect(HTTPRequest& request, HTTPResponse& response) override;

  AWSCredentials* credentials_;
  std::string service_;
  std::string regionOverride_;
};

// Signs the request at the signer clock's time: sets X-Amz-Date,
// X-Amz-Content-SHA256, X-Amz-Security-Token (with a token), Host and
// Authorization; upper-cases the method; completes the host unless it lies
// in the service domain or is the AWS_ENDPOINT_URL host.
void signAwsV4(HTTPRequest& request, const std::string& service, const std::string& region,
               const AWSKeys& keys);

// The Authorization value for a request whose signed headers (lower-case
// name to value, already trimmed) are given.
std::string awsV4Authorization(const std::string& method, const std::string& path,
                               const std::string& query,
                               const std::map<std::string, std::string>& signedHeaders,
                               const std::string& payloadHash, const std::string& timestamp,
                               const std::string& region, const std::string& service,
                               const AWSKeys& keys);

// The canonical query: items split at "&", names and values percent-encoded
// afresh, sorted.
std::string awsCanonicalQuery(const std::string& query);

// Host and port of AWS_ENDPOINT_URL (scheme://host[:port]); false when unset.
bool awsEndpointOverride(std::string& scheme, std::string& host, std::string& port);
