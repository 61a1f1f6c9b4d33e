#include <windows.h>

#include <chrono>
#include <string>

#include "cli/log_file.h"

namespace q9::cli {
namespace {

// Every writer locks this one byte far past any data, so readers of the lines are never
// kept out by the lock.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

std::string SystemReason(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' '))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

constexpr const char* kNotARegularFile = "not a regular file";

// Only a file on a disk is kept open: a pipe or a device is no record. An empty `why` with
// INVALID_HANDLE_VALUE means GetLastError tells the reason.
HANDLE OpenForAppend(const std::string& path, std::string& why) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    why = kNotARegularFile;
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

// Appends at the end (the caller holds the lock, so the end stays put), and cuts a write
// that failed part-way back to where it began: the file keeps whole lines.
bool WriteWholeOrNothing(HANDLE file, const std::string& text) {
  LARGE_INTEGER before{};
  if (!GetFileSizeEx(file, &before) || !SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
    return false;
  DWORD written = 0;
  if (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size())
    return true;
  const DWORD code = GetLastError();
  if (SetFilePointerEx(file, before, nullptr, FILE_BEGIN)) SetEndOfFile(file);
  SetLastError(code);
  return false;
}

bool EndsWithoutBreak(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return false;
  OVERLAPPED at{};
  const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart - 1);
  at.Offset = static_cast<DWORD>(last);
  at.OffsetHigh = static_cast<DWORD>(last >> 32);
  char byte = '\n';
  DWORD got = 0;
  return ReadFile(file, &byte, 1, &got, &at) && got == 1 && byte != '\n';
}

// Another writer holds the lock only for one write; one that holds it longer has hung, and
// the Download's record must not hang with it.
bool LockWithin(HANDLE file, OVERLAPPED& at, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return false;
    }
    Sleep(5);
  }
  return true;
}

}  // namespace

std::string CheckLogWritable(const std::string& path) {
  std::string why;
  HANDLE file = OpenForAppend(path, why);
  if (file == INVALID_HANDLE_VALUE) return why.empty() ? SystemReason(GetLastError()) : why;
  CloseHandle(file);
  return {};
}

std::string AppendLogLine(const std::string& path, const std::string& line,
                          std::chrono::milliseconds lockWait) {
  std::string why;
  HANDLE file = OpenForAppend(path, why);
  if (file == INVALID_HANDLE_VALUE) return why.empty() ? SystemReason(GetLastError()) : why;
  OVERLAPPED lockAt{};
  lockAt.OffsetHigh = kLockOffsetHigh;
  std::string error;
  if (!LockWithin(file, lockAt, lockWait)) {
    const DWORD code = GetLastError();
    error = code == ERROR_LOCK_VIOLATION ? kLogLockedTooLong : SystemReason(code);
  } else {
    const std::string text = (EndsWithoutBreak(file) ? "\n" : "") + line + "\n";
    if (!WriteWholeOrNothing(file, text)) error = SystemReason(GetLastError());
    UnlockFileEx(file, 0, 1, 0, &lockAt);
  }
  CloseHandle(file);
  return error;
}

}  // namespace q9::cli
