#include "cli/file_set.h"

#include "cli/set_rules.h"
#include "app/sha256.h"
#include "images/file_bytes.h"
#include "images/load_file.h"

namespace q9::cli {
namespace {

// Larger than any file a loader takes (a HEX file of a whole 4 MiB image is about 12 MiB).
constexpr size_t kLargestDigestedFile = size_t{64} << 20;

struct Digest {
  FileBytes read;
  RecordedFile file;
};

Digest DigestOf(const std::string& path) {
  Digest d;
  d.file.name = path;
  Sha256 sha;
  d.read = ReadFileInPieces(path, kLargestDigestedFile, [&](std::string_view piece) {
    sha.Add(piece);
    d.file.size += piece.size();
    return true;
  });
  d.file.sha256 = HexDigest(sha.Finish());
  return d;
}

bool Whole(const Digest& d) { return d.read.opened && !d.read.truncated; }

}  // namespace

bool LoadFileSet(const std::vector<std::string>& files, bool digests, Ui& ui, LoadedSet& set) {
  SetRules rules;
  for (const auto& path : files) {
    if (const std::string refusal = rules.BeforeLoading(path); !refusal.empty()) {
      ui.ShowMessage(refusal);
      return false;
    }
    const Digest before = digests ? DigestOf(path) : Digest{};
    if (!LoadChosenFile(*set.store, ui, path)) return false;
    if (const std::string refusal = rules.AfterLoading(path, *set.store); !refusal.empty()) {
      ui.ShowMessage(refusal);
      return false;
    }
    if (!digests) {
      set.files.push_back({path, 0, {}});
      continue;
    }
    const Digest after = DigestOf(path);
    if (!Whole(after)) {
      ShowCannotRead(ui, path, after.read);
      return false;
    }
    if (!Whole(before) || before.file.sha256 != after.file.sha256 ||
        before.file.size != after.file.size) {
      ui.ShowDetailedMessage(kFileChangedMessage, path);
      return false;
    }
    set.files.push_back(after.file);
  }
  return true;
}

}  // namespace q9::cli
