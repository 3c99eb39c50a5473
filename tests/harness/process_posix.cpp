#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/harness/process.h"

namespace installer::harness {
namespace {

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output
  int input = -1;   // write end of its standard input, -1 when it has none
};

void becomeChild(const std::filesystem::path& folder, const std::filesystem::path& program,
                 const Launch& launch, int out[2], int in[2]) {
  if (launch.output == Output::Closed) {
    close(STDOUT_FILENO);
  } else {
    dup2(out[1], STDOUT_FILENO);
  }
  if (launch.captureErrors) dup2(out[1], STDERR_FILENO);
  if (launch.input != Input::Closed) {
    dup2(in[0], STDIN_FILENO);
  } else {
    close(STDIN_FILENO);
  }
  close(out[0]), close(out[1]), close(in[0]), close(in[1]);
  if (launch.fileSizeLimit >= 0) {
    // SIGXFSZ keeps its default, which kills: the installer itself must ignore it.
    signal(SIGXFSZ, SIG_DFL);
    rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit),
                 static_cast<rlim_t>(launch.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  if (launch.addressSpaceLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(launch.addressSpaceLimit),
                 static_cast<rlim_t>(launch.addressSpaceLimit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
  }
  if (launch.umask >= 0) umask(static_cast<mode_t>(launch.umask));
  if (launch.user >= 0) {
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.group)) != 0 ||
        setuid(static_cast<uid_t>(launch.user)) != 0)
      _exit(127);
  }
  if (chdir(folder.c_str()) != 0) _exit(127);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : launch.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

Child start(const std::filesystem::path& folder, const std::filesystem::path& program,
            const Launch& launch) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) becomeChild(folder, program, launch, out, in);
  close(out[1]);
  close(in[0]);
  const bool withInput = launch.input != Input::Closed;
  if (!withInput) close(in[1]);
  if (launch.output == Output::BrokenPipe) {
    close(out[0]);
    out[0] = -1;
  }
  return {pid, out[0], withInput ? in[1] : -1};
}

bool readSome(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, n);
  return true;
}

Outcome finish(Child& child, Outcome run) {
  if (child.input >= 0) close(child.input);
  if (child.output >= 0) {
    while (readSome(child.output, run.output)) {
    }
    close(child.output);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child.pid, &status, 0, &usage);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakMemoryKb = usage.ru_maxrss;
  return run;
}

}  // namespace

Outcome runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
              Input input) {
  return runIn(folder, program, Launch{.input = input});
}

Outcome runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
              const Launch& launch) {
  Child child = start(folder, program, launch);
  if (launch.input == Input::OneByte) (void)!write(child.input, "\n", 1);
  return finish(child, {});
}

Outcome runInterrupted(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const std::function<bool()>& ready, int signal) {
  return runInterrupted(folder, program, Launch{}, ready, signal);
}

Outcome runInterrupted(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const Launch& launch, const std::function<bool()>& ready, int signal) {
  Child child = start(folder, program, launch);
  if (launch.input == Input::OneByte) (void)!write(child.input, "\n", 1);
  for (;;) {
    if (ready()) {
      kill(child.pid, signal);
      break;
    }
    siginfo_t state{};
    waitid(P_PID, child.pid, &state, WEXITED | WNOHANG | WNOWAIT);
    if (state.si_pid != 0) break;  // it ended first: the caller sees no signal
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return finish(child, {});
}

Outcome runHoldingKey(const std::filesystem::path& folder, const std::filesystem::path& program,
                      std::chrono::milliseconds hold) {
  return runHoldingKey(folder, program, Launch{}, "Press any key to exit...", hold);
}

Outcome runHoldingKey(const std::filesystem::path& folder, const std::filesystem::path& program,
                      const Launch& launch, const std::string& prompt,
                      std::chrono::milliseconds hold) {
  Launch held = launch;
  held.input = Input::Empty;
  Child child = start(folder, program, held);
  Outcome run;
  while (run.output.find(prompt) == std::string::npos && readSome(child.output, run.output)) {
  }
  std::this_thread::sleep_for(hold);
  siginfo_t state{};
  waitid(P_PID, child.pid, &state, WEXITED | WNOHANG | WNOWAIT);
  run.waitedForKey = state.si_pid == 0;
  (void)!write(child.input, "\n", 1);
  return finish(child, run);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "installer-test-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace installer::harness
