// Test helpers: a test CA with server certificates made by the openssl CLI,
// and the loopback Python server started per test and stopped by pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Makes (once per directory) ca.pem, server.pem/server.key (SAN IP:127.0.0.1,
// DNS:localhost) and other.pem/other.key (DNS:other.test) in dir.
void makeTestCertificates(const std::string& dir);

class LoopbackServer {
 public:
  // Starts the server with the extra arguments; waits for its port.
  LoopbackServer(const std::string& dir, const std::vector<std::string>& args);
  ~LoopbackServer();
  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const;
  // The request log lines so far.
  std::vector<std::string> log() const;

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A fresh temporary directory, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_;
  std::string old_;
};

void writeTextFile(const std::string& path, const std::string& text);
