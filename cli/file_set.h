#pragma once
// The firmware set of a download: its files loaded once, in order, as Load File would load
// them, before any port is opened; every port then writes from the same store.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/download_record.h"
#include "images/image_store.h"
#include "ui/ui.h"

namespace q9::cli {

struct LoadedSet {
  std::unique_ptr<ImageStore> store = std::make_unique<ImageStore>();
  std::vector<RecordedFile> files;  // names; sizes and SHA-256 when asked for
  std::optional<RecordedJob> job;   // the job the set came from, when it came from one
};

inline constexpr const char* kFileChangedMessage =
    "The file changed while it was loaded!\n\nPlease Download again.";

// Loads `files` into set.store; false after the message box of the first file that did not
// load, or that breaks the rules of a set (cli/set_rules.h): all or nothing, the set is not
// the one asked for. With `digests`, each file's size
// and SHA-256 are taken from its bytes just before and just after it is loaded; a file whose
// bytes differ between the two did not load either.
bool LoadFileSet(const std::vector<std::string>& files, bool digests, Ui& ui, LoadedSet& set);

}  // namespace q9::cli
