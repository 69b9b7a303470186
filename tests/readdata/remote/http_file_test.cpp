#include "readdata/remote/http_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/http/loopback_server.h"
#include "readdata/vcf_cache.h"
#include "test_paths.h"

namespace {

constexpr int64_t kSize = 2500000;

std::string pattern(int64_t n) {
  std::string s(n, '\0');
  for (int64_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 3);
  return s;
}

class HTTPFileTest : public testing::Test {
 protected:
  void SetUp() override {
    data_ = pattern(kSize);
    writeTextFile(dir_.path() + "/big.bin", data_);
    writeTextFile(dir_.path() + "/small.bin", data_.substr(0, 1000));
    server_ = std::make_unique<LoopbackServer>(dir_.path(), std::vector<std::string>{"--root", dir_.path()});
  }
  std::string url(const std::string& path) const { return server_->url() + path; }
  // Log lines of requests (not TLS notes) from index `from` on.
  std::vector<std::string> requests(size_t from = 0) const {
    std::vector<std::string> out;
    for (const std::string& line : server_->log())
      if (line.rfind("conn=", 0) == 0) out.push_back(line);
    return std::vector<std::string>(out.begin() + std::min(from, out.size()), out.end());
  }
  static std::string readAll(IOHandle& h) {
    std::string out;
    char chunk[70000];
    int64_t n;
    while ((n = h.read(chunk, sizeof chunk)) > 0) out.append(chunk, n);
    EXPECT_EQ(n, 0);
    return out;
  }

  TempDir dir_;
  std::string data_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(HTTPFileTest, OneHeadThenMegabyteRangesOverOneConnection) {
  std::unique_ptr<IOHandle> h(openIOHandle(url("/files/big.bin").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size(), kSize);
  EXPECT_EQ(readAll(*h), data_);
  char byte;
  EXPECT_EQ(h->read(&byte, 1), 0);
  const std::vector<std::string> log = requests();
  ASSERT_EQ(log.size(), 4u);
  const std::string conn = log[0].substr(0, log[0].find(' '));
  EXPECT_EQ(log[0], conn + " HEAD /files/big.bin");
  EXPECT_EQ(log[1], conn + " GET /files/big.bin range=bytes=0-1048575");
  EXPECT_EQ(log[2], conn + " GET /files/big.bin range=bytes=1048576-2097151");
  EXPECT_EQ(log[3], conn + " GET /files/big.bin range=bytes=2097152-2499999");
  EXPECT_EQ(h->close(), 0);
}

TEST_F(HTTPFileTest, SeeksInsideTheBufferAndDupMakeNoRequest) {
  std::unique_ptr<IOHandle> h(openIOHandle(url("/files/big.bin").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  char buf[16];
  ASSERT_EQ(h->seek(1500000, 0), 1500000);
  ASSERT_EQ(h->read(buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), data_.substr(1500000, 16));
  const size_t before = requests().size();
  EXPECT_EQ(h->seek(-16, 1), 1500000);
  EXPECT_EQ(h->seek(0, 1), 1500000);
  ASSERT_EQ(h->seek(2000000, 0), 2000000);
  ASSERT_EQ(h->read(buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), data_.substr(2000000, 16));
  std::unique_ptr<IOHandle> copy(h->dup());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->size(), kSize);
  EXPECT_EQ(requests().size(), before);
  ASSERT_EQ(copy->read(buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), data_.substr(0, 16));

  // The end is a valid position; one past it is not.
  EXPECT_EQ(h->seek(0, 2), kSize);
  EXPECT_EQ(h->read(buf, 16), 0);
  EXPECT_EQ(h->seek(kSize + 1, 0), -1);
  EXPECT_EQ(h->error(), EINVAL);
}

TEST_F(HTTPFileTest, BufferSizeNeverBelowOneMebibyte) {
  struct Case {
    int64_t size;
    const char* firstRange;
  } cases[] = {{65536, "range=bytes=0-1048575"}, {4194304, "range=bytes=0-2499999"}};
  for (const Case& c : cases) {
    std::unique_ptr<IOHandle> h(openIOHandle(url("/files/big.bin").c_str(), "r"));
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->setBufferSize(c.size), 0);
    const size_t before = requests().size();
    EXPECT_EQ(readAll(*h), data_);
    const std::vector<std::string> log = requests(before);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find(c.firstRange), std::string::npos) << c.size << ": " << log[0];
  }
}

TEST_F(HTTPFileTest, LastModifiedForms) {
  struct stat st;
  ASSERT_EQ(stat((dir_.path() + "/small.bin").c_str(), &st), 0);
  struct Case {
    const char* path;
    bool known;
  } cases[] = {{"/files/small.bin", true},
               {"/quirk/asctime/small.bin", true},
               {"/quirk/rfc850/small.bin", true},
               {"/quirk/badtime/small.bin", false}};
  for (const Case& c : cases) {
    std::unique_ptr<IOHandle> h(openIOHandle(url(c.path).c_str(), "r"));
    ASSERT_NE(h, nullptr) << c.path;
    EXPECT_EQ(h->mtime(), c.known ? static_cast<int64_t>(st.st_mtime) : -1) << c.path;
  }
}

TEST_F(HTTPFileTest, OpenFailuresGiveErrnoCodes) {
  struct Case {
    std::string url;
    const char* mode;
    int code;
  } cases[] = {
      {url("/files/missing.bam"), "r", ENOENT},
      {url("/status/403"), "r", EACCES},
      {url("/status/500"), "r", EIO},
      {"http://127.0.0.1:1/x.bam", "r", EIO},
      {url("/files/big.bin"), "w", EROFS},
      {"http:///x.bam", "r", ENOENT},
      {"http://127.0.0.1/a b.bam", "r", ENOENT},
      {"http://127.0.0.1/a\tb.bam", "r", ENOENT},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    errno = 0;
    IOHandle* h = openIOHandle(c.url.c_str(), c.mode);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h, nullptr) << c.url;
    EXPECT_EQ(errno, c.code) << c.url;
    delete h;
  }
  size_t fiveHundreds = 0;
  for (const std::string& line : requests()) fiveHundreds += line.find("/status/500") != std::string::npos;
  EXPECT_EQ(fiveHundreds, 3u);
}

TEST_F(HTTPFileTest, BadFillsFailWithEIOAndLeaveTheHandleUsable) {
  // A 416 or 500 three times, an empty 2xx, and a server ignoring Range
  // whose body cannot land at the offset asked for; what the server said is
  // the error's text, and of a binary body only its size reaches stderr.
  struct Case {
    const char* quirk;
    const char* text;
  } cases[] = {
      {"fail500", "the server answered 500 Internal Server Error"},
      {"fail416", "the server answered 416 Requested Range Not Satisfiable"},
      {"emptyok", "the server answered 206 Partial Content without the bytes asked for"},
      {"norange", "the server answered 200 OK without the bytes asked for"},
      {"binary500", "the server answered 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<IOHandle> h(openIOHandle(url(std::string("/quirk/") + c.quirk + "/big.bin").c_str(), "r"));
    ASSERT_NE(h, nullptr) << c.quirk;
    char buf[16];
    testing::internal::CaptureStderr();
    EXPECT_EQ(h->read(buf, 16), -1) << c.quirk;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(h->error(), EIO) << c.quirk;
    EXPECT_STREQ(h->errorString(), c.text);
    EXPECT_TRUE(std::all_of(err.begin(), err.end(), [](char b) { return b == '\n' || (b >= 0x20 && b < 0x7f); }))
        << c.quirk;
    // The dump names the exchange; no header of either side.
    for (const char* header : {"Range:", "Content-Length:", "Last-Modified:"})
      EXPECT_EQ(err.find(header), std::string::npos) << c.quirk << ": " << err;
    if (std::string(c.quirk) == "binary500") {
      EXPECT_NE(err.find("\n[body of 2048 bytes not shown]\n"), std::string::npos) << err;
    }
    EXPECT_EQ(h->seek(100, 0), 100) << c.quirk;
    EXPECT_EQ(h->close(), -1);
  }
  // Ignoring Range is harmless when the whole object fits at offset 0.
  std::unique_ptr<IOHandle> small(openIOHandle(url("/quirk/norange/small.bin").c_str(), "r"));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(readAll(*small), data_.substr(0, 1000));
}

TEST_F(HTTPFileTest, SizeWithoutContentLengthComesFromARangeProbe) {
  std::unique_ptr<IOHandle> h(openIOHandle(url("/quirk/nolength/big.bin").c_str(), "r"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->size(), kSize);
  EXPECT_EQ(readAll(*h), data_);
}

TEST_F(HTTPFileTest, NoSecretInTheDumpedExchange) {
  const std::string masked = server_->url().insert(7, "u:hunter2@") + "/status/403?X-Amz-Signature=abcdef";
  testing::internal::CaptureStderr();
  EXPECT_EQ(openIOHandle(masked.c_str(), "r"), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errno, EACCES);
  EXPECT_NE(err.find("403"), std::string::npos) << err;
  EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
  EXPECT_EQ(err.find("abcdef"), std::string::npos) << err;
}

// Object stores, path-style on the loopback endpoint, signatures checked by
// the server. The credentials are process-wide, so one test sets them all.
TEST_F(HTTPFileTest, S3AndOSSObjectsReadLikeHttp) {
  const char* const kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const char* const kToken = "session-token-value";
  ASSERT_EQ(mkdir((dir_.path() + "/bucket").c_str(), 0700), 0);
  writeTextFile(dir_.path() + "/bucket/50%.bin", data_);
  ASSERT_EQ(mkdir((dir_.path() + "/.aliyun").c_str(), 0700), 0);
  writeTextFile(dir_.path() + "/.aliyun/config.json",
                R"({"current": "p", "profiles": [{"name": "p", "mode": "AK", "access_key_id": "ossid",
                    "access_key_secret": "osssecret", "region_id": "cn-test"}]})");
  ScopedEnv home("HOME", dir_.path().c_str());
  ScopedEnv noAwsMeta("AWS_EC2_METADATA_DISABLED", "true");
  ScopedEnv noOssMeta("QUORVALE_ECS_METADATA_DISABLED", "true");
  ScopedEnv config("AWS_CONFIG_FILE", nullptr);
  ScopedEnv credentials("AWS_SHARED_CREDENTIALS_FILE", nullptr);
  ScopedEnv profile("AWS_PROFILE", nullptr);
  ScopedEnv region("AWS_REGION", "us-east-1");
  ScopedEnv id("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE");
  ScopedEnv secret("AWS_SECRET_ACCESS_KEY", kSecret);
  ScopedEnv token("AWS_SESSION_TOKEN", kToken);
  ScopedEnv s3("AWS_ENDPOINT_URL", server_->url().c_str());
  ScopedEnv oss("QUORVALE_OSS_ENDPOINT", server_->url().c_str());
  for (const char* name : {"s3://bucket/50%.bin", "oss://bucket/50%.bin"}) {
    std::unique_ptr<IOHandle> h(openIOHandle(name, "r"));
    ASSERT_NE(h, nullptr) << name;
    std::unique_ptr<IOHandle> copy(h->dup());
    EXPECT_EQ(readAll(*h), data_) << name;
    ASSERT_EQ(copy->seek(kSize - 10, 0), kSize - 10);
    EXPECT_EQ(readAll(*copy), data_.substr(kSize - 10)) << name;
  }
  for (const char* refused : {"s3://bucket/missing.bin", "oss://bucket/missing.bin"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(openIOHandle(refused, "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* hidden : {kSecret, kToken, "osssecret"})
      EXPECT_EQ(err.find(hidden), std::string::npos) << refused << ": " << err;
  }
  errno = 0;
  EXPECT_EQ(openIOHandle("s3://bucket/50%.bin", "w"), nullptr);
  EXPECT_EQ(errno, EROFS);
  for (const std::string& line : server_->log()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

// The .tbi beside a remote .vcf.gz is found and used as for a local file.
TEST_F(HTTPFileTest, RemoteVcfWithItsTabixIndexReadsLikeTheLocalFile) {
  const std::string name = "4featuresHG38Header.vcf.gz";
  for (const char* ext : {"", ".tbi"})
    std::filesystem::copy_file(std::string(QV_TEST_DATA) + "/" + name + ext, dir_.path() + "/" + name + ext);
  auto lines = [](const std::string& path) {
    VCFCache cache(path, GenomeIndex::Param());
    cache.setContig("chr6");
    cache.load(0, 300000000);
    std::vector<VCFCache::Event*> out;
    cache.query(0, 300000000, out);
    std::string s;
    for (auto* e : out) {
      std::string l(e->line, e->columnOffset[VCFCacheEvent::kLineEnd]);
      std::replace(l.begin(), l.end(), '\0', '\t');
      s += l + "\n";
    }
    return s;
  };
  testing::internal::CaptureStderr();
  const std::string remote = lines(url("/files/" + name));
  testing::internal::GetCapturedStderr();
  const std::string local = lines(dir_.path() + "/" + name);
  EXPECT_EQ(std::count(local.begin(), local.end(), '\n'), 4);
  EXPECT_EQ(remote, local);
  bool tbiFetched = false;
  for (const std::string& line : requests()) tbiFetched |= line.find("GET /files/" + name + ".tbi") != std::string::npos;
  EXPECT_TRUE(tbiFetched);
}

TEST(ObjectRequestTest, AcceptedAndRefusedNames) {
  ScopedEnv endpoint("AWS_ENDPOINT_URL", nullptr);
  struct Case {
    const char* url;
    int code;
    const char* path;
  } cases[] = {
      {"s3://bucket", ENOENT, nullptr},       {"s3://bucket/", 0, "/"},
      {"s3://user@bucket/key", ENOENT, nullptr}, {"s3://bucket:9000/key", ENOENT, nullptr},
      {"s3://bucket/key?x=1", ENOENT, nullptr},  {"s3://bucket/dir/50%.bam", 0, "/dir/50%25.bam"},
      {"oss://bucket/key", ENOENT, nullptr},
  };
  for (const Case& c : cases) {
    HTTPRequest request;
    EXPECT_EQ(objectRequest(c.url, "s3", "AWS_ENDPOINT_URL", request), c.code) << c.url;
    if (c.code == 0) {
      EXPECT_EQ(request.path, c.path) << c.url;
      EXPECT_EQ(request.host, "bucket");
      EXPECT_EQ(request.scheme, "https");
    }
  }
  ScopedEnv local("AWS_ENDPOINT_URL", "http://127.0.0.1:9000");
  HTTPRequest request;
  ASSERT_EQ(objectRequest("s3://b/d/x.bam", "s3", "AWS_ENDPOINT_URL", request), 0);
  EXPECT_EQ(formatURL(request), "http://127.0.0.1:9000/b/d/x.bam");
}

}  // namespace
