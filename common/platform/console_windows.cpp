// The console, on Windows: UTF-16 for a console window, colour sequences where it interprets
// them and the console's own colours elsewhere, and its mode and title put back as they were.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "common/platform/console_text.h"
#include "common/platform/platform.h"
#include "common/platform/system_windows.h"

namespace installer::platform {
namespace {

bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// Standard output's console mode at start, kept when the program changed it: the console is
// shared with the shell that started the program, which gets it back as it was.
std::optional<DWORD> originalConsoleMode;

// The console window's title before setConsoleTitle first changed it.
std::optional<std::wstring> originalTitle;

// Whether the window shows another title than that one. Put back once: a console on a terminal
// passes every change on to it.
std::atomic<bool> titleChanged = false;

void restoreConsoleTitle() {
  if (titleChanged.exchange(false)) SetConsoleTitleW(originalTitle->c_str());
}

// The title of the console the process is attached to; none when it has no console. A title is
// at most 64 KB long, terminator included.
std::optional<std::wstring> currentTitle() {
  std::wstring title(32 * 1024, L'\0');
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetConsoleTitleW(title.data(), static_cast<DWORD>(title.size()));
  if (length == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
  title.resize(std::min<size_t>(length, title.size() - 1));
  return title;
}

// A console shows UTF-16; bytes written to it would go through its code page.
void writeConsole(HANDLE out, std::string_view text) {
  auto wide = widened(text, false);
  if (!wide) return;
  DWORD written;
  WriteConsoleW(out, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
}

// Wine's own ntdll tells its version; Windows' has no such function.
ConsoleHost consoleHost() {
  static const ConsoleHost host = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") ? ConsoleHost::Wine
                                                              : ConsoleHost::Windows;
  }();
  return host;
}

// Each piece in the colours its sequences name, then the console's own colours again.
void writeColoured(HANDLE out, std::string_view text) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  const bool known = GetConsoleScreenBufferInfo(out, &screen);
  const WORD own = known ? screen.wAttributes : WORD{0x07};
  WORD shown = own;
  for (const ColouredText& piece : colouredPieces(text, own)) {
    if (known && piece.attributes != shown) SetConsoleTextAttribute(out, piece.attributes);
    shown = piece.attributes;
    writeConsole(out, piece.text);
  }
  if (known && shown != own) SetConsoleTextAttribute(out, own);
}

// Writes to the standard handle `which` as writeStdout describes.
void writeStandard(DWORD which, std::string_view text) {
  restoreConsoleTitle();
  HANDLE out = GetStdHandle(which);
  if (!isValid(out)) return;
  DWORD mode;
  const bool console = GetConsoleMode(out, &mode);
  switch (stdoutForm(console ? std::optional<unsigned>(mode) : std::nullopt, consoleHost())) {
    case StdoutForm::Sequences:
      return writeConsole(out, text);
    case StdoutForm::Attributes:
      return writeColoured(out, text);
    case StdoutForm::Bytes:
      break;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    if (written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace

// A console shows colour sequences as written unless asked to interpret them, and the shell
// does not ask for its children. One that cannot (before Windows 10) keeps its mode, and
// writeStdout then gives the colours as the console's attributes, as it does for Wine's.
void prepareConsole() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!isValid(out) || !GetConsoleMode(out, &mode)) return;
  const DWORD wanted = withSequencesInterpreted(mode);
  if (wanted != mode && SetConsoleMode(out, wanted)) originalConsoleMode = mode;
}

void restoreConsole() {
  if (originalConsoleMode) SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), *originalConsoleMode);
  restoreConsoleTitle();
}

void writeStdout(std::string_view text) { writeStandard(STD_OUTPUT_HANDLE, text); }

void writeStderr(std::string_view text) { writeStandard(STD_ERROR_HANDLE, text); }

bool stderrIsTerminal() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  return isValid(error) && GetConsoleMode(error, &mode);
}

// Explorer's start gives the program a console of its own; a shell shares its own with it.
bool ownsItsConsole() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

// Only the console that standard output shows in: output to a file or a pipe is all the program
// changes then.
std::optional<std::string> consoleTitle() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!isValid(out) || !GetConsoleMode(out, &mode)) return std::nullopt;
  auto title = currentTitle();
  if (!title) return std::nullopt;
  return narrowed(*title);
}

// The title it had is read again here, in UTF-16, so that it comes back exactly as it was.
void setConsoleTitle(const std::string& title) {
  if (!originalTitle) originalTitle = currentTitle();
  if (!originalTitle) return;
  auto wide = widened(title, false);
  if (!wide) return;
  titleChanged = true;
  SetConsoleTitleW(wide->c_str());
}

namespace {

DWORD WINAPI readByte(void* in) {
  char byte;
  DWORD read;
  ReadFile(static_cast<HANDLE>(in), &byte, 1, &read, nullptr);
  return 0;
}

}  // namespace

// The read runs on a thread of its own, which an interruption leaves to the end of the process: a
// read of a pipe would not end for it.
void waitForByte() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!isValid(in)) return;
  HANDLE reader = CreateThread(nullptr, 0, readByte, in, 0, nullptr);
  if (!reader) {
    readByte(in);
    return;
  }
  const HANDLE ends[] = {reader, interruptionEvent()};
  WaitForMultipleObjects(2, ends, FALSE, INFINITE);
  CloseHandle(reader);
}

}  // namespace installer::platform
