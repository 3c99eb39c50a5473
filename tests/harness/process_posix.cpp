// process.h on POSIX: a fork and exec with pipes for standard input and output, and the limits,
// umask, processors and user set in the child before the exec.

#include <grp.h>
#include <sched.h>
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

namespace fs = std::filesystem;

const std::string kPrompt = "Press any key to exit...";

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of its standard output, -1 when nobody reads it
  int input = -1;   // write end of its standard input, -1 when it has none
};

// Soft and hard limits are both set to `bytes`, so the program cannot raise them again. A failure
// ends the child with 127, the same status as a failed execv.
void setLimit(int resource, long long bytes) {
  rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  if (setrlimit(resource, &limit) != 0) _exit(127);
}

// Narrows the process to the first `count` processors it may run on.
void keepProcessors(int count) {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(127);
  // `kept` counts allowed processors met so far. For example, with {0, 2, 5, 7} allowed and count
  // 2, processors 0 and 2 stay, and 5 and 7 are cleared. The `&&` means only allowed processors
  // advance `kept`.
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set) && kept++ >= count) CPU_CLR(cpu, &set);
  }
  if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
}

// This runs only in the forked child and never returns. It uses _exit rather than exit, so the
// harness's atexit handlers and buffered stdio are not run a second time in the copy.
void becomeChild(const fs::path& folder, const fs::path& program, const Launch& launch, int out[2],
                 int in[2]) {
  if (launch.output == Output::Closed) {
    close(STDOUT_FILENO);
  } else {
    dup2(out[1], STDOUT_FILENO);
  }
  // Otherwise standard error stays the harness's own.
  if (launch.captureErrors) dup2(out[1], STDERR_FILENO);
  if (launch.input != Input::Closed) {
    dup2(in[0], STDIN_FILENO);
  } else {
    close(STDIN_FILENO);
  }
  // The child must not keep stray pipe ends. An extra write end of `in` would stop its standard
  // input from ever reaching end of file.
  close(out[0]), close(out[1]), close(in[0]), close(in[1]);
  if (launch.fileSizeLimit >= 0) {
    // SIGXFSZ keeps its default, which kills: the installer itself must ignore it.
    signal(SIGXFSZ, SIG_DFL);
    setLimit(RLIMIT_FSIZE, launch.fileSizeLimit);
  }
  if (launch.addressSpaceLimit >= 0) setLimit(RLIMIT_AS, launch.addressSpaceLimit);
  if (launch.umask >= 0) umask(static_cast<mode_t>(launch.umask));
  if (launch.processors > 0) keepProcessors(launch.processors);
  if (launch.user >= 0) {
    // The groups are dropped before setuid, because a process that is no longer root can no longer
    // change them. `launch.group` is used only when a user is given.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.group)) != 0 ||
        setuid(static_cast<uid_t>(launch.user)) != 0)
      _exit(127);
  }
  // This runs after the user changes, so that user must be able to enter `folder`.
  if (chdir(folder.c_str()) != 0) _exit(127);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : launch.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // execv does not search PATH, so `program` must be a path.
  execv(program.c_str(), argv.data());
  _exit(127);
}

Child start(const fs::path& folder, const fs::path& program, const Launch& launch) {
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) becomeChild(folder, program, launch, out, in);
  // The parent closes the child's ends so that reading output reaches end of file once the child
  // closes its standard output.
  close(out[1]);
  close(in[0]);
  const bool withInput = launch.input != Input::Closed;
  if (!withInput) close(in[1]);
  // Closing the only read end makes the program's writes to standard output fail with a broken
  // pipe. A `output` of -1 makes finish read nothing.
  if (launch.output == Output::BrokenPipe) {
    close(out[0]);
    out[0] = -1;
  }
  return {pid, out[0], withInput ? in[1] : -1};
}

bool readSome(const Child& child, std::string& into) {
  char buffer[4096];
  // read blocks until data arrives. It returns 0 at end of file and -1 on error, and both end the
  // reading.
  ssize_t n = read(child.output, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, n);
  return true;
}

void readUntilPrompt(const Child& child, std::string& output, const std::string& prompt) {
  while (output.find(prompt) == std::string::npos && readSome(child, output)) {
  }
}

// A failed write, such as to input -1, is ignored.
void sendKey(const Child& child) { (void)!write(child.input, "\n", 1); }

// Left to be waited for, so that finish still collects it.
bool hasEnded(const Child& child) {
  siginfo_t state{};
  // WNOWAIT leaves the child unreaped. While it runs, si_pid keeps its zeroed value.
  waitid(P_PID, child.pid, &state, WEXITED | WNOHANG | WNOWAIT);
  return state.si_pid != 0;
}

Outcome finish(Child& child, Outcome run) {
  // Closing input first gives a program that is waiting for a key its end of input.
  if (child.input >= 0) close(child.input);
  if (child.output >= 0) {
    // Output is drained before wait4, so a child blocked on a full pipe can still end.
    while (readSome(child, run.output)) {
    }
    close(child.output);
  }
  int status = 0;
  struct rusage usage {};
  // Linux reports ru_maxrss in kilobytes.
  wait4(child.pid, &status, 0, &usage);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.peakMemoryKb = usage.ru_maxrss;
  return run;
}

}  // namespace

Outcome runIn(const fs::path& folder, const fs::path& program, Input input) {
  return runIn(folder, program, Launch{.input = input});
}

Outcome runIn(const fs::path& folder, const fs::path& program, const Launch& launch) {
  Child child = start(folder, program, launch);
  // The newline goes in at once, and the input stays open until finish closes it.
  if (launch.input == Input::OneByte) sendKey(child);
  return finish(child, {});
}

Outcome runHoldingKey(const fs::path& folder, const fs::path& program,
                      std::chrono::milliseconds hold) {
  return runHoldingKey(folder, program, Launch{}, kPrompt, hold);
}

Outcome runHoldingKey(const fs::path& folder, const fs::path& program, const Launch& launch,
                      const std::string& prompt, std::chrono::milliseconds hold) {
  Launch held = launch;
  // The pipe stays open with nothing in it until sendKey, so the program is held at its prompt.
  held.input = Input::Empty;
  Child child = start(folder, program, held);
  Outcome run;
  readUntilPrompt(child, run.output, prompt);
  std::this_thread::sleep_for(hold);
  // If the program is still running after `hold`, it waited for its key.
  run.waitedForKey = !hasEnded(child);
  sendKey(child);
  return finish(child, run);
}

Outcome runInterrupted(const fs::path& folder, const fs::path& program,
                       const std::function<bool()>& ready, int signal) {
  return runInterrupted(folder, program, Launch{}, ready, signal);
}

Outcome runInterrupted(const fs::path& folder, const fs::path& program, const Launch& launch,
                       const std::function<bool()>& ready, int signal) {
  Child child = start(folder, program, launch);
  if (launch.input == Input::OneByte) sendKey(child);
  // When it ends first, the caller sees no signal.
  while (!hasEnded(child)) {
    // ready is polled about once a millisecond, and the signal is sent at most once.
    if (ready()) {
      kill(child.pid, signal);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return finish(child, {});
}

Launch underStrace(const fs::path& program, std::vector<std::string> options,
                   const fs::path& trace) {
  // The returned Launch holds only arguments. `program` comes after "--", so strace reads nothing
  // after it as an option of its own.
  std::vector<std::string> arguments = {"-f", "-qq", "-o", trace.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("--");
  arguments.push_back(program.string());
  return Launch{.arguments = arguments};
}

struct Started::Process {
  Child child;
};

Started::Started(const fs::path& folder, const fs::path& program)
    : process_(new Process{start(folder, program, Launch{.input = Input::Empty})}) {}

Started::~Started() {
  // Finishing here makes sure the child is still sent its key and reaped.
  if (!finished_) finish();
}

bool Started::showed(const std::string& text) {
  // Reading stops at the text, at the prompt (no more output comes before the key), or at end of
  // file.
  while (output_.find(text) == std::string::npos && output_.find(kPrompt) == std::string::npos) {
    if (!readSome(process_->child, output_)) break;
  }
  return output_.find(text) != std::string::npos;
}

Outcome Started::finish() {
  // This is set first, so the destructor never finishes a second time.
  finished_ = true;
  sendKey(process_->child);
  Outcome run;
  // The output that showed has already read is kept, and finish appends the rest.
  run.output = output_;
  return harness::finish(process_->child, run);
}

}  // namespace installer::harness
