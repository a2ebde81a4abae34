// Support for the fault, load, resource and security tests: a runtime folder
// others can reach, a service manager the test can kill and start again (as
// another uid too), service hosts forked from the test process, memory shared
// with forked children, and looks at a daemon's memory and descriptors.
//
// Every wait is bounded. A forked child dies with the test process
// (PR_SET_PDEATHSIG) and is killed when its owner goes.
//
// The client library keeps one process-wide connection per endpoint, so the
// test process itself never uses it: every client and every host runs in a
// forked child, which starts with no connections of its own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Frame.h"
#include "Harness.h"
#include "ServiceManagerProtocol.h"
#include "vornix/IServiceManager.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/ServiceRuntime.h"
#include "vornix/String16.h"

namespace vornix::e2e::reliability {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A build with AddressSanitizer: its allocator keeps freed memory in
// quarantine (so resident memory is no measure of leaks) and valgrind cannot
// run its binaries.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

inline constexpr milliseconds kStep{5};
// How long a forked child may take to finish work that takes milliseconds.
inline constexpr milliseconds kChildBound{30000};

// Polls `condition` until it holds (true) or `bound` has passed (false).
template <typename Condition>
bool eventually(Condition condition, milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    ::poll(nullptr, 0, static_cast<int>(kStep.count()));
  }
}

// Owns a descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose ends are close-on-exec, so that no program started later
// holds them open.
struct Pipe {
  Fd read;
  Fd write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read.reset(fds[0]);
      write.reset(fds[1]);
    }
  }
};

inline bool writeByte(int fd, char byte = 'x') {
  for (;;) {
    const ssize_t sent = ::write(fd, &byte, 1);
    if (sent == 1) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads one byte within `bound`; false on timeout or end of file.
inline bool readByte(int fd, milliseconds bound, char* byte = nullptr) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char got = 0;
    const ssize_t n = ::read(fd, &got, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    if (byte) *byte = got;
    return true;
  }
}

// A T in memory shared with every child forked after it was made. T is made
// of atomics and plain values, so that it needs no destructor.
template <typename T>
class Shared {
 public:
  Shared() {
    void* at =
        ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) object_ = std::construct_at(static_cast<T*>(at));
  }
  ~Shared() {
    if (object_) ::munmap(object_, sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  explicit operator bool() const { return object_ != nullptr; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  T* object_ = nullptr;
};

// Switches this (forked) process to `uid`, with the group of the same
// number and no supplementary groups. Re-arms the parent-death signal, which
// the kernel clears when credentials change.
inline bool becomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
      ::setuid(uid) != 0) {
    return false;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return true;
}

// A child forked from the test process that runs a function and exits with
// what it returns. Killed with SIGKILL when its owner goes.
class Forked {
 public:
  Forked() = default;
  ~Forked() { kill(); }
  Forked(Forked&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), waitStatus_(other.waitStatus_) {}
  Forked& operator=(Forked&& other) noexcept {
    if (this != &other) {
      kill();
      pid_ = std::exchange(other.pid_, -1);
      waitStatus_ = other.waitStatus_;
    }
    return *this;
  }
  Forked(const Forked&) = delete;
  Forked& operator=(const Forked&) = delete;

  template <typename Body>
  bool start(Body body) {
    kill();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int code = body();
      // _exit: the test process's atexit handlers and buffers are not ours.
      ::_exit(code);
    }
    pid_ = pid;
    waitStatus_ = -1;
    return pid_ > 0;
  }

  pid_t pid() const { return pid_; }

  // The child's exit code once it has ended by itself within `bound`; -1 when
  // it had to be killed (it hung) or was ended by a signal.
  int wait(milliseconds bound = kChildBound) {
    if (pid_ <= 0) return exitCode();
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        waitStatus_ = done == pid_ ? status : -1;
        pid_ = -1;
        return exitCode();
      }
      if (Clock::now() >= deadline) {
        kill();
        return -1;
      }
      ::poll(nullptr, 0, 2);
    }
  }

  // Sends `sig` and, for SIGKILL, reaps the child.
  void kill(int sig = SIGKILL) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    if (sig != SIGKILL) return;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    waitStatus_ = status;
    pid_ = -1;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    waitStatus_ = status;
    pid_ = -1;
    return false;
  }

 private:
  int exitCode() const {
    return waitStatus_ >= 0 && WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : -1;
  }

  pid_t pid_ = -1;
  int waitStatus_ = -1;
};

// A private runtime folder that every uid may enter (mkdtemp makes 0700),
// removed with what it holds.
class Sandbox {
 public:
  Sandbox() {
    char pattern[] = "/tmp/vornix-reliability-XXXXXX";
    if (::mkdtemp(pattern) != nullptr && ::chmod(pattern, 0755) == 0) dir_ = pattern;
  }
  ~Sandbox() {
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  bool ready() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline Fd connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return Fd();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fd();
  }
  return fd;
}

// The pid of the process listening at `path`, from the kernel; -1 when none.
inline pid_t listenerPid(const std::string& path) {
  Fd fd = connectTo(path);
  if (!fd) return -1;
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return credentials.pid;
}

// What /proc tells about a process.
inline long residentKiB(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

inline long openFds(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error),
       end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

// The descriptor count of `pid` once it has stayed the same for 100 ms
// (clients that just went are closed by the daemon shortly after); -1 when
// it did not settle within 10 s.
inline long settledFds(pid_t pid) {
  long last = openFds(pid);
  int same = 0;
  const bool settled = eventually(
      [&] {
        const long now = openFds(pid);
        same = now == last ? same + 1 : 0;
        last = now;
        return same >= 20;
      },
      milliseconds{10000});
  return settled ? last : -1;
}

inline long softFdLimit(pid_t pid) {
  std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) == 0) return std::atol(line.c_str() + 14);
  }
  return -1;
}

inline uid_t realUid(pid_t pid) {
  std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::atol(line.c_str() + 4));
  }
  return static_cast<uid_t>(-1);
}

// Raises this process's descriptor limit to its hard limit.
inline void raiseFdLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A service manager daemon the test owns: it can be killed and started again
// on the same path, run as another uid, with another umask or extra options.
class Manager {
 public:
  struct Options {
    uid_t uid = ::geteuid();
    mode_t umask = 022;
    // When non-zero, the daemon's descriptor limit, soft and hard.
    rlim_t fdLimit = 0;
    std::vector<std::string> extraArgs;
  };

  Manager(std::string socketPath, std::string logPath)
      : socketPath_(std::move(socketPath)), logPath_(std::move(logPath)) {}
  Manager(std::string socketPath, std::string logPath, Options options)
      : socketPath_(std::move(socketPath)),
        logPath_(std::move(logPath)),
        options_(std::move(options)) {}
  ~Manager() { stop(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the daemon and waits until it listens. False when it did not.
  bool start() {
    stop();
    std::vector<std::string> argv{VORNIX_SERVICEMANAGER_BIN, "--socket", socketPath_};
    argv.insert(argv.end(), options_.extraArgs.begin(), options_.extraArgs.end());
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (std::string& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    const uid_t uid = options_.uid;
    const mode_t mask = options_.umask;
    const rlim_t fdLimit = options_.fdLimit;
    const std::string log = logPath_;
    const bool started = process_.start([&]() {
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        return 126;
      }
      if (uid != ::geteuid() && !becomeUser(uid)) return 125;
      ::umask(mask);
      if (fdLimit != 0) {
        const rlimit limit{fdLimit, fdLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 124;
      }
      ::execve(pointers[0], pointers.data(), environ);
      return 127;
    });
    if (!started) return false;
    return eventually(
               [&] {
                 if (!process_.running()) return true;
                 const pid_t listening = listenerPid(socketPath_);
                 return listening == process_.pid();
               },
               milliseconds{10000}) &&
           process_.running();
  }

  // Kills the daemon with `sig` and reaps it; its socket file stays behind
  // for SIGKILL.
  void kill(int sig = SIGKILL) {
    if (sig == SIGKILL) {
      process_.kill(SIGKILL);
    } else {
      process_.kill(sig);
      process_.wait(milliseconds{5000});
    }
  }
  void stop() { kill(SIGTERM); }
  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& socketPath() const { return socketPath_; }
  std::string environment() const { return "VORNIX_SERVICE_MANAGER=" + socketPath_; }
  std::string log() const { return readFile(logPath_); }

  Outcome vornix(const std::vector<std::string>& args, milliseconds timeout = kRunTimeout) const {
    return runProgram(VORNIX_BIN, "vornix", args, {environment()}, timeout);
  }

 private:
  std::string socketPath_;
  std::string logPath_;
  Options options_;
  Forked process_;
};

// Runs the tool against the service manager at `socketPath`.
inline Outcome vornixAt(const std::string& socketPath, const std::vector<std::string>& args,
                        milliseconds timeout = kRunTimeout) {
  return runProgram(VORNIX_BIN, "vornix", args, {"VORNIX_SERVICE_MANAGER=" + socketPath}, timeout);
}

// Polls the tool until "check NAME" gives `found`.
inline bool waitForCheck(const std::string& socketPath, const std::string& name, bool found,
                         milliseconds bound = milliseconds{10000}) {
  const std::string wanted = "Service " + name + (found ? ": found\n" : ": not found\n");
  return eventually([&] { return vornixAt(socketPath, {"check", name}).out == wanted; }, bound);
}

// Answers every call with the request it got.
class EchoService : public LocalBinder {
 public:
  explicit EchoService(const char* descriptor) : LocalBinder(String16(descriptor)) {}

 protected:
  status_t onTransact(uint32_t, const Parcel& data, Parcel* reply, const Caller&) override {
    *reply = data;
    reply->setDataPosition(0);
    return OK;
  }
};

// Never answers: each call writes a byte to `entered`, then waits for a byte
// on `release`, which never comes (or its end of file, when the test goes).
class StallService : public LocalBinder {
 public:
  StallService(int entered, int release)
      : LocalBinder(String16("vornix.test.IStall")), entered_(entered), release_(release) {}

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) override {
    writeByte(entered_);
    char byte = 0;
    while (::read(release_, &byte, 1) < 0 && errno == EINTR) {}
    return OK;
  }

 private:
  int entered_;
  int release_;
};

using ServiceList = std::vector<std::pair<std::string, sp<LocalBinder>>>;

// The body of a forked service host: registers `services` with the manager
// at `socketPath`, writes a byte to `ready` and serves until killed or
// SIGTERM. Exit codes tell which step failed.
inline int hostMain(const std::string& socketPath, const ServiceList& services, int ready) {
  ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
  ServiceRuntime runtime;
  if (runtime.start({}) != OK) return 3;
  for (const auto& [name, service] : services) {
    if (runtime.addService(String16(name.c_str()), service) != OK) return 4;
  }
  if (ready >= 0 && !writeByte(ready)) return 5;
  return runtime.run() == OK ? 0 : 6;
}

// Starts a forked host and waits for it to report its services registered.
inline bool startHost(Forked& host, const std::string& socketPath, const ServiceList& services,
                      milliseconds bound = milliseconds{10000}) {
  Pipe ready;
  if (!host.start([&] {
        ready.read.reset();
        return hostMain(socketPath, services, ready.write.get());
      })) {
    return false;
  }
  ready.write.reset();
  return readByte(ready.read.get(), bound);
}

// A request frame for the service manager's lookup, as a raw client sends it.
inline std::vector<uint8_t> lookupFrame(const char* name) {
  Parcel data;
  data.writeInterfaceToken(IServiceManager::descriptor());
  data.writeString16(String16(name));
  std::vector<uint8_t> frame;
  appendTransaction(ObjectId{}, servicemanager::kLookup, 0, data, &frame);
  return frame;
}

inline bool sendBytes(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// What came back on a raw connection within a bound.
enum class Answer { kReply, kClosed, kNothing, kMalformed };

// Reads exactly `size` bytes within the deadline; kReply when they came,
// kClosed at the end of the stream, kNothing when time ran out.
inline Answer readExactly(int fd, uint8_t* bytes, size_t size, Clock::time_point deadline) {
  size_t have = 0;
  while (have < size) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Answer::kNothing;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return Answer::kNothing;
    const ssize_t n = ::recv(fd, bytes + have, size - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Answer::kClosed;
    have += static_cast<size_t>(n);
  }
  return Answer::kReply;
}

// Waits for one whole reply frame, or the end of the stream.
inline Answer awaitAnswer(int fd, milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  std::vector<uint8_t> frame(kFrameHeaderSize);
  if (const Answer header = readExactly(fd, frame.data(), kFrameHeaderSize, deadline);
      header != Answer::kReply) {
    return header;
  }
  size_t payload = 0;
  if (payloadSize(frame.data(), &payload) != DecodeResult::kComplete) return Answer::kMalformed;
  frame.resize(kFrameHeaderSize + payload);
  if (const Answer rest = readExactly(fd, frame.data() + kFrameHeaderSize, payload, deadline);
      rest != Answer::kReply) {
    return rest;
  }
  Frame decoded;
  size_t consumed = 0;
  return decodeFrame(frame.data(), frame.size(), &decoded, &consumed) == DecodeResult::kComplete &&
                 decoded.kind == FrameKind::kReply
             ? Answer::kReply
             : Answer::kMalformed;
}

}  // namespace vornix::e2e::reliability
