#include "base/http/loopback_server.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

void writeTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void makeTestCertificates(const std::string& dir) {
  if (access((dir + "/other.pem").c_str(), R_OK) == 0) return;
  const std::string cmd =
      "cd '" + dir +
      "' && exec >openssl.log 2>&1 && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
      "-out ca.pem -days 2 -subj /CN=QuorvaleTestCA && "
      "for n in server:IP:127.0.0.1,DNS:localhost other:DNS:other.test; do "
      "name=${n%%:*}; san=${n#*:}; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout $name.key "
      "-out $name.csr -subj /CN=$name && "
      "printf 'subjectAltName=%s\\n' \"$san\" > $name.ext && "
      "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
      "-extfile $name.ext -out $name.pem || exit 1; done";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "openssl failed, see " << dir << "/openssl.log";
}

LoopbackServer::LoopbackServer(const std::string& dir, const std::vector<std::string>& args) {
  static int serial = 0;
  const std::string base = dir + "/server" + std::to_string(++serial);
  const std::string portFile = base + ".port";
  logPath_ = base + ".log";
  // The system interpreter (its packages are the ones install-deps.sh puts
  // there); a version manager's shim first on PATH can take seconds to start.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> argv = {python, QV_TESTS_DIR + "/base/http/http_test_server.py",
                                   "--port-file", portFile, "--log", logPath_, "--idle", "60"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  if (posix_spawnp(&pid_, python.c_str(), nullptr, nullptr, cargv.data(), environ) != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start python3";
    return;
  }
  // Up to 30 s: a loaded CI machine can be slow to start an interpreter.
  for (int i = 0; i < 600 && port_ == 0; ++i) {
    std::ifstream in(portFile);
    if (!(in >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (port_ == 0) ADD_FAILURE() << "loopback server did not start";
}

LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string LoopbackServer::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackServer::log() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/qv_http_XXXXXX";
  const char* made = mkdtemp(tmpl);
  path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
  if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  const char* old = std::getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}
