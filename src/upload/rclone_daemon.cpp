#include "upload/rclone_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace brisko {

namespace {

// An answer larger than this is not one of the daemon's (they are a few kilobytes).
constexpr size_t kMaxAnswer = (8u << 20) + 4096;
constexpr auto kStartWait = std::chrono::seconds(15);
// The caller has looked at the destination already: rclone need not ask the remote again (a
// round trip a photo on WebDAV).
constexpr const char* kNoCheckDest = ",\"_config\":{\"NoCheckDest\":true}";

std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::string paths = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    size_t end = paths.find(':', start);
    if (end == std::string::npos) end = paths.size();
    std::string dir = paths.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += size_t(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : raw) {
    out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::string Base64(std::string_view in) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v =
        uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += kTable[v & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    const uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8;
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += kTable[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// A loopback port that was free a moment ago.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

bool RcloneInstalled(const std::string& program) {
  return !FindProgram(program).empty();
}

bool IsPlainRemote(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = text.substr(0, colon);
  // rclone's remote names: letters, digits, "_", "-", ".", "+", "@" and spaces inside.
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
                    c == '+' || c == '@' || c == ' ';
    if (!ok) return false;
  }
  if (name.front() == ' ' || name.back() == ' ' || name.front() == '-') return false;
  // No control characters in the path either: it is shown and logged.
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string ShownRemote(const std::string& text) {
  if (IsPlainRemote(text)) return text;
  // Something else may carry options: its part before the first ":" or "," only.
  const size_t cut = text.find_first_of(",:");
  return (cut == std::string::npos ? text : text.substr(0, cut)) + ": (not a plain remote)";
}

std::string WithoutCredentials(std::string text) {
  // "scheme://user:password@host" -> "scheme://host"
  for (size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const size_t start = scheme + 3;
    const size_t end = text.find_first_of("/ \"'", start);
    const size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
  }
  return text;
}

RcloneDaemon::RcloneDaemon(Options options) : m_options(std::move(options)) {}

RcloneDaemon::~RcloneDaemon() {
  Stop();
}

bool RcloneDaemon::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
  if (done == m_pid || (done < 0 && errno == ECHILD)) {
    m_pid = -1;
    return false;
  }
  return true;
}

void RcloneDaemon::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
  m_bandwidth = -1;
}

bool RcloneDaemon::Start(std::string* why) {
  if (Running()) return true;
  // A port taken between our look and rclone's bind is tried again on another.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnce(why)) return true;
  }
  return false;
}

bool RcloneDaemon::StartOnce(std::string* why) {
  const std::string program = FindProgram(m_options.program);
  if (program.empty()) {
    if (why) *why = "rclone is not installed";
    return false;
  }
  m_port = FreeLoopbackPort();
  if (m_port == 0) {
    if (why) *why = std::string("no loopback port: ") + std::strerror(errno);
    return false;
  }
  m_user = RandomHex(8);
  m_password = RandomHex(16);
  std::vector<std::string> args = {program,
                                   "rcd",
                                   "--rc-addr",
                                   "127.0.0.1:" + std::to_string(m_port),
                                   "--ask-password=false",
                                   "--low-level-retries",
                                   "1",
                                   "--retries",
                                   "1",
                                   "--contimeout",
                                   "10s",
                                   "--timeout",
                                   "60s"};
  if (!m_options.configFile.empty()) {
    args.push_back("--config");
    args.push_back(m_options.configFile);
  }
  for (const std::string& extra : m_options.extraArgs) args.push_back(extra);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "RCLONE_RC_", 10) != 0) env.emplace_back(*e);
  }
  env.push_back("RCLONE_RC_USER=" + m_user);
  env.push_back("RCLONE_RC_PASS=" + m_password);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (why) *why = std::string("cannot start rclone: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls here. The daemon ends with the station, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  m_pid = pid;
  m_bandwidth = -1;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Running()) {
      if (why) *why = "rclone rcd ended at its start";
      return false;
    }
    if (Call("core/version", "{}").Ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  if (why) *why = "rclone rcd did not answer";
  return false;
}

RcReply RcloneDaemon::Call(const std::string& method, const std::string& body,
                           const std::function<bool()>& waiting) {
  RcReply reply;
  if (m_pid <= 0) {
    reply.error = "rclone is not running";
    return reply;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reply.error = std::strerror(errno);
    return reply;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(m_port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    reply.error = std::string("rclone does not answer: ") + std::strerror(errno);
    return reply;
  }
  // HTTP/1.0: the answer ends where the daemon closes the connection, never chunked.
  std::string request =
      "POST /" + method + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
      Base64(m_user + ":" + m_password) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  for (size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      reply.error = std::string("rclone does not answer: ") + std::strerror(errno);
      return reply;
    }
    sent += size_t(n);
  }
  std::string answer;
  char buffer[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) {
      reply.error = std::strerror(errno);
      return reply;
    }
    if (ready <= 0) {
      if (waiting && !waiting()) {
        reply.error = "given up";
        return reply;
      }
      continue;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      reply.error = std::strerror(errno);
      return reply;
    }
    if (n == 0) break;
    answer.append(buffer, size_t(n));
    if (answer.size() > kMaxAnswer) {
      reply.error = "rclone's answer is too long";
      return reply;
    }
  }
  const size_t headerEnd = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || headerEnd == std::string::npos) {
    reply.error = "rclone's answer is not HTTP";
    return reply;
  }
  const size_t space = answer.find(' ');
  const int status = space < headerEnd ? std::atoi(answer.c_str() + space + 1) : 0;
  const std::string_view content = std::string_view(answer).substr(headerEnd + 4);
  if (!JsonValue::Parse(content, reply.body)) {
    reply.status = 0;
    reply.error = status == 401 ? "rclone refused our password" : "rclone's answer is not JSON";
    return reply;
  }
  reply.status = status <= 0 ? 0 : status;
  if (!reply.Ok()) {
    reply.error = WithoutCredentials(reply.body["error"].Text());
    if (reply.error.empty()) reply.error = "rclone answered " + std::to_string(status);
  }
  return reply;
}

RcReply RcloneDaemon::FsInfo(const std::string& fs, RemoteInfo& info) {
  info = RemoteInfo();
  RcReply reply = Call("operations/fsinfo", "{\"fs\":" + JsonQuote(fs) + "}");
  if (!reply.Ok()) return reply;
  for (const JsonValue& h : reply.body["Hashes"].Items()) {
    if (!h.Text().empty()) info.hashes.push_back(h.Text());
  }
  info.canMove = reply.body["Features"]["Move"].Bool();
  return reply;
}

RcReply RcloneDaemon::Stat(const std::string& fs, const std::string& remote, const std::string& hashType,
                           RemoteItem& item, const std::function<bool()>& waiting) {
  item = RemoteItem();
  std::string body = "{\"fs\":" + JsonQuote(fs) + ",\"remote\":" + JsonQuote(remote);
  if (!hashType.empty()) body += ",\"opt\":{\"showHash\":true,\"hashTypes\":[" + JsonQuote(hashType) + "]}";
  body += "}";
  RcReply reply = Call("operations/stat", body, waiting);
  // A folder not made yet holds no file: an answer, not a failure.
  if (reply.status == 404) {
    reply.status = 200;
    reply.error.clear();
    return reply;
  }
  if (!reply.Ok()) return reply;
  const JsonValue& found = reply.body["item"];
  if (!found.IsObject() || found["IsDir"].Bool()) return reply;
  item.found = true;
  item.size = found["Size"].Int();
  if (!hashType.empty()) item.hash = found["Hashes"][hashType].Text();
  return reply;
}

RcReply RcloneDaemon::List(const std::string& fs, const std::string& folder,
                           std::vector<RemoteEntry>& entries) {
  entries.clear();
  RcReply reply =
      Call("operations/list", "{\"fs\":" + JsonQuote(fs) + ",\"remote\":" + JsonQuote(folder) + "}");
  if (reply.status == 404) {
    reply.status = 200;
    reply.error.clear();
    return reply;
  }
  if (!reply.Ok()) return reply;
  for (const JsonValue& item : reply.body["list"].Items()) {
    if (!item.IsObject()) continue;
    entries.push_back({item["Name"].Text(), item["Size"].Int(), item["IsDir"].Bool()});
  }
  return reply;
}

RcReply RcloneDaemon::CopyFile(const std::string& srcFs, const std::string& srcRemote,
                               const std::string& dstFs, const std::string& dstRemote,
                               const std::function<bool()>& waiting) {
  return Call("operations/copyfile",
              "{\"srcFs\":" + JsonQuote(srcFs) + ",\"srcRemote\":" + JsonQuote(srcRemote) + ",\"dstFs\":" +
                  JsonQuote(dstFs) + ",\"dstRemote\":" + JsonQuote(dstRemote) + kNoCheckDest + "}",
              waiting);
}

RcReply RcloneDaemon::MoveFile(const std::string& srcFs, const std::string& srcRemote,
                               const std::string& dstFs, const std::string& dstRemote,
                               const std::function<bool()>& waiting) {
  return Call("operations/movefile",
              "{\"srcFs\":" + JsonQuote(srcFs) + ",\"srcRemote\":" + JsonQuote(srcRemote) + ",\"dstFs\":" +
                  JsonQuote(dstFs) + ",\"dstRemote\":" + JsonQuote(dstRemote) + kNoCheckDest + "}",
              waiting);
}

RcReply RcloneDaemon::RemoveEmptyFolders(const std::string& fs, const std::string& remote) {
  RcReply reply = Call("operations/rmdirs", "{\"fs\":" + JsonQuote(fs) + ",\"remote\":" + JsonQuote(remote) +
                                                ",\"leaveRoot\":false}");
  // Nothing there: nothing to remove.
  if (reply.status == 404) {
    reply.status = 200;
    reply.error.clear();
  }
  return reply;
}

RcReply RcloneDaemon::DeleteFile(const std::string& fs, const std::string& remote) {
  return Call("operations/deletefile", "{\"fs\":" + JsonQuote(fs) + ",\"remote\":" + JsonQuote(remote) + "}");
}

bool RcloneDaemon::SetBandwidth(int64_t bytesPerSecond) {
  if (bytesPerSecond < 0) bytesPerSecond = 0;
  if (bytesPerSecond == m_bandwidth) return true;
  const std::string rate = bytesPerSecond == 0 ? "off" : std::to_string(bytesPerSecond) + "B";
  if (!Call("core/bwlimit", "{\"rate\":" + JsonQuote(rate) + "}").Ok()) return false;
  m_bandwidth = bytesPerSecond;
  return true;
}

}  // namespace brisko
