#include <windows.h>
// psapi.h needs the types of windows.h
#include <psapi.h>

#include <string>
#include <thread>

#include "process.h"

namespace installer::harness {
namespace {

namespace fs = std::filesystem;

const std::string kPrompt = "Press any key to exit...";

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;  // read end of its standard output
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

Child start(const fs::path& folder, const fs::path& program, bool withInput) {
  Child child;
  HANDLE childOutput, childInput = nullptr;
  if (!makePipe(childOutput, child.output, false)) return {};
  if (withInput && !makePipe(childInput, child.input, true)) return {};
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;  // none at all when null
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring application = fs::absolute(program).wstring();
  std::wstring commandLine = L"\"" + application + L"\"";
  CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                 folder.c_str(), &startup, &child.process);
  CloseHandle(childOutput);
  if (childInput) CloseHandle(childInput);
  return child;
}

bool readSome(HANDLE output, std::string& into) {
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(output, buffer, sizeof buffer, &read, nullptr) || read == 0) return false;
  into.append(buffer, read);
  return true;
}

void readUntilPrompt(const Child& child, std::string& output) {
  while (output.find(kPrompt) == std::string::npos && readSome(child.output, output)) {
  }
}

void sendKey(Child& child) {
  DWORD written;
  WriteFile(child.input, "\n", 1, &written, nullptr);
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
  while (readSome(child.output, run.output)) {
  }
  CloseHandle(child.output);
  WaitForSingleObject(child.process.hProcess, INFINITE);
  DWORD code;
  if (GetExitCodeProcess(child.process.hProcess, &code)) run.exitCode = static_cast<int>(code);
  CloseHandle(child.process.hThread);
  CloseHandle(child.process.hProcess);
  return run;
}

}  // namespace

Outcome runIn(const fs::path& folder, const fs::path& program, Input input) {
  Child child = start(folder, program, input != Input::Closed);
  Outcome run;
  if (input == Input::OneByte) {
    readUntilPrompt(child, run.output);
    run.peakMemoryKb = peakMemoryKb(child);
    sendKey(child);
  }
  return finish(child, run);
}

Outcome runHoldingKey(const fs::path& folder, const fs::path& program,
                      std::chrono::milliseconds hold) {
  Child child = start(folder, program, true);
  Outcome run;
  readUntilPrompt(child, run.output);
  std::this_thread::sleep_for(hold);
  run.waitedForKey = WaitForSingleObject(child.process.hProcess, 0) == WAIT_TIMEOUT;
  sendKey(child);
  return finish(child, run);
}

TempFolder::TempFolder() {
  static unsigned made = 0;
  const std::string prefix = "installer-test-" + std::to_string(GetCurrentProcessId()) + "-";
  while (path_.empty()) {
    fs::path candidate = fs::temp_directory_path() / (prefix + std::to_string(made++));
    std::error_code error;
    if (fs::create_directory(candidate, error)) path_ = candidate;
    if (error) return;
  }
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace installer::harness
