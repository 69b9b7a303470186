// OSS header-signature signer: HMAC-SHA1 over the method, content digest and
// type, date, x-oss- headers and the bucket resource.
#pragma once

#include <string>

#include "base/http/aliyun_credentials.h"
#include "base/http/http_auth.h"

inline constexpr const char kOssServiceDomain[] = ".aliyuncs.com";

class AliyunAuth : public HTTPAuth {
 public:
  AliyunAuth(AliyunCredentials* credentials, std::string service)
      : credentials_(credentials), service_(std::move(service)) {}

 private:
  void doSign(HTTPRequest& request) override;
  // The plain redirect, kept to the service domain or the configured endpoint.
  bool doRedirect(HTTPRequest& request, HTTPResponse& response) override;

  AliyunCredentials* credentials_;
  std::string service_;
};

// Signs at the signer clock's time; returns the string that was signed.
// Requests to the QUORVALE_OSS_ENDPOINT host are path-style (/bucket/key)
// and keep their host.
std::string signOss(HTTPRequest& request, const std::string& service, const std::string& region,
                    const AliyunKeys& keys);

// "Fri, 02 Oct 2020 10:11:12 GMT" whatever the locale.
std::string httpDate(int64_t seconds);
