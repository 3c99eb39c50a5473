#pragma once

// Starting the programs under test and collecting what they did. process_posix.cpp and
// process_windows.cpp are its two halves; each system adds the faults and the consoles only it
// has.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace installer::harness {

enum class Input { Closed, Empty, OneByte };

#ifndef _WIN32
// Captured: a pipe the harness reads. Closed: no standard output at all. BrokenPipe: a pipe
// whose reading end is closed before the program starts.
enum class Output { Captured, Closed, BrokenPipe };
#endif

// How a program is started; the defaults are a player's start.
struct Launch {
  Input input = Input::OneByte;
#ifndef _WIN32
  Output output = Output::Captured;
#endif
  bool captureErrors = false;  // standard error joins the captured output
  std::vector<std::string> arguments = {};
  // The program may run on the first this many processors of the harness's own; 0: on them all.
  int processors = 0;
#ifdef _WIN32
  // Put after the program's name in its command line as it stands, after `arguments`: quotes as
  // a user typed them, which Windows' reading of a command line may take otherwise.
  std::string commandLine = {};
  bool ownConsole = false;  // a console window of its own, as a start from Explorer gives one
#else
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes; -1: none
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes; -1: none
  int umask = -1;                    // -1: the harness's own
  long long user = -1, group = -1;   // the user and group it runs as; -1: the harness's
#endif
};

struct Outcome {
  std::string output;
  int exitCode = -1;  // -1 when the program did not exit normally
  bool waitedForKey = false;
  long peakMemoryKb = 0;
  int signal = 0;  // the signal that ended it, if one did
};

// Runs `program` in `folder` with the given standard input; collects its standard output.
Outcome runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
              Input input = Input::OneByte);

// The packing tool's runs, and the faults only POSIX can make: no reader, a file-size limit. With
// Input::OneByte the byte is there from the start.
Outcome runIn(const std::filesystem::path& folder, const std::filesystem::path& program,
              const Launch& launch);

// Runs `program` with standard input held open and empty until `hold` after the exit prompt,
// then sends one byte; `waitedForKey` tells whether it was still running when the byte came.
Outcome runHoldingKey(const std::filesystem::path& folder, const std::filesystem::path& program,
                      std::chrono::milliseconds hold);

// The same with `launch` (its input aside) and the prompt `prompt`. A program that never shows
// the prompt is not waited for beyond its end.
Outcome runHoldingKey(const std::filesystem::path& folder, const std::filesystem::path& program,
                      const Launch& launch, const std::string& prompt,
                      std::chrono::milliseconds hold);

// A program started in `folder` beside the test, which goes on while it runs: for two programs at
// once. Its standard input is held open and empty until `finish`.
class Started {
 public:
  Started(const std::filesystem::path& folder, const std::filesystem::path& program);
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  // Reads its output until it holds `text`, or the installer's exit prompt, or ends; whether it
  // holds `text`.
  bool showed(const std::string& text);

  // Sends it one byte, waits for its end and collects the outcome, its whole output included.
  Outcome finish();

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  std::string output_;
  bool finished_ = false;
};

#ifndef _WIN32
// Starts `program` like runIn, sends it `signal` as soon as `ready()` is true (checked every
// millisecond) unless it ended before, and collects the outcome.
Outcome runInterrupted(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const std::function<bool()>& ready, int signal);
Outcome runInterrupted(const std::filesystem::path& folder, const std::filesystem::path& program,
                       const Launch& launch, const std::function<bool()>& ready, int signal);

inline constexpr const char* kStrace = "/usr/bin/strace";

// A start of kStrace that runs `program` under it with strace's `options`, the trace written to
// `trace`: strace makes the faults that no test could make otherwise.
Launch underStrace(const std::filesystem::path& program, std::vector<std::string> options,
                   const std::filesystem::path& trace = "/dev/null");
#else
// The console the harness was started on, which the program under test shares with it: Wine
// gives a program one that keeps its mode only when it is started on a terminal. Its output
// mode; none when there is no such console.
std::optional<unsigned> consoleMode();
void setConsoleMode(unsigned mode);

// Blanks the console's screen, so that consoleText shows only what comes next.
void clearConsole();

// The console's screen, row after row, as UTF-8.
std::string consoleText();

// The text attributes (colours) of the console's screen, one a character cell, row after row.
std::vector<unsigned short> consoleAttributes();

// The console window's title, as UTF-8.
std::string consoleTitle();
void setConsoleTitle(const std::string& title);

// Runs `program` with its standard output on the harness's console (not collected) and no
// standard input, so that the key wait ends at once.
Outcome runOnConsole(const std::filesystem::path& folder, const std::filesystem::path& program);

// Like runOnConsole, with standard input held open and empty; Ctrl+C goes to the console as soon
// as `ready()` is true (checked every millisecond) unless the program ended before. The program
// then has half a minute to end before its input is closed, which ends a key wait, and half a
// minute more before it is ended as hung, with the exit code kHung.
inline constexpr unsigned kHung = 0xDEAD;
Outcome runInterruptedOnConsole(const std::filesystem::path& folder,
                                const std::filesystem::path& program,
                                const std::function<bool()>& ready);

// The same with the arguments of `launch`.
Outcome runInterruptedOnConsole(const std::filesystem::path& folder,
                                const std::filesystem::path& program, const Launch& launch,
                                const std::function<bool()>& ready);
#endif

}  // namespace installer::harness
