// The process-wide OSS credential record: keys from a profile of
// ~/.aliyun/config.json (AK, StsToken) or the ECS RAM role, region from the
// profile or the instance; refreshed before signing when due.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/http/aws_credentials.h"

struct AliyunKeys {
  std::string accessKeyId;
  std::string accessKeySecret;
  std::string securityToken;
};

class AliyunCredentials {
 public:
  // Throws RuntimeError "Unsupported auth mode <mode>" or
  // "No aliyun credential configured".
  AliyunCredentials(int32_t sources, const std::optional<std::string>& profileName);
  AliyunCredentials(const AliyunCredentials&) = delete;
  AliyunCredentials& operator=(const AliyunCredentials&) = delete;

  // True when nothing was due or the keys were replaced; a failed or keyless
  // read keeps the working keys.
  bool refresh();
  std::shared_ptr<const AliyunKeys> keys() const;

  const std::string& region() const { return region_; }
  const std::string& configPath() const { return configPath_; }
  const std::string& profile() const { return profile_; }
  const std::string& ramRoleName() const { return ramRoleName_; }
  int64_t stamp() const { return stamp_.load(); }

 private:
  void publish(AliyunKeys keys);

  mutable std::mutex lock_;  // the OSS credential lock
  std::shared_ptr<const AliyunKeys> keys_;
  std::string region_;
  std::string configPath_;
  std::string profile_;
  std::string ramRoleName_;
  std::atomic<int64_t> stamp_{0};
  int32_t sources_;
};

AliyunCredentials& defaultAliyunCredentials();

// The text members of the wanted profile (or the file's "current" one) into
// out. 0 read, 1 not due, -1 failed.
int loadAliyunProfile(const std::string& path, const std::string& profileName,
                      std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp);

// RAM-role keys from the ECS metadata into target, written only when the
// whole set arrived. 0 read, 1 not due, -1 failed.
int fetchRamRoleCredentials(AliyunKeys& target, const std::string& roleName, std::atomic<int64_t>* stamp);
