/*
 * Gathers one set of AWS keys and a region from files, instance metadata and environment
 * variables, and keeps the keys current. The constructor asks the sources in rising order of
 * precedence and remembers which one supplied the keys; refresh goes back to that source alone.
 * Readers get immutable snapshots under a lock, so a signing never sees half of an old and half of
 * a new set. One stamp decides when to read again: a file's modification time for the credentials
 * file, the expiry time for role keys.
 */
#include "base/http/aws_credentials.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/exception.h"
#include "base/http/http_auth.h"
#include "base/http/instance_metadata.h"

namespace {


MetadataEndpoint awsMetadata() {
  return metadataEndpoint("AWS_EC2_METADATA_SERVICE_ENDPOINT", "AWS_EC2_METADATA_DISABLED",
                          "169.254.169.254");
}

std::mutex g_publishLock;
// Read without the lock on the fast path; the lock above only serialises the first publication.
std::atomic<AWSCredentials*> g_shared{nullptr};

}  // namespace

// Entries go into out as they are read, so after a malformed line the ones before it remain there
// along with the -1. A repeated key keeps its last value.
int loadIniSection(const std::string& path, const std::string& section,
                   std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp) {
  if (stamp != nullptr) {
    if (const int due = credentialFileDue(path, *stamp); due != 0) return due;
  }
  // Whole lines: a session token is often longer than any fixed buffer.
  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  bool inSection = false;
  std::string currentKey;
  size_t keyIndent = 0;
  int result = 0;
  std::string line;
  while (std::getline(file, line)) {
    size_t indent = 0;
    while (indent < line.size() && std::isspace(static_cast<unsigned char>(line[indent]))) ++indent;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    // The indent was counted before the trailing blanks were removed, so a line of three spaces
    // has indent 3 and size 0; hence the comparison is not a plain equality.
    if (indent >= line.size()) continue;
    const std::string text = line.substr(indent);
    if (text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[' && text.back() == ']') {
      std::string name = text.substr(1, text.size() - 2);
      const size_t b = name.find_first_not_of(" \t\n\v\f\r");
      name = b == std::string::npos ? "" : name.substr(b, name.find_last_not_of(" \t\n\v\f\r") - b + 1);
      inSection = !name.empty() && name == section;
      // Without this, an indented line after a header could be appended to a key of the section
      // before it.
      currentKey.clear();
      continue;
    }
    if (!inSection) continue;
    // A line indented deeper than its key continues that key's value. After "s3 =", the line "
    // region = x" is added to the value of "s3" and does not set "region".
    if (!currentKey.empty() && indent > keyIndent) {
      out[currentKey] += "\n" + text;
      continue;
    }
    // The first separator splits the line, so a value may itself contain "=" or ":", as in "k =
    // a=b". A line without one fails the read, but only inside the wanted section.
    const size_t sep = text.find_first_of(":=");
    if (sep == std::string::npos) {
      result = -1;
      break;
    }
    std::string key = text.substr(0, sep);
    while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
    size_t v = sep + 1;
    while (v < text.size() && std::isspace(static_cast<unsigned char>(text[v]))) ++v;
    out[key] = text.substr(v);
    currentKey = key;
    keyIndent = indent;
  }
  return result;
}

int fetchInstanceRoleCredentials(std::map<std::string, std::string>& out, std::atomic<int64_t>* stamp) {
  // The stamp is the expiry time here, so the keys count as current while at least 300 seconds
  // remain. With expiry 10000, a call at 9700 returns 1 and a call at 9701 fetches again.
  if (stamp != nullptr && stamp->load() >= authClockNow() + kCredentialDueSeconds) return 1;
  const MetadataEndpoint endpoint = awsMetadata();
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  std::string answer;
  // The first request yields the role's name, the second, with that name appended, its keys.
  if (!fetchMetadata(endpoint, base, answer)) return -1;
  const std::string role = metadataRoleName(answer);
  if (role.empty() || !fetchMetadata(endpoint, base + role, answer)) return -1;
  // Parsing with exceptions turned off reports bad JSON as a discarded value, which becomes -1.
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return -1;
  std::map<std::string, std::string> members;
  for (const auto& [name, value] : doc.items())
    if (value.is_string()) members[name] = value.get<std::string>();
  if (mapValue(members, "Code") != "Success") return -1;
  int64_t expiry = 0;
  // The stamp moves only after a successful answer, so a failed fetch is tried again at the next
  // call.
  if (stamp != nullptr && parseExpiration(mapValue(members, "Expiration"), expiry)) stamp->store(expiry);
  for (auto& [name, value] : members) out[name] = value;
  return 0;
}

AWSCredentials::AWSCredentials(int32_t sources, const std::optional<std::string>& profileName)
    : sources_(sources) {
  const bool useEnv = (sources & SourceEnvironment) != 0;
  std::optional<std::string> name = profileName;
  // A profile given by the caller wins over AWS_PROFILE.
  if (!name && useEnv && std::getenv("AWS_PROFILE") != nullptr) name = std::getenv("AWS_PROFILE");
  profile_ = name ? *name : "default";
  // The two files name sections differently: profile "dev" is "[profile dev]" in the config file
  // but "[dev]" in the credentials file.
  configSection_ = name ? "profile " + *name : "default";
  const std::string home = homeDirectory(useEnv);
  AWSKeys keys;

  if ((sources & SourceFiles) != 0) {
    // Config file: keys and region.
    std::map<std::string, std::string> config;
    const char* envConfig = useEnv ? std::getenv("AWS_CONFIG_FILE") : nullptr;
    if (envConfig != nullptr) {
      configPath_ = envConfig;
      // A file named by the environment must load, whereas a missing or bad default file is passed
      // over. The null stamp reads the file whatever its age and leaves stamp_ to the credentials
      // source.
      if (loadIniSection(configPath_, configSection_, config, nullptr) != 0)
        throw RuntimeError("Failed to load from AWS_CONFIG_FILE " + configPath_);
    } else if (!home.empty()) {
      configPath_ = home + "/.aws/config";
      if (loadIniSection(configPath_, configSection_, config, nullptr) != 0) configPath_.clear();
    }
    if (!config.empty()) {
      // All three values are replaced together, here and for the later sources, so a session token
      // is never paired with another source's key.
      keys = {mapValue(config, "aws_access_key_id"), mapValue(config, "aws_secret_access_key"),
              mapValue(config, "aws_session_token")};
      region_ = mapValue(config, "region");
      keySource_ = KeySource::ConfigFile;
    }
    // Credentials file: keys only.
    std::map<std::string, std::string> creds;
    const char* envCreds = useEnv ? std::getenv("AWS_SHARED_CREDENTIALS_FILE") : nullptr;
    if (envCreds != nullptr) {
      credentialsPath_ = envCreds;
      if (loadIniSection(credentialsPath_, profile_, creds, &stamp_) != 0)
        throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " + credentialsPath_);
    } else if (!home.empty()) {
      credentialsPath_ = home + "/.aws/credentials";
      if (loadIniSection(credentialsPath_, profile_, creds, &stamp_) != 0) credentialsPath_.clear();
    }
    if (!creds.empty()) {
      keys = {mapValue(creds, "aws_access_key_id"), mapValue(creds, "aws_secret_access_key"),
              mapValue(creds, "aws_session_token")};
      keySource_ = KeySource::CredentialsFile;
    }
  }

  // Role keys are requested only if no credentials file was loaded.
  if ((sources & SourceMetadata) != 0 && credentialsPath_.empty()) {
    // A marker, not a file to open: refresh chooses the metadata by keySource_ and does not use
    // this path then.
    credentialsPath_ = ".";
    std::map<std::string, std::string> role;
    if (fetchInstanceRoleCredentials(role, &stamp_) != 0) credentialsPath_.clear();
    if (!role.empty()) {
      keys = {mapValue(role, "AccessKeyId"), mapValue(role, "SecretAccessKey"), mapValue(role, "Token")};
      keySource_ = KeySource::InstanceRole;
    }
  }

  if (useEnv) {
    const char* id = std::getenv("AWS_ACCESS_KEY_ID");
    const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
    // True when exactly one of the two is set; half a pair is an error even if another source gave
    // complete keys.
    if ((id == nullptr) != (secret == nullptr))
      throw RuntimeError(
          "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
    if (id != nullptr) {
      const char* token = std::getenv("AWS_SESSION_TOKEN");
      keys = {id, secret, token != nullptr ? token : ""};
      keySource_ = KeySource::Environment;
    }
  }
  if (keys.accessKeyId.empty() || keys.secretAccessKey.empty())
    throw RuntimeError("No aws credential configured");
  keys_ = std::make_shared<const AWSKeys>(std::move(keys));

  if (useEnv && std::getenv("AWS_DEFAULT_REGION") != nullptr) region_ = std::getenv("AWS_DEFAULT_REGION");
  if (region_.empty() && (sources & SourceMetadata) != 0) {
    std::string zone;
    if (fetchMetadata(awsMetadata(), "/latest/meta-data/placement/availability-zone", zone)) {
      // Drops the zone letter after the last digit: "us-east-1a" becomes "us-east-1".
      const size_t digit = zone.find_last_of("0123456789");
      region_ = digit == std::string::npos ? "" : zone.substr(0, digit + 1);
    }
  }
  if (region_.empty()) region_ = "us-east-1";
}

void AWSCredentials::publish(AWSKeys keys) {
  // The snapshot is built before locking, so the lock covers little more than a pointer exchange.
  auto snapshot = std::make_shared<const AWSKeys>(std::move(keys));
  std::lock_guard<std::mutex> guard(lock_);
  keys_ = std::move(snapshot);
}

std::shared_ptr<const AWSKeys> AWSCredentials::keys() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keys_;
}

bool AWSCredentials::refresh() {
  std::map<std::string, std::string> m;
  AWSKeys keys;
  if (keySource_ == KeySource::InstanceRole) {
    const int rc = fetchInstanceRoleCredentials(m, &stamp_);
    // Code 1 means not due, which counts as success; -1 reports failure and leaves the published
    // keys alone.
    if (rc != 0) return rc == 1;
    keys = {mapValue(m, "AccessKeyId"), mapValue(m, "SecretAccessKey"), mapValue(m, "Token")};
  } else if (keySource_ == KeySource::CredentialsFile) {
    const int rc = loadIniSection(credentialsPath_, profile_, m, &stamp_);
    if (rc != 0) return rc == 1;
    keys = {mapValue(m, "aws_access_key_id"), mapValue(m, "aws_secret_access_key"),
            mapValue(m, "aws_session_token")};
  } else {
    // Environment keys are never replaced; the config file is read once.
    return true;
  }
  if (keys.accessKeyId.empty() || keys.secretAccessKey.empty()) return false;
  publish(std::move(keys));
  return true;
}

AWSCredentials& defaultAWSCredentials() {
  if (AWSCredentials* shared = g_shared.load()) return *shared;
  // Built outside the lock, so two threads may both build a record at first use. The first to
  // publish wins and the other's copy is destroyed. The published one is never freed, so the
  // returned reference stays valid.
  auto made = std::make_unique<AWSCredentials>(SourceMetadata | SourceFiles | SourceEnvironment,
                                               std::nullopt);
  std::lock_guard<std::mutex> guard(g_publishLock);
  if (g_shared.load() == nullptr) g_shared.store(made.release());
  return *g_shared.load();
}
