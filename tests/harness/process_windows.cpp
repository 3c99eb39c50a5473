// process.h on Windows: CreateProcessW with pipes for standard input and output, or with the
// harness's own console for standard output.

#include <windows.h>
// psapi.h needs the types of windows.h
#include <psapi.h>

#include <thread>

#include "tests/harness/files.h"
#include "tests/harness/process.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

const std::string kPrompt = "Press any key to exit...";

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;  // read end of its standard output, null when it writes to a console
  HANDLE input = nullptr;   // write end of its standard input, null when it has none
};

// A pipe of which only the child's end is inherited; the child would otherwise hold our end
// too and never see the end of its input.
bool makePipe(HANDLE& childEnd, HANDLE& ourEnd, bool childReads) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read, write;
  if (!CreatePipe(&read, &write, &inherited, 0)) return false;
  childEnd = childReads ? read : write;
  ourEnd = childReads ? write : read;
  return SetHandleInformation(ourEnd, HANDLE_FLAG_INHERIT, 0);
}

// Ctrl+C reaches every process on the console, the harness too, which carries on. Not by
// ignoring it (a null handler): children inherit that, and the program would ignore it too.
BOOL WINAPI carryOn(DWORD event) { return event == CTRL_C_EVENT; }

// The screen buffer of the harness's console, opened once; INVALID_HANDLE_VALUE when it has
// none. Inheritable, as a child's standard output must be.
HANDLE console() {
  static const HANDLE output = [] {
    SetConsoleCtrlHandler(carryOn, TRUE);
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, nullptr);
  }();
  return output;
}

// An argument as the C runtime reads it back from a command line: in quotes, with each quote
// escaped and the backslashes before one, or before the closing quote, doubled.
std::wstring quotedArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

std::wstring commandLineOf(const std::wstring& application, const Launch& launch) {
  std::wstring commandLine = L"\"" + application + L"\"";
  for (const std::string& argument : launch.arguments)
    commandLine += L" " + quotedArgument(widened(argument));
  if (!launch.commandLine.empty()) commandLine += L" " + widened(launch.commandLine);
  return commandLine;
}

// The first `count` processors of those the harness may run on.
DWORD_PTR firstProcessors(int count) {
  DWORD_PTR own = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &own, &system);
  DWORD_PTR kept = 0;
  for (DWORD_PTR bit = 1; bit != 0 && count > 0; bit <<= 1) {
    if (own & bit) kept |= bit, --count;
  }
  return kept;
}

// Standard output goes to a pipe that `output` reads, or with `onConsole` to the harness's
// console. With `launch.processors` the program starts held, until its processors are narrowed.
Child start(const fs::path& folder, const fs::path& program, const Launch& launch,
            bool onConsole = false) {
  Child child;
  HANDLE childOutput = onConsole ? console() : nullptr, childInput = nullptr;
  if (!onConsole && !makePipe(childOutput, child.output, false)) return {};
  if (launch.input != Input::Closed && !makePipe(childInput, child.input, true)) return {};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;  // none at all when null
  startup.hStdOutput = childOutput;
  startup.hStdError = launch.captureErrors ? childOutput : GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring application = fs::absolute(program).wstring();
  std::wstring commandLine = commandLineOf(application, launch);
  const DWORD flags =
      (launch.ownConsole ? CREATE_NEW_CONSOLE : 0) | (launch.processors > 0 ? CREATE_SUSPENDED : 0);
  if (CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                     nullptr, folder.c_str(), &startup, &child.process) &&
      launch.processors > 0) {
    SetProcessAffinityMask(child.process.hProcess, firstProcessors(launch.processors));
    ResumeThread(child.process.hThread);
  }
  if (!onConsole) CloseHandle(childOutput);
  if (childInput) CloseHandle(childInput);
  return child;
}

bool readSome(const Child& child, std::string& into) {
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(child.output, buffer, sizeof buffer, &read, nullptr) || read == 0) return false;
  into.append(buffer, read);
  return true;
}

void readUntilPrompt(const Child& child, std::string& output, const std::string& prompt) {
  while (output.find(prompt) == std::string::npos && readSome(child, output)) {
  }
}

void sendKey(const Child& child) {
  DWORD written;
  WriteFile(child.input, "\n", 1, &written, nullptr);
}

bool hasEnded(const Child& child) {
  return WaitForSingleObject(child.process.hProcess, 0) != WAIT_TIMEOUT;
}

// Read while the program waits for its key, when all its work is done: Wine keeps no memory
// figures of a process that has ended.
long peakMemoryKb(const Child& child) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(child.process.hProcess, &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

Outcome finish(Child& child, Outcome run) {
  if (child.input) CloseHandle(child.input);
  if (child.output) {
    while (readSome(child, run.output)) {
    }
    CloseHandle(child.output);
  }
  WaitForSingleObject(child.process.hProcess, INFINITE);
  DWORD code;
  if (GetExitCodeProcess(child.process.hProcess, &code)) run.exitCode = static_cast<int>(code);
  CloseHandle(child.process.hThread);
  CloseHandle(child.process.hProcess);
  return run;
}

}  // namespace

Outcome runIn(const fs::path& folder, const fs::path& program, Input input) {
  Child child = start(folder, program, Launch{.input = input});
  Outcome run;
  if (input == Input::OneByte) {
    readUntilPrompt(child, run.output, kPrompt);
    run.peakMemoryKb = peakMemoryKb(child);
    sendKey(child);
  }
  return finish(child, run);
}

Outcome runIn(const fs::path& folder, const fs::path& program, const Launch& launch) {
  Child child = start(folder, program, launch);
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
  held.input = Input::Empty;
  Child child = start(folder, program, held);
  Outcome run;
  readUntilPrompt(child, run.output, prompt);
  std::this_thread::sleep_for(hold);
  run.waitedForKey = !hasEnded(child);
  sendKey(child);
  return finish(child, run);
}

std::optional<unsigned> consoleMode() {
  DWORD mode;
  if (!GetConsoleMode(console(), &mode)) return std::nullopt;
  return mode;
}

void setConsoleMode(unsigned mode) { SetConsoleMode(console(), mode); }

void clearConsole() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(console(), &screen)) return;
  const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
  DWORD written;
  FillConsoleOutputCharacterW(console(), L' ', cells, COORD{0, 0}, &written);
  SetConsoleCursorPosition(console(), COORD{0, 0});
}

std::string consoleText() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(console(), &screen)) return {};
  std::wstring text(static_cast<size_t>(screen.dwSize.X) * static_cast<size_t>(screen.dwSize.Y),
                    L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console(), text.data(), static_cast<DWORD>(text.size()), COORD{0, 0},
                              &read);
  text.resize(read);
  return narrowed(text);
}

std::vector<unsigned short> consoleAttributes() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!GetConsoleScreenBufferInfo(console(), &screen)) return {};
  std::vector<WORD> attributes(static_cast<size_t>(screen.dwSize.X) *
                               static_cast<size_t>(screen.dwSize.Y));
  DWORD read = 0;
  ReadConsoleOutputAttribute(console(), attributes.data(), static_cast<DWORD>(attributes.size()),
                             COORD{0, 0}, &read);
  attributes.resize(read);
  return {attributes.begin(), attributes.end()};
}

std::string consoleTitle() {
  std::wstring title(32 * 1024, L'\0');
  title.resize(GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size())));
  return narrowed(title);
}

void setConsoleTitle(const std::string& title) { SetConsoleTitleW(widened(title).c_str()); }

Outcome runOnConsole(const fs::path& folder, const fs::path& program) {
  Child child = start(folder, program, Launch{.input = Input::Closed}, true);
  return finish(child, {});
}

Outcome runInterruptedOnConsole(const fs::path& folder, const fs::path& program,
                                const std::function<bool()>& ready) {
  return runInterruptedOnConsole(folder, program, Launch{}, ready);
}

Outcome runInterruptedOnConsole(const fs::path& folder, const fs::path& program,
                                const Launch& launch, const std::function<bool()>& ready) {
  Launch held = launch;
  held.input = Input::Empty;
  Child child = start(folder, program, held, true);
  while (!hasEnded(child)) {
    if (ready()) {
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      if (WaitForSingleObject(child.process.hProcess, 30000) == WAIT_OBJECT_0) break;
      CloseHandle(child.input);
      child.input = nullptr;
      if (WaitForSingleObject(child.process.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(child.process.hProcess, kHung);
      break;
    }
    Sleep(1);
  }
  return finish(child, {});
}

struct Started::Process {
  Child child;
};

Started::Started(const fs::path& folder, const fs::path& program)
    : process_(new Process{start(folder, program, Launch{.input = Input::Empty})}) {}

Started::~Started() {
  if (!finished_) finish();
}

bool Started::showed(const std::string& text) {
  while (output_.find(text) == std::string::npos && output_.find(kPrompt) == std::string::npos) {
    if (!readSome(process_->child, output_)) break;
  }
  return output_.find(text) != std::string::npos;
}

Outcome Started::finish() {
  finished_ = true;
  sendKey(process_->child);
  Outcome run;
  run.output = output_;
  return harness::finish(process_->child, run);
}

}  // namespace installer::harness
