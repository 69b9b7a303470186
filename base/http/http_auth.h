// Request signers: the plain signer (follows redirects), HTTP Basic, and the
// digest helpers shared by the object-store signers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/http/http_message.h"

class HTTPAuth {
 public:
  virtual ~HTTPAuth() = default;
  // Called before every send; overwrites whatever an earlier call set.
  void sign(HTTPRequest& request) { doSign(request); }
  // Points the request at the answer's new location. False when the signer
  // refuses to follow it; the response then says why (status 400).
  [[nodiscard]] bool redirect(HTTPRequest& request, HTTPResponse& response) {
    return doRedirect(request, response);
  }

 protected:
  virtual void doSign(HTTPRequest&) {}
  virtual bool doRedirect(HTTPRequest& request, HTTPResponse& response);
  // Marks the response as a refused redirect; returns false.
  static bool refuseRedirect(HTTPResponse& response, const std::string& why);
};

class BasicAuth : public HTTPAuth {
 public:
  explicit BasicAuth(bool forProxy) : forProxy_(forProxy) {}

 private:
  void doSign(HTTPRequest& request) override;
  bool forProxy_;
};

// The host and scheme a location names, as the plain redirect would set
// them (for signers that restrict where a request may go).
void locationTarget(const std::string& location, const HTTPRequest& request, std::string& scheme,
                    std::string& host);

std::string hmacSha256(const std::string& key, const std::string& message);
std::string hmacSha256Lines(const std::string& key, const std::vector<std::string>& lines);
std::string sha256(const std::string& text);
std::string sha256Lines(const std::vector<std::string>& lines);
std::string hexLower(const std::string& bytes);
// Without leading and trailing spaces and tabs only.
std::string trimBlanks(const std::string& text);
std::string hmacSha1Base64(const std::string& key, const std::string& message);

// Seconds since the epoch for the signers and credential stamps; a test may
// pin it (0 returns to the real clock).
int64_t authClockNow();
void setAuthClockForTesting(int64_t seconds);

// Credential files and role keys are looked at again only this long after
// their stamp.
constexpr int64_t kCredentialDueSeconds = 300;
// For a credential file last read at stamp (its modification time): 1 when
// it is not due (now within kCredentialDueSeconds of the stamp, or the file
// unchanged), -1 when it cannot be examined, 0 when it is to be read again
// (the stamp then moves to its modification time).
int credentialFileDue(const std::string& path, std::atomic<int64_t>& stamp);
// The value of key in m; empty when absent.
std::string mapValue(const std::map<std::string, std::string>& m, const char* key);
