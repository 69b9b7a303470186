#include "base/http/aliyun_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "base/exception.h"
#include "base/http/http_request.h"
#include "base/http/loopback_server.h"

namespace {

constexpr int64_t kClock = 1601633472;  // Fri, 02 Oct 2020 10:11:12 GMT
const char kDate[] = "Fri, 02 Oct 2020 10:11:12 GMT";

struct PinnedClock {
  explicit PinnedClock(int64_t t) { setAuthClockForTesting(t); }
  ~PinnedClock() { setAuthClockForTesting(0); }
};

struct CleanOssEnv {
  std::vector<std::unique_ptr<ScopedEnv>> vars;
  CleanOssEnv() {
    for (const char* name : {"ALI_PROFILE", "QUORVALE_OSS_ENDPOINT", "QUORVALE_ECS_METADATA_ENDPOINT", "http_proxy",
                             "HTTP_PROXY"})
      vars.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    vars.push_back(std::make_unique<ScopedEnv>("QUORVALE_ECS_METADATA_DISABLED", "true"));
  }
};

TEST(OssSign, StringToSignTable) {
  CleanOssEnv env;
  PinnedClock clock(kClock);
  EXPECT_EQ(httpDate(kClock), kDate);
  struct Case {
    const char* url;
    const char* method;
    const char* token;
    const char* body;
    const char* host;
    const char* path;
    std::string toSign;
  };
  const std::string d = std::string(kDate) + "\n";
  const Case cases[] = {
      {"oss://b/k", "GET", "", "", "b.oss-cn-hangzhou.aliyuncs.com", "/k", "GET\n\n\n" + d + "/b/k"},
      {"oss://b", "head", "T1", "", "b.oss-cn-hangzhou.aliyuncs.com", "/",
       "HEAD\n\n\n" + d + "x-oss-security-token:T1\n/b/?a=&b=2"},
      {"oss://b.oss-eu-central-1.aliyuncs.com/d/k.bam", "GET", "", "", "b.oss-eu-central-1.aliyuncs.com",
       "/d/k.bam", "GET\n\n\n" + d + "/b/d/k.bam"},
      {"oss://b/dir/a%20b%2Bc.bam", "GET", "", "", "b.oss-cn-hangzhou.aliyuncs.com", "/dir/a%20b%2Bc.bam",
       "GET\n\n\n" + d + "/b/dir/a b+c.bam"},
      {"oss://b/k", "PUT", "", "hello", "b.oss-cn-hangzhou.aliyuncs.com", "/k",
       "PUT\nXUFAKrxLKna5cZ2REBfFkg==\nstale\n" + d + "/b/k"},
  };
  for (const Case& c : cases) {
    HTTPRequest r;
    r.setURL(c.url);
    if (r.path.empty()) r.query = "b=2&a";  // a query item without "="
    r.method = c.method;
    r.body = c.body;
    r.headers["Content-Type"] = "stale";
    r.headers["X-OSS-Security-Token"] = "stale";
    const AliyunKeys keys{"ossid", "osssecret", c.token};
    EXPECT_EQ(signOss(r, "oss", "cn-hangzhou", keys), c.toSign) << c.url;
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.headers["Host"], c.host);
    EXPECT_EQ(r.headers["Date"], kDate);
    EXPECT_EQ(r.headers["Authorization"], "OSS ossid:" + hmacSha1Base64("osssecret", c.toSign));
    EXPECT_EQ(r.headers.count("X-OSS-Security-Token"), *c.token ? 1u : 0u);
    EXPECT_EQ(r.headers.count("Content-Type"), *c.body ? 1u : 0u);
  }
  // Two signatures computed outside (python hmac + base64).
  HTTPRequest plain;
  plain.setURL("oss://b/k");
  signOss(plain, "oss", "cn-hangzhou", AliyunKeys{"ossid", "osssecret", ""});
  EXPECT_EQ(plain.headers["Authorization"], "OSS ossid:/HnjMV7MDJ/RvKEXHJXFUEV4A9w=");
  HTTPRequest token;
  token.setURL("oss://b");
  token.query = "b=2&a";
  token.method = "head";
  signOss(token, "oss", "cn-hangzhou", AliyunKeys{"ossid", "osssecret", "T1"});
  EXPECT_EQ(token.headers["Authorization"], "OSS ossid:9SUH9wZOpEjwiE6Y1ot34TogLqY=");
  // Redirects stay inside the service domain.
  AliyunAuth signer(nullptr, "oss");
  HTTPResponse moved;
  moved.headers["location"] = "https://evil.example/k";
  EXPECT_FALSE(signer.redirect(plain, moved));
  moved.headers["location"] = "https://b.oss-cn-beijing.aliyuncs.com/k";
  EXPECT_TRUE(signer.redirect(plain, moved));
  EXPECT_EQ(plain.host, "b.oss-cn-beijing.aliyuncs.com");
}

void writeProfiles(const std::string& home, const std::string& json) {
  mkdir((home + "/.aliyun").c_str(), 0755);
  writeTextFile(home + "/.aliyun/config.json", json);
}

struct CredCase {
  const char* name;
  const char* config;  // null: no file
  const char* aliProfile;
  const char* error;
  const char* keyId = nullptr;
  const char* token = nullptr;
  const char* region = nullptr;
};

TEST(OssCredentialsSources, Table) {
  const CredCase cases[] = {
      {"nothing", nullptr, nullptr, "No aliyun credential configured"},
      {"AK", R"({"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "I",
         "access_key_secret": "S", "region_id": "cn-beijing"}]})", nullptr, nullptr, "I", "", "cn-beijing"},
      {"StsToken via ALI_PROFILE", R"({"current": "p", "profiles": [null, {"name": "q", "mode": "StsToken",
         "access_key_id": "I2", "access_key_secret": "S2", "sts_token": "T2"}]})", "q", nullptr, "I2", "T2",
       "cn-hangzhou"},
      {"profiles object", R"({"current": "p", "profiles": {"x": {"name": "p", "mode": "AK",
         "access_key_id": "I3", "access_key_secret": "S3"}}})", nullptr, nullptr, "I3", "", "cn-hangzhou"},
      {"missing profile", R"({"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "I",
         "access_key_secret": "S"}]})", "nosuch", "No aliyun credential configured"},
      {"AK without secret", R"({"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "I"}]})",
       nullptr, "No aliyun credential configured"},
      {"no mode", R"({"current": "p", "profiles": [{"name": "p", "access_key_id": "I"}]})", nullptr,
       "Unsupported auth mode "},
      {"other mode", R"({"current": "p", "profiles": [{"name": "p", "mode": "RsaKeyPair"}]})", nullptr,
       "Unsupported auth mode RsaKeyPair"},
      {"not JSON", "{profiles:", nullptr, "No aliyun credential configured"},
      {"current not text", R"({"current": 3, "profiles": [{"name": "p", "mode": "AK", "access_key_id": "I",
         "access_key_secret": "S"}]})", nullptr, "No aliyun credential configured"},
      {"bad element", R"({"current": "p", "profiles": [3, {"name": "p", "mode": "AK", "access_key_id": "I",
         "access_key_secret": "S"}]})", nullptr, "No aliyun credential configured"},
  };
  for (const CredCase& c : cases) {
    CleanOssEnv env;
    TempDir home;
    if (c.config) writeProfiles(home.path(), c.config);
    ScopedEnv homeVar("HOME", home.path().c_str());
    ScopedEnv profile("ALI_PROFILE", c.aliProfile);
    testing::internal::CaptureStderr();
    try {
      AliyunCredentials creds(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt);
      EXPECT_EQ(c.error, nullptr) << c.name;
      if (c.error == nullptr) {
        EXPECT_EQ(creds.keys()->accessKeyId, c.keyId) << c.name;
        EXPECT_EQ(creds.keys()->securityToken, c.token) << c.name;
        EXPECT_EQ(creds.region(), c.region) << c.name;
      }
    } catch (const RuntimeError& e) {
      ASSERT_NE(c.error, nullptr) << c.name << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

TEST(OssCredentialsSources, NewKeysOnceTheFileIsDue) {
  CleanOssEnv env;
  TempDir home;
  const auto write = [&](const char* id, time_t mtime) {
    writeProfiles(home.path(), std::string(R"({"current": "p", "profiles": [{"name": "p", "mode": "AK",
        "access_key_id": ")") + id + R"(", "access_key_secret": "S"}]})");
    const utimbuf times{mtime, mtime};
    utime((home.path() + "/.aliyun/config.json").c_str(), &times);
  };
  write("FIRST", 1000000);
  ScopedEnv homeVar("HOME", home.path().c_str());
  PinnedClock clock(1000100);
  AliyunCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  EXPECT_TRUE(creds.refresh());  // first refresh reads the file again and stamps it
  EXPECT_EQ(creds.stamp(), 1000000);
  write("SECOND", 1000200);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "FIRST");
  setAuthClockForTesting(1000301);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "SECOND");
}

TEST(OssCredentialsSources, RamRoleFromMetadataFake) {
  CleanOssEnv env;
  TempDir dir;
  const std::string meta = dir.path() + "/meta.json";
  const auto answers = [&](const std::string& role, const std::string& doc, const std::string& region) {
    writeTextFile(meta, R"({"/latest/meta-data/ram/security-credentials/": )" + role +
                            R"(, "/latest/meta-data/ram/security-credentials/r1": )" + doc +
                            R"(, "/latest/meta-data/region-id": )" + region + "}");
  };
  const std::string good = R"({"Code": "Success", "AccessKeyId": "RK", "AccessKeySecret": "RS",
      "SecurityToken": "RT", "Expiration": "2020-10-02T12:00:00Z"})";
  answers(R"("r1")", good, R"("cn-beijing ")");
  LoopbackServer server(dir.path(), {"--meta", meta});
  ScopedEnv on("QUORVALE_ECS_METADATA_DISABLED", nullptr);
  ScopedEnv endpoint("QUORVALE_ECS_METADATA_ENDPOINT", server.url().c_str());
  ScopedEnv home("HOME", dir.path().c_str());
  PinnedClock clock(kClock);
  {
    AliyunCredentials creds(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt);
    EXPECT_EQ(creds.configPath(), ".");
    EXPECT_EQ(creds.keys()->securityToken, "RT");
    EXPECT_EQ(creds.region(), "cn-beijing -internal");  // the answer untrimmed
    EXPECT_EQ(creds.stamp(), kClock + 6528);
  }
  writeProfiles(dir.path(), R"({"current": "p", "profiles": [{"name": "p", "mode": "EcsRamRole",
      "ram_role_name": "r1", "region_id": "cn-shanghai"}]})");
  AliyunCredentials creds(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt);
  EXPECT_EQ(creds.ramRoleName(), "r1");
  EXPECT_EQ(creds.region(), "cn-shanghai-internal");

  // A broken answer never half-replaces the keys and prints nothing.
  answers(R"("r1")", R"({"Code": "Success", "AccessKeyId": "NEW", "AccessKeySecret": "NS"})", R"("x")");
  setAuthClockForTesting(kClock + 6300);
  EXPECT_FALSE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "RK");
  EXPECT_EQ(creds.keys()->securityToken, "RT");
  writeProfiles(dir.path(), "{}");
  const std::pair<std::string, std::string> broken[] = {
      {R"("r1")", R"("text")"},
      {R"("r1")", R"({"Code": "Failed", "AccessKeyId": "a", "AccessKeySecret": "b", "SecurityToken": "c"})"},
      {R"("r1")", R"({"Code": "Success", "Expiration": 5, "AccessKeyId": "a", "AccessKeySecret": "b",
         "SecurityToken": "c"})"},
      {R"("r1/../x")", good},
      {R"("r 1")", good},
      {R"("r1")", R"("{not json")"},
      {R"("r1")", R"({"stall": 30})"},
  };
  for (const auto& [role, doc] : broken) {
    answers(role, doc, R"("x")");
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AliyunCredentials(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt), RuntimeError)
        << role << doc;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

class OssLoopback : public testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_.path() + "/root").c_str(), 0755);
    const std::string b = dir_.path() + "/root/bkt";
    mkdir(b.c_str(), 0755);
    mkdir((b + "/a").c_str(), 0755);
    mkdir((b + "/dir").c_str(), 0755);
    for (const char* key : {"a/b.bam", "dir/a b+c.bam", "\xC3\xBC.bam"})
      writeTextFile(b + "/" + key, std::string("content of ") + key);
    writeTextFile(dir_.path() + "/keys.json", R"({"oss": {"ossid2": "secret2"}})");
    server_ = std::make_unique<LoopbackServer>(
        dir_.path(), std::vector<std::string>{"--root", dir_.path() + "/root", "--keys", dir_.path() + "/keys.json"});
    endpoint_ = std::make_unique<ScopedEnv>("QUORVALE_OSS_ENDPOINT", server_->url().c_str());
    home_ = std::make_unique<ScopedEnv>("HOME", dir_.path().c_str());
  }
  void writeProfile(const char* id, const char* secret, const char* token, time_t mtime = 0) {
    const std::string path = dir_.path() + "/.aliyun/config.json";
    mkdir((dir_.path() + "/.aliyun").c_str(), 0755);
    writeTextFile(path + ".tmp", std::string(R"({"current": "p", "profiles": [{"name": "p", "mode": ")") +
                                     (*token ? "StsToken" : "AK") + R"(", "access_key_id": ")" + id +
                                     R"(", "access_key_secret": ")" + secret + R"(", "sts_token": ")" + token +
                                     R"("}]})");
    if (mtime != 0) {
      const utimbuf times{mtime, mtime};
      utime((path + ".tmp").c_str(), &times);
    }
    std::rename((path + ".tmp").c_str(), path.c_str());
  }
  HTTPRequest objectRequest(const std::string& key, const char* method) {
    HTTPRequest r;
    r.setURL(server_->url() + "/bkt/" + urlEncodePath(key));
    r.method = method;
    return r;
  }

  CleanOssEnv env_;
  TempDir dir_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ScopedEnv> endpoint_, home_;
};

TEST_F(OssLoopback, SignedHeadAndRangesAccepted) {
  HTTPClient client;
  for (const char* token : {"", "sts/token+1="}) {
    writeProfile("ossid", "osssecret", token);
    AliyunCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
    AliyunAuth signer(&creds, "oss");
    for (const std::string key : {"a/b.bam", "dir/a b+c.bam", "\xC3\xBC.bam"}) {
      const std::string content = "content of " + key;
      HTTPRequest head = objectRequest(key, "head");
      HTTPResponse r;
      ASSERT_TRUE(performRequest(client, head, r, signer));
      EXPECT_EQ(r.status, 200) << key << " " << token;
      HTTPRequest get = objectRequest(key, "GET");
      get.headers["Range"] = "bytes=3-9";
      ASSERT_TRUE(performRequest(client, get, r, signer));
      EXPECT_EQ(r.status, 206) << key << r.content;
      EXPECT_EQ(r.content, content.substr(3, 7));
    }
  }
  writeProfile("ossid", "wrong", "");
  AliyunCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  AliyunAuth signer(&creds, "oss");
  HTTPRequest get = objectRequest("a/b.bam", "GET");
  HTTPResponse r;
  ASSERT_TRUE(performRequest(client, get, r, signer));
  EXPECT_EQ(r.status, 403);
}

TEST_F(OssLoopback, ThreadsSignWhileProfileChanges) {
  writeProfile("ossid", "osssecret", "", 1000);
  PinnedClock clock(2000000000);  // every refresh finds the file due
  AliyunCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  HTTPClient client;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int g = 1; !stop.load(); ++g) {
      if (g % 2 == 1)
        writeProfile("ossid2", "secret2", "", 1000 + g);
      else
        writeProfile("ossid", "osssecret", "", 1000 + g);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      AliyunAuth signer(&creds, "oss");
      for (int i = 0; i < 15; ++i) {
        HTTPRequest get = objectRequest("a/b.bam", "GET");
        HTTPResponse r;
        if (!performRequest(client, get, r, signer) || r.status != 200) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
