// The process, on POSIX: its set-up, interruptions and end, its own file, the local time and the
// processors it may use.

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>

#include "common/platform/platform.h"
#include "common/platform/system_posix.h"

namespace installer::platform {
namespace {

// Read by prepareProcess; see processUmask.
mode_t umaskAtStart = 0777;

// The interruptions that end the process; one that the process was started ignoring (nohup) is
// left ignored.
sigset_t interruptions() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

// The file /proc/self/exe leads to; the link itself where it cannot be read.
std::string executableTarget() {
  constexpr const char* kLink = "/proc/self/exe";
  char path[PATH_MAX];
  const ssize_t length = readlink(kLink, path, sizeof path);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return kLink;
  return std::string(path, static_cast<size_t>(length));
}

}  // namespace

mode_t processUmask() { return umaskAtStart; }

void prepareProcess() {
  // Past a file-size limit a write must fail, so that the install stops cleanly; a reader that
  // went away must not end the install.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // Files written in place stay open from their check to their write, one for each.
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // Read before any other thread could create a file while the umask is changed to read it.
  umaskAtStart = umask(0);
  umask(umaskAtStart);
}

// Blocked, so that they wait until the program asks for them between two steps of its work.
void deferInterruptions() {
  const sigset_t set = interruptions();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool interruptionPending() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&pending, signal) == 1) return true;
  }
  return false;
}

// Each of them ends the process by default, which unblocking them makes happen.
void endInterrupted() {
  allowInterruptions();
  _exit(1);  // not reached: a pending one has ended the process
}

void allowInterruptions() {
  const sigset_t set = interruptions();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void exitProcess(int code) { _exit(code); }

const char* executableFile() {
  static const std::string path = executableTarget();
  return path.c_str();
}

std::tm localTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// A machine of more processors than a cpu_set_t holds refuses the query; it then has them all.
unsigned usableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0)
    return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::uint32_t randomNumber() { return std::random_device()(); }

}  // namespace installer::platform
