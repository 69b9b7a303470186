#include "base/http/aws_auth.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "base/exception.h"
#include "base/http/http_request.h"
#include "base/http/loopback_server.h"
#include "test_paths.h"

namespace {

constexpr int64_t kClock = 1601633472;  // 2020-10-02T10:11:12Z
const char kKeyId[] = "AKIDEXAMPLE";
const char kSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct PinnedClock {
  explicit PinnedClock(int64_t t) { setAuthClockForTesting(t); }
  ~PinnedClock() { setAuthClockForTesting(0); }
};

// Every variable the credential sources read, cleared for one test.
struct CleanAwsEnv {
  std::vector<std::unique_ptr<ScopedEnv>> vars;
  CleanAwsEnv() {
    for (const char* name :
         {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_CONFIG_FILE",
          "AWS_SHARED_CREDENTIALS_FILE", "AWS_DEFAULT_REGION", "AWS_ENDPOINT_URL",
          "AWS_EC2_METADATA_SERVICE_ENDPOINT", "http_proxy", "HTTP_PROXY"})
      vars.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    vars.push_back(std::make_unique<ScopedEnv>("AWS_EC2_METADATA_DISABLED", "true"));
  }
};

std::map<std::string, std::string> goldenValues() {
  std::map<std::string, std::string> golden;
  std::ifstream in(QV_TEST_DATA + "/http/sigv4_golden.txt");
  for (std::string line; std::getline(in, line);)
    golden[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  return golden;
}

TEST(AwsSign, BotocoreGoldenAndPublishedExample) {
  CleanAwsEnv env;
  PinnedClock clock(kClock);
  auto golden = goldenValues();
  ASSERT_EQ(golden.size(), 4u);
  const AWSKeys keys{kKeyId, kSecret, ""};

  HTTPRequest get;
  get.setURL("s3://b/a/b.bam");
  get.headers["Range"] = "bytes=0-9";
  signAwsV4(get, "s3", "us-east-1", keys);
  EXPECT_EQ(get.headers["Authorization"], golden["get_range"]);
  EXPECT_EQ(get.host, "b.s3.us-east-1.amazonaws.com");
  EXPECT_EQ(get.headers["Host"], get.host);
  EXPECT_EQ(get.headers["X-Amz-Date"], "20201002T101112Z");
  EXPECT_EQ(get.headers["X-Amz-Content-SHA256"], kEmptyHash);
  EXPECT_EQ(get.headers.count("X-Amz-Security-Token"), 0u);

  HTTPRequest head;
  head.setURL("s3://b/" + urlEncodePath("dir/a b+c=d&e%.bam"));
  head.method = "head";
  signAwsV4(head, "s3", "eu-west-1", AWSKeys{kKeyId, kSecret, "TOKEN/EXAMPLE+1"});
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_EQ(head.headers["X-Amz-Security-Token"], "TOKEN/EXAMPLE+1");
  EXPECT_EQ(head.headers["Authorization"], golden["head_token"]);

  HTTPRequest meta;
  meta.setURL("s3://b.s3.us-east-1.amazonaws.com/k?prefix=a%2Fb&list-type=2");
  meta.headers["Content-Type"] = "text/plain";
  meta.headers["X-Amz-Meta-Note"] = "  a b  ";
  signAwsV4(meta, "s3", "us-east-1", keys);
  EXPECT_EQ(meta.host, "b.s3.us-east-1.amazonaws.com");  // in the domain: kept
  EXPECT_EQ(meta.headers["Authorization"], golden["query_meta"]);

  ScopedEnv endpoint("AWS_ENDPOINT_URL", "http://127.0.0.1:9000");
  HTTPRequest local;
  local.setURL("http://127.0.0.1:9000/bucket/" + urlEncodePath("\xC3\xBC.bam"));
  signAwsV4(local, "s3", "us-east-1", keys);
  EXPECT_EQ(local.host, "127.0.0.1");  // no completion for the endpoint
  EXPECT_EQ(local.headers["Host"], "127.0.0.1:9000");
  EXPECT_EQ(local.headers["Authorization"], golden["endpoint_port"]);

  // The GET Object example of the published signing documentation (it also
  // signs Range, which this signer never selects).
  const std::map<std::string, std::string> example = {{"host", "examplebucket.s3.amazonaws.com"},
                                                      {"range", "bytes=0-9"},
                                                      {"x-amz-content-sha256", kEmptyHash},
                                                      {"x-amz-date", "20130524T000000Z"}};
  EXPECT_EQ(awsV4Authorization("GET", "/test.txt", "", example, kEmptyHash, "20130524T000000Z", "us-east-1",
                               "s3", AWSKeys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""}),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(awsCanonicalQuery("b=2&a&c=x%2fy z"), "a=&b=2&c=x%2Fy%20z");
}

TEST(AwsRedirect, RegionEndpointAndForeignHosts) {
  CleanAwsEnv env;
  struct Case {
    const char* region;
    const char* content;
    const char* location;
    bool followed;
    const char* host;
  };
  const Case cases[] = {
      {"eu-west-1", "", nullptr, true, "b"},
      {"eu-west-1", "<Error><Endpoint>b.s3.eu-west-1.amazonaws.com</Endpoint>", nullptr, true,
       "b.s3.eu-west-1.amazonaws.com"},
      {"eu-west-1", "<Error><Endpoint>b.s3.eu-west-1.amazonaws.com", nullptr, true, "b"},
      {nullptr, "", "https://b.s3.us-west-2.amazonaws.com/k", true, "b.s3.us-west-2.amazonaws.com"},
      {nullptr, "", "https://evil.example/k", false, ""},
      {nullptr, "<Endpoint>evil.example/x</Endpoint>", nullptr, false, ""},
  };
  for (const Case& c : cases) {
    HTTPRequest r;
    r.setURL("https://b.s3.us-east-1.amazonaws.com/k");
    HTTPResponse resp;
    resp.status = 301;
    resp.content = c.content;
    if (c.region != nullptr) resp.headers["x-amz-bucket-region"] = c.region;
    if (c.location != nullptr) resp.headers["location"] = c.location;
    AWSAuth signer(nullptr, "s3");
    EXPECT_EQ(signer.redirect(r, resp), c.followed) << c.content << (c.location ? c.location : "");
    if (c.followed) {
      EXPECT_EQ(r.host, c.host);
    }
    if (c.region != nullptr) {
      EXPECT_EQ(signer.regionOverride(), c.region);
    }
  }
}

class AwsLoopback : public testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_.path() + "/root").c_str(), 0755);
    for (const char* bucket : {"bkt", "moved", "elsewhere"}) {
      const std::string b = dir_.path() + "/root/" + bucket;
      mkdir(b.c_str(), 0755);
      mkdir((b + "/a").c_str(), 0755);
      mkdir((b + "/dir").c_str(), 0755);
      for (const char* key : {"a/b.bam", "dir/a b+c=d&e%.bam", "\xC3\xBC.bam"})
        writeTextFile(b + "/" + key, std::string("content of ") + key);
    }
    writeTextFile(dir_.path() + "/keys.json", R"({"aws": {"AKIDSECOND": "second/secret"}})");
    server_ = std::make_unique<LoopbackServer>(
        dir_.path(), std::vector<std::string>{"--root", dir_.path() + "/root", "--keys", dir_.path() + "/keys.json"});
    endpoint_ = std::make_unique<ScopedEnv>("AWS_ENDPOINT_URL", server_->url().c_str());
  }

  HTTPRequest objectRequest(const std::string& bucket, const std::string& key, const char* method) {
    HTTPRequest r;
    r.setURL(server_->url() + "/" + bucket + "/" + urlEncodePath(key));
    r.method = method;
    return r;
  }

  CleanAwsEnv env_;
  TempDir dir_;
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<ScopedEnv> endpoint_;
};

TEST_F(AwsLoopback, SignedHeadAndRangesAccepted) {
  ScopedEnv id("AWS_ACCESS_KEY_ID", kKeyId);
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", kSecret);
  HTTPClient client;
  for (const char* token : {static_cast<const char*>(nullptr), "session/token+1="}) {
    ScopedEnv tok("AWS_SESSION_TOKEN", token);
    AWSCredentials creds(SourceEnvironment, std::nullopt);
    AWSAuth signer(&creds, "s3");
    for (const std::string key : {"a/b.bam", "dir/a b+c=d&e%.bam", "\xC3\xBC.bam"}) {
      const std::string content = "content of " + key;
      HTTPRequest head = objectRequest("bkt", key, "HEAD");
      HTTPResponse r;
      ASSERT_TRUE(performRequest(client, head, r, signer));
      EXPECT_EQ(r.status, 200) << key;
      EXPECT_EQ(r.headers["content-length"], std::to_string(content.size()));
      HTTPRequest get = objectRequest("bkt", key, "GET");
      get.headers["Range"] = "bytes=2-8";
      ASSERT_TRUE(performRequest(client, get, r, signer));
      EXPECT_EQ(r.status, 206) << key << "\n" << r.content;
      EXPECT_EQ(r.content, content.substr(2, 7));
    }
  }
  ScopedEnv wrong("AWS_SECRET_ACCESS_KEY", "not-the-secret");
  AWSCredentials creds(SourceEnvironment, std::nullopt);
  AWSAuth signer(&creds, "s3");
  HTTPRequest get = objectRequest("bkt", "a/b.bam", "GET");
  HTTPResponse r;
  ASSERT_TRUE(performRequest(client, get, r, signer));
  EXPECT_EQ(r.status, 403);
  EXPECT_NE(r.content.find("SignatureDoesNotMatch"), std::string::npos);
}

TEST_F(AwsLoopback, RegionRedirectMovesScopeButNotHost) {
  ScopedEnv id("AWS_ACCESS_KEY_ID", kKeyId);
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", kSecret);
  AWSCredentials creds(SourceEnvironment, std::nullopt);
  ASSERT_EQ(creds.region(), "us-east-1");
  HTTPClient client;
  AWSAuth signer(&creds, "s3");
  HTTPRequest get = objectRequest("moved", "a/b.bam", "GET");
  HTTPResponse r;
  ASSERT_TRUE(performRequest(client, get, r, signer));
  EXPECT_EQ(r.status, 200) << r.content;
  EXPECT_EQ(signer.regionOverride(), "eu-west-1");
  AWSAuth copy = signer;
  HTTPRequest again = objectRequest("moved", "a/b.bam", "GET");
  ASSERT_TRUE(performRequest(client, again, r, copy));
  EXPECT_EQ(r.status, 200);
  size_t moved = 0;
  for (const std::string& line : server_->log()) moved += line.find("/moved/") != std::string::npos;
  EXPECT_EQ(moved, 3u);  // one 301, then two accepted sends

  HTTPRequest away = objectRequest("elsewhere", "a/b.bam", "GET");
  AWSAuth fresh(&creds, "s3");
  EXPECT_FALSE(performRequest(client, away, r, fresh));
  EXPECT_EQ(r.reason, "Refused redirect");
  EXPECT_EQ(away.host, "127.0.0.1");
}

TEST_F(AwsLoopback, ThreadsSignWhileCredentialsFileChanges) {
  const std::string credsPath = dir_.path() + "/credentials";
  const auto writeCreds = [&](int generation) {
    const bool second = generation % 2 == 1;
    writeTextFile(credsPath + ".tmp", std::string("[default]\naws_access_key_id = ") +
                                          (second ? "AKIDSECOND" : kKeyId) + "\naws_secret_access_key = " +
                                          (second ? "second/secret" : kSecret) + "\n");
    const utimbuf times{1000 + generation, 1000 + generation};
    utime((credsPath + ".tmp").c_str(), &times);
    std::rename((credsPath + ".tmp").c_str(), credsPath.c_str());
  };
  writeCreds(0);
  ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", credsPath.c_str());
  ScopedEnv home("HOME", dir_.path().c_str());
  // Far past every stamp: each signing finds the file due.
  PinnedClock clock(2000000000);
  AWSCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  HTTPClient client;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int g = 1; !stop.load(); ++g) {
      writeCreds(g);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      AWSAuth signer(&creds, "s3");
      for (int i = 0; i < 15; ++i) {
        HTTPRequest get = objectRequest("bkt", "a/b.bam", "GET");
        HTTPResponse r;
        if (!performRequest(client, get, r, signer) || r.status != 200) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(failures.load(), 0);
  bool sawSecond = false;
  for (const std::string& line : server_->log()) sawSecond |= line.find("key=AKIDSECOND") != std::string::npos;
  EXPECT_TRUE(sawSecond);
}

struct CredCase {
  const char* name;
  const char* config;       // written to HOME/.aws/config when set
  const char* credentials;  // written to HOME/.aws/credentials when set
  std::vector<std::pair<const char*, const char*>> env;
  const char* error;  // expected message, or null
  const char* keyId = nullptr;
  const char* secret = nullptr;
  const char* token = nullptr;
  const char* region = nullptr;
};

TEST(AwsCredentialsSources, Table) {
  const CredCase cases[] = {
      {"nothing", nullptr, nullptr, {}, "No aws credential configured"},
      {"profile sections", "[profile dev]\naws_access_key_id = C\naws_secret_access_key = CS\nregion = eu-west-3\n"
                           "[default]\nregion = xx\n",
       "[dev]\naws_access_key_id = K\naws_secret_access_key = KS\n", {{"AWS_PROFILE", "dev"}}, nullptr, "K", "KS", "",
       "eu-west-3"},
      {"section lacking keys", "[default]\naws_access_key_id=C\naws_secret_access_key=CS\naws_session_token=CT\n",
       "[default]\naws_access_key_id = K\n", {}, "No aws credential configured"},
      {"environment wins", "[default]\naws_access_key_id=C\naws_secret_access_key=CS\n",
       "[default]\naws_access_key_id=K\naws_secret_access_key=KS\naws_session_token=KT\n",
       {{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", "ES"}}, nullptr, "E", "ES", "", "us-east-1"},
      {"comment stays", "[default]\nregion = eu-central-1 # note\naws_access_key_id: C\naws_secret_access_key: CS\n",
       nullptr, {}, nullptr, "C", "CS", "", "eu-central-1 # note"},
      {"continuation", "[default]\naws_access_key_id = C\naws_secret_access_key = first\n   second\n", nullptr, {},
       nullptr, "C", "first\nsecond", "", "us-east-1"},
      {"bad default line", "[default]\naws_access_key_id = C\naws_secret_access_key = CS\nno separator\n", nullptr,
       {}, nullptr, "C", "CS", "", "us-east-1"},
      {"region from environment", "[default]\naws_access_key_id=C\naws_secret_access_key=CS\nregion=r1\n", nullptr,
       {{"AWS_DEFAULT_REGION", "ap-south-1"}}, nullptr, "C", "CS", "", "ap-south-1"},
      {"one env key", nullptr, nullptr, {{"AWS_ACCESS_KEY_ID", "E"}},
       "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"},
      {"empty env secret", nullptr, nullptr, {{"AWS_ACCESS_KEY_ID", "E"}, {"AWS_SECRET_ACCESS_KEY", ""}},
       "No aws credential configured"},
  };
  for (const CredCase& c : cases) {
    CleanAwsEnv env;
    TempDir home;
    mkdir((home.path() + "/.aws").c_str(), 0755);
    if (c.config) writeTextFile(home.path() + "/.aws/config", c.config);
    if (c.credentials) writeTextFile(home.path() + "/.aws/credentials", c.credentials);
    ScopedEnv homeVar("HOME", home.path().c_str());
    std::vector<std::unique_ptr<ScopedEnv>> vars;
    for (const auto& [name, value] : c.env) vars.push_back(std::make_unique<ScopedEnv>(name, value));
    testing::internal::CaptureStderr();
    try {
      AWSCredentials creds(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt);
      EXPECT_EQ(c.error, nullptr) << c.name;
      if (c.error == nullptr) {
        EXPECT_EQ(creds.keys()->accessKeyId, c.keyId) << c.name;
        EXPECT_EQ(creds.keys()->secretAccessKey, c.secret) << c.name;
        EXPECT_EQ(creds.keys()->sessionToken, c.token) << c.name;
        EXPECT_EQ(creds.region(), c.region) << c.name;
      }
    } catch (const RuntimeError& e) {
      EXPECT_NE(c.error, nullptr) << c.name << ": " << e.what();
      if (c.error) {
        EXPECT_STREQ(e.what(), c.error) << c.name;
      }
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
  // Named files that cannot be read, or hold a bad line, are errors.
  CleanAwsEnv env;
  TempDir home;
  writeTextFile(home.path() + "/bad", "[default]\naws_access_key_id = C\nno separator\n");
  const std::pair<const char*, std::string> named[] = {
      {"AWS_CONFIG_FILE", home.path() + "/bad"},
      {"AWS_CONFIG_FILE", home.path() + "/missing"},
      {"AWS_SHARED_CREDENTIALS_FILE", home.path() + "/missing"}};
  for (const auto& [var, path] : named) {
    ScopedEnv set(var, path.c_str());
    try {
      AWSCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
      ADD_FAILURE() << var;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Failed to load from ") + var + " " + path);
    }
  }
}

// Session tokens run to well over a thousand characters on one line.
TEST(AwsCredentialsSources, LongSessionTokenReadWhole) {
  CleanAwsEnv env;
  TempDir home;
  const std::string token = std::string(3000, 'T') + "+/x==";
  writeTextFile(home.path() + "/creds",
                "[default]\naws_access_key_id = K\naws_secret_access_key = KS\naws_session_token = " + token + "\r\n");
  const std::string path = home.path() + "/creds";
  ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", path.c_str());
  AWSCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  EXPECT_EQ(creds.keys()->sessionToken, token);
}

TEST(AwsCredentialsSources, FileDueRule) {
  CleanAwsEnv env;
  TempDir dir;
  const std::string path = dir.path() + "/credentials";
  const auto write = [&](const char* id, time_t mtime) {
    writeTextFile(path, std::string("[default]\naws_access_key_id=") + id + "\naws_secret_access_key=S\n");
    const utimbuf times{mtime, mtime};
    utime(path.c_str(), &times);
  };
  write("FIRST", 1000000);
  ScopedEnv file("AWS_SHARED_CREDENTIALS_FILE", path.c_str());
  PinnedClock start(1000100);
  AWSCredentials creds(SourceFiles | SourceEnvironment, std::nullopt);
  EXPECT_EQ(creds.stamp(), 1000000);
  write("SECOND", 1000200);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "FIRST");  // within 300 s of the read copy
  setAuthClockForTesting(1000301);
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "SECOND");
  write("", 1000400);  // a copy without keys keeps the working ones
  setAuthClockForTesting(1000800);
  EXPECT_FALSE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "SECOND");
}

TEST(AwsCredentialsSources, InstanceRoleFromMetadataFake) {
  CleanAwsEnv env;
  TempDir dir;
  const std::string meta = dir.path() + "/meta.json";
  const auto answers = [&](const std::string& roleAnswer, const std::string& doc) {
    writeTextFile(meta, R"({"/latest/meta-data/iam/security-credentials/": )" + roleAnswer +
                            R"(, "/latest/meta-data/iam/security-credentials/role1": )" + doc +
                            R"(, "/latest/meta-data/placement/availability-zone": "us-west-2c"})");
  };
  const std::string good =
      R"({"Code": "Success", "AccessKeyId": "RK1", "SecretAccessKey": "RS1", "Token": "RT1", "Expiration": "2020-10-02T12:00:00Z"})";
  answers(R"("role1\n")", good);
  LoopbackServer server(dir.path(), {"--meta", meta});
  ScopedEnv on("AWS_EC2_METADATA_DISABLED", nullptr);
  ScopedEnv endpoint("AWS_EC2_METADATA_SERVICE_ENDPOINT", server.url().c_str());
  ScopedEnv home("HOME", dir.path().c_str());
  PinnedClock clock(kClock);
  AWSCredentials creds(SourceMetadata | SourceFiles | SourceEnvironment, std::nullopt);
  EXPECT_EQ(creds.credentialsPath(), ".");
  EXPECT_EQ(creds.keys()->accessKeyId, "RK1");
  EXPECT_EQ(creds.keys()->sessionToken, "RT1");
  EXPECT_EQ(creds.region(), "us-west-2");
  const size_t requests = server.log().size();
  answers(R"("role1")", R"({"Code": "Success", "AccessKeyId": "RK2", "SecretAccessKey": "RS2", "Token": "RT2"})");
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(server.log().size(), requests);  // expiry 12:00 is far off
  setAuthClockForTesting(kClock + 6300);     // 11:56: within 300 s of expiry
  EXPECT_TRUE(creds.refresh());
  EXPECT_EQ(creds.keys()->accessKeyId, "RK2");

  // Broken answers give no keys and print nothing.
  const std::pair<std::string, std::string> broken[] = {
      {R"("role1")", R"("not an object")"},
      {R"("role1")", R"({"Code": "Failure", "AccessKeyId": "X", "SecretAccessKey": "Y"})"},
      {R"("role/../x")", good},
      {R"("role 1")", good},
      {R"("role1")", R"("{not json")"},
      {R"("role1")", R"({"stall": 30})"},
  };
  for (const auto& [role, doc] : broken) {
    answers(role, doc);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AWSCredentials(SourceMetadata | SourceFiles, std::nullopt), RuntimeError) << role << doc;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
