#include "cli/output_paths.h"

#include <filesystem>
#include <system_error>

namespace q9::cli {
namespace {

using Kind = PathLook::Kind;

// Why a path of this kind is not written; empty for what `folder` asks for, or a free name.
std::string KindProblem(const PathLook& look, bool folder) {
  const char* wanted = folder ? ", not a folder" : ", not a regular file";
  switch (look.kind) {
    case Kind::Missing: return {};
    case Kind::Regular: return folder ? std::string("a file") + wanted : "";
    case Kind::Folder: return folder ? "" : std::string("a folder") + wanted;
    case Kind::Fifo: return std::string("a FIFO") + wanted;
    case Kind::Device: return std::string("a device") + wanted;
    case Kind::Other: return std::string(wanted + 2);
    case Kind::Unknown: return look.why;
  }
  return std::string(wanted + 2);
}

// A free name as the system would resolve it: its folders' links followed.
std::string FreeNameKey(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, ec);
  return (ec ? absolute : resolved).lexically_normal().string();
}

struct Seen {
  const PlannedOutput* output;
  PathLook look;
  std::string freeName;  // for a Missing look
};

}  // namespace

OutputProblem CheckOutputs(const std::vector<std::string>& inputs,
                           const std::vector<PlannedOutput>& outputs,
                           const std::string& standardOutput) {
  const std::optional<PathLook> out = LookAtStandardOutput();
  std::vector<PathLook> loaded;
  for (const std::string& input : inputs) loaded.push_back(LookAtPath(input));
  std::vector<Seen> seen;
  for (const PlannedOutput& output : outputs) {
    auto refuse = [&](const std::string& why) {
      return OutputProblem{"Can't write " + output.what, output.path + ": " + why};
    };
    const PathLook look = LookAtPath(output.path);
    if (output.path == kStandardOutputName || (out && look.SameFileAs(*out)))
      return refuse("standard output, which carries " + standardOutput);
    if (const std::string why = KindProblem(look, output.folder); !why.empty()) return refuse(why);
    if (output.folder) continue;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (look.SameFileAs(loaded[i])) return refuse("the same file as " + inputs[i] + ", a file to load");
    const std::string freeName = look.kind == Kind::Missing ? FreeNameKey(output.path) : "";
    for (const Seen& other : seen) {
      const bool same = look.kind == Kind::Missing
                            ? other.look.kind == Kind::Missing && other.freeName == freeName
                            : look.SameFileAs(other.look);
      if (same) return refuse("the same file as " + other.output->what + " (" + other.output->path + ")");
    }
    seen.push_back({&output, look, freeName});
  }
  return {};
}

}  // namespace q9::cli
