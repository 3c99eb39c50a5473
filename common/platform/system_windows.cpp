/*
 * Bridges the program's UTF-8 to the wide Windows API: string conversions, one-line error
 * messages, and the path form every file call takes. systemPath widens a path strictly, lets
 * GetFullPathNameW resolve it as the system would a typed path, then literalPath adds the "\\?\"
 * or "\\?\UNC\" prefix. Conversion and path failures return the Windows error code, which
 * systemError turns into a message naming the path as given.
 */
#include "common/platform/system_windows.h"

#include <algorithm>

namespace installer::platform {

std::expected<std::wstring, DWORD> widened(std::string_view text, bool strict) {
  if (text.empty()) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(text.size());
  // Measured first with no buffer; the second call fills exactly that many UTF-16 units.
  int size = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (size == 0) return std::unexpected(GetLastError());
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), length, wide.data(), size);
  return wide;
}

std::string narrowed(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

// Messages end with CR LF, and a carriage return must never reach the console or a log.
std::string reason(DWORD code) {
  wchar_t text[1024];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text / sizeof text[0], nullptr);
  if (length == 0) return "error " + std::to_string(code);
  std::wstring message(text, length);
  // Trailing line ends go first, so that only inner line breaks become spaces.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  std::erase(message, L'\r');
  std::replace(message.begin(), message.end(), L'\n', L' ');
  return narrowed(message);
}

std::unexpected<Error> systemError(const char* operation, const std::string& path, DWORD code) {
  return fail(std::string(operation) + " " + path + ": " + reason(code));
}

std::expected<std::wstring, DWORD> fullPath(const std::string& path) {
  auto relative = widened(path, true);
  if (!relative) return relative;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    // GetFullPathNameW returns the length without terminator when it fits, else the size needed
    // with it: a 300-character result in 260 units returns 301, then 300 after resizing.
    DWORD size =
        GetFullPathNameW(relative->c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0) return std::unexpected(GetLastError());
    const bool fitted = size < full.size();
    full.resize(size);
    if (fitted) return full;
  }
}

std::wstring literalPath(std::wstring full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  // A network path "\\server\share" becomes "\\?\UNC\server\share".
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::expected<std::wstring, DWORD> systemPath(const std::string& path) {
  if (path.starts_with("\\\\?\\")) return widened(path, true);
  auto full = fullPath(path);
  if (!full) return full;
  return literalPath(std::move(*full));
}

}  // namespace installer::platform
