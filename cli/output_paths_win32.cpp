#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <string>

#include "cli/output_paths.h"

namespace q9::cli {
namespace {

std::string SystemReason(DWORD code) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

// The kind and identity of an open handle.
PathLook LookOf(HANDLE handle) {
  PathLook look;
  switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: look.kind = PathLook::Kind::Device; break;
    case FILE_TYPE_PIPE: look.kind = PathLook::Kind::Fifo; break;
    case FILE_TYPE_DISK: look.kind = PathLook::Kind::Regular; break;
    default: look.kind = PathLook::Kind::Other; break;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info)) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) look.kind = PathLook::Kind::Folder;
    look.device = info.dwVolumeSerialNumber;
    look.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  }
  return look;
}

}  // namespace

PathLook LookAtPath(const std::string& path) {
  // No access asked for: only what the name is. A folder opens with backup semantics.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  PathLook look;
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return look;
    look.kind = PathLook::Kind::Unknown;
    look.why = SystemReason(error);
    return look;
  }
  look = LookOf(handle);
  CloseHandle(handle);
  return look;
}

std::optional<PathLook> LookAtStandardOutput() {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return std::nullopt;
  return LookOf(handle);
}

std::FILE* OpenRegularFileForWriting(const std::string& path, std::string& why) {
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    why = SystemReason(GetLastError());
    return nullptr;
  }
  // Not emptied before it is known to be a file on a disk.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    why = "not a regular file";
    return nullptr;
  }
  if (!SetEndOfFile(handle)) {
    why = SystemReason(GetLastError());
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    why = "cannot be opened";
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);
    why = "cannot be opened";
  }
  return file;
}

}  // namespace q9::cli
