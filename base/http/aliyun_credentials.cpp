/*
 * Finds OSS keys and a region, and renews the keys while other threads sign with them. The
 * constructor tries a profile of the configuration file first and falls back to the instance's RAM
 * role when no profile could be loaded; it throws unless it ends up with a key pair. configPath_
 * records the source for refresh: a file path, or a single dot for the metadata service. Renewed
 * keys are published as a new immutable snapshot under lock_, while the region stays as the
 * constructor set it.
 */
#include "base/http/aliyun_credentials.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/exception.h"
#include "base/http/http_auth.h"
#include "base/http/instance_metadata.h"

namespace {


MetadataEndpoint ecsMetadata() {
  return metadataEndpoint("QUORVALE_ECS_METADATA_ENDPOINT", "QUORVALE_ECS_METADATA_DISABLED",
                          "100.100.100.200");
}

std::mutex g_publishLock;
// Read without the lock; g_publishLock only serializes the first store. The object is not deleted
// here, so references to it stay valid.
std::atomic<AliyunCredentials*> g_shared{nullptr};

}  // namespace

// Entries are merged into out without clearing it, and a failed load writes nothing. The
// constructor passes no stamp and so reads the file unconditionally.
int loadAliyunProfile(const std::string& path, const std::string& profileName,
                      std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp) {
  if (stamp != nullptr) {
    if (const int due = credentialFileDue(path, *stamp); due != 0) return due;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::stringstream text;
  text << in.rdbuf();
  // The false argument turns off parse exceptions; malformed text comes back as a discarded value
  // instead.
  const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return -1;
  std::string wanted = profileName;
  if (wanted.empty()) {
    const auto current = doc.find("current");
    if (current == doc.end() || !current->is_string()) return -1;
    wanted = current->get<std::string>();
  }
  const auto profiles = doc.find("profiles");
  if (profiles == doc.end() || !(profiles->is_array() || profiles->is_object())) return -1;
  for (const auto& element : *profiles) {
    if (element.is_null()) continue;
    // A null or nameless entry is skipped, but any other non-object fails the whole load, even
    // when the wanted profile comes after it.
    if (!element.is_object()) return -1;
    const auto name = element.find("name");
    if (name == element.end() || !name->is_string() || name->get<std::string>() != wanted) continue;
    for (const auto& [key, value] : element.items())
      if (value.is_string()) out[key] = value.get<std::string>();
    return 0;
  }
  return -1;
}

int fetchRamRoleCredentials(AliyunKeys& target, const std::string& roleName, std::atomic<int64_t>* stamp) {
  // Keys count as current only while their expiry is at least kCredentialDueSeconds away, so they
  // are renewed ahead of it.
  if (stamp != nullptr && stamp->load() >= authClockNow() + kCredentialDueSeconds) return 1;
  const MetadataEndpoint endpoint = ecsMetadata();
  const std::string base = "/latest/meta-data/ram/security-credentials/";
  std::string role = roleName, answer;
  // Without a configured role two requests are made: the bare path answers with the role's name,
  // and the path with that name appended answers with its keys.
  if (role.empty()) {
    if (!fetchMetadata(endpoint, base, answer)) return -1;
    role = answer;
  }
  role = metadataRoleName(role);
  if (role.empty() || !fetchMetadata(endpoint, base + role, answer)) return -1;
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return -1;
  const auto text = [&](const char* name, std::string& value) {
    const auto it = doc.find(name);
    if (it == doc.end() || !it->is_string()) return false;
    value = it->get<std::string>();
    return true;
  };
  std::string code;
  if (!text("Code", code) || code != "Success") return -1;
  int64_t expiry = 0;
  bool hasExpiry = false;
  if (doc.contains("Expiration")) {
    std::string expiration;
    if (!text("Expiration", expiration)) return -1;
    // An expiry that does not parse still lets the keys through, but the stamp keeps its old
    // value, so it does not postpone the next fetch.
    hasExpiry = parseExpiration(expiration, expiry);
  }
  AliyunKeys keys;
  if (!text("AccessKeyId", keys.accessKeyId) || !text("AccessKeySecret", keys.accessKeySecret) ||
      !text("SecurityToken", keys.securityToken))
    return -1;
  // Stored only after every member was read: an incomplete answer changes neither the stamp nor
  // target, and the next call tries again.
  if (stamp != nullptr && hasExpiry) stamp->store(expiry);
  target = std::move(keys);
  return 0;
}

AliyunCredentials::AliyunCredentials(int32_t sources, const std::optional<std::string>& profileName)
    : sources_(sources) {
  const bool useEnv = (sources & SourceEnvironment) != 0;
  // A profile name given by the caller wins over ALI_PROFILE, even an empty one, which selects the
  // file's current profile.
  if (profileName) {
    profile_ = *profileName;
  } else if (useEnv && std::getenv("ALI_PROFILE") != nullptr) {
    profile_ = std::getenv("ALI_PROFILE");
  }
  const std::string home = homeDirectory(useEnv);
  std::map<std::string, std::string> config;
  if (!home.empty() && (sources & SourceFiles) != 0) {
    configPath_ = home + "/.aliyun/config.json";
    if (loadAliyunProfile(configPath_, profile_, config, nullptr) != 0) configPath_.clear();
  }
  // A loaded profile has at least its name member, so an empty config means that no file was read
  // or that loading failed.
  const std::string mode = config.empty() ? "EcsRamRole" : mapValue(config, "mode");
  AliyunKeys keys;
  if (mode == "AK" || mode == "StsToken") {
    keys = {mapValue(config, "access_key_id"), mapValue(config, "access_key_secret"), mapValue(config, "sts_token")};
    region_ = mapValue(config, "region_id");
  } else if (mode == "EcsRamRole") {
    ramRoleName_ = mapValue(config, "ram_role_name");
    region_ = mapValue(config, "region_id");
    // The dot replaces the file's path even if the role name came from that file, so that refresh
    // asks the metadata service from now on.
    configPath_ = ".";
    if ((sources & SourceMetadata) == 0 || fetchRamRoleCredentials(keys, ramRoleName_, &stamp_) != 0)
      configPath_.clear();
  } else {
    throw RuntimeError("Unsupported auth mode " + mode);
  }
  if (keys.accessKeyId.empty() || keys.accessKeySecret.empty())
    throw RuntimeError("No aliyun credential configured");
  keys_ = std::make_shared<const AliyunKeys>(std::move(keys));
  if (region_.empty() && (sources & SourceMetadata) != 0) {
    std::string answer;
    if (fetchMetadata(ecsMetadata(), "/latest/meta-data/region-id", answer)) region_ = answer;
  }
  if (region_.empty()) region_ = "cn-hangzhou";
  // With the RAM role, cn-beijing becomes cn-beijing-internal, which signOss puts into the host
  // name. This applies to a region from the profile as well.
  if (mode == "EcsRamRole") region_ += "-internal";
}

// The snapshot is built before the lock is taken, which keeps the locked part to a pointer swap.
// Signers holding the old snapshot keep it until they release it.
void AliyunCredentials::publish(AliyunKeys keys) {
  auto snapshot = std::make_shared<const AliyunKeys>(std::move(keys));
  std::lock_guard<std::mutex> guard(lock_);
  keys_ = std::move(snapshot);
}

std::shared_ptr<const AliyunKeys> AliyunCredentials::keys() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keys_;
}

// lock_ is not held while the file or the metadata is read, so keys() goes on serving the old
// snapshot meanwhile.
bool AliyunCredentials::refresh() {
  if (configPath_.empty()) return true;
  AliyunKeys keys;
  if (configPath_ == ".") {
    const int rc = fetchRamRoleCredentials(keys, ramRoleName_, &stamp_);
    // 1 means not due, which counts as success; -1 returns false with the published keys
    // untouched.
    if (rc != 0) return rc == 1;
  } else {
    std::map<std::string, std::string> config;
    const int rc = loadAliyunProfile(configPath_, profile_, config, &stamp_);
    if (rc != 0) return rc == 1;
    const std::string mode = mapValue(config, "mode");
    // A profile switched to another mode since the start is not followed: the mode is chosen once,
    // in the constructor.
    if (mode != "AK" && mode != "StsToken") return false;
    keys = {mapValue(config, "access_key_id"), mapValue(config, "access_key_secret"), mapValue(config, "sts_token")};
  }
  if (keys.accessKeyId.empty() || keys.accessKeySecret.empty()) return false;
  publish(std::move(keys));
  return true;
}

AliyunCredentials& defaultAliyunCredentials() {
  if (AliyunCredentials* shared = g_shared.load()) return *shared;
  // Built outside the lock, so slow metadata requests do not hold it. Threads racing here may each
  // build a record; the first to store wins and the others' are destroyed. If the constructor
  // throws, nothing is stored and a later call tries again.
  auto made = std::make_unique<AliyunCredentials>(SourceMetadata | SourceFiles | SourceEnvironment,
                                                  std::nullopt);
  std::lock_guard<std::mutex> guard(g_publishLock);
  if (g_shared.load() == nullptr) g_shared.store(made.release());
  return *g_shared.load();
}
