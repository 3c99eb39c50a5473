// The process, on Windows: its set-up, the console's interruptions and the end, its own file, the
// local time and the processors it may use.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <string>

#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {
namespace {

// Whether an interruption came, and the event that tells a wait of it (see prepareProcess).
std::atomic<bool> interrupted = false;
HANDLE interruption = nullptr;

// The console's control handler runs on a thread of its own, while the main thread may hold a lock
// (the heap's, the C runtime's) that ending the process takes: ended from here, the process could
// hang. So the handler only tells the main thread, which ends the process at its next step. For a
// closed window the system ends the process once the handler returns, so that one waits.
BOOL WINAPI onInterruption(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  interrupted = true;
  SetEvent(interruption);
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

// The console's interruptions go to onInterruption.
void prepareProcess() {
  interruption = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onInterruption, TRUE);
  prepareConsole();
}

HANDLE interruptionEvent() { return interruption; }

// They wait for the main thread from prepareProcess on.
void deferInterruptions() {}

bool interruptionPending() { return interrupted; }

void endInterrupted() {
  restoreConsole();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

void allowInterruptions() {
  if (interrupted) endInterrupted();
}

void exitProcess(int code) {
  if (interrupted) endInterrupted();
  restoreConsole();
  ExitProcess(static_cast<UINT>(code));
}

const char* executableFile() {
  static const std::string path = [] {
    std::wstring name(32768, L'\0');  // the longest path Windows has
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(length);
    return narrowed(name);
  }();
  return path.c_str();
}

std::tm localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  std::tm local{};
  local.tm_year = now.wYear - 1900;
  local.tm_mon = now.wMonth - 1;
  local.tm_mday = now.wDay;
  local.tm_hour = now.wHour;
  local.tm_min = now.wMinute;
  local.tm_sec = now.wSecond;
  local.tm_wday = now.wDayOfWeek;
  return local;
}

// A process whose threads run in several processor groups gets no mask; it then has the machine's.
unsigned usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
    return std::max<DWORD>(1, GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

// The C runtime's, as the C++ library's std::random_device uses it, without that class's name
// string, which would bring the library's whole std::string into the installer (some 20 KB).
std::uint32_t randomNumber() {
  unsigned int value = 0;
  rand_s(&value);  // which fails only for a null pointer
  return value;
}

}  // namespace installer::platform
