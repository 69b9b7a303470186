// The process-wide AWS credential record: keys and region gathered from the
// config and credentials files, the instance role and the environment, and
// refreshed before signing when the source that gave the keys is due.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One consistent key set; replaced whole, never edited.
struct AWSKeys {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
};

// Sources a credential record may use (also for the OSS record).
enum CredentialSource : int32_t {
  SourceMetadata = 1,
  SourceFiles = 2,
  SourceEnvironment = 4,
};

class AWSCredentials {
 public:
  // Gathers keys and region; throws RuntimeError with the texts
  // "Failed to load from AWS_CONFIG_FILE <path>", the same for
  // AWS_SHARED_CREDENTIALS_FILE, "Both environment variables ... has to be
  // set" and "No aws credential configured".
  AWSCredentials(int32_t sources, const std::optional<std::string>& profileName);
  AWSCredentials(const AWSCredentials&) = delete;
  AWSCredentials& operator=(const AWSCredentials&) = delete;

  // Re-reads the source of the keys when due; true when nothing was due or
  // the keys were replaced. A failed or keyless read keeps the working keys.
  bool refresh();
  // The current key set (one snapshot per signing).
  std::shared_ptr<const AWSKeys> keys() const;

  const std::string& region() const { return region_; }
  const std::string& configPath() const { return configPath_; }
  const std::string& configSection() const { return configSection_; }
  const std::string& credentialsPath() const { return credentialsPath_; }
  const std::string& profile() const { return profile_; }
  int64_t stamp() const { return stamp_.load(); }

 private:
  enum class KeySource { None, ConfigFile, CredentialsFile, InstanceRole, Environment };
  void publish(AWSKeys keys);

  mutable std::mutex lock_;  // the credential lock
  std::shared_ptr<const AWSKeys> keys_;
  std::string region_;
  std::string configPath_;
  std::string configSection_;
  std::string credentialsPath_;
  std::string profile_;
  std::atomic<int64_t> stamp_{0};
  int32_t sources_;
  KeySource keySource_ = KeySource::None;
};

// The shared record, built at first use with every source; a failed build
// publishes nothing and throws, so a later call tries again.
AWSCredentials& defaultAWSCredentials();

// Reads one section of an INI-style file into out. With a stamp the file is
// read only when due (see the .cpp). 0 read, 1 not due, -1 failed.
int loadIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp);

// Role keys from the instance metadata; out gets the answer's text members
// only on success. 0 read, 1 not due, -1 failed.
int fetchInstanceRoleCredentials(std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp);
