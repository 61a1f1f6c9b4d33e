// info, export and pack: load files as Load File would, then show, extract or repack them.
// info shows what every load did; export and pack stop at the first file that fails to load
// and write nothing then. What they write is written whole or not at all. Results go to
// standard output, the message boxes to standard error.
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/file_report.h"
#include "cli/set_rules.h"
#include "images/load_file.h"
#include "images/messages.h"
#include "images/whole_file_writer.h"

namespace q9::cli {
namespace {

struct FileOptions {
  std::vector<std::string> files;
  bool json = false;
  std::string mcuOut;
  std::string q9Out;
  std::string packOut;
};

void LoadAll(ImageStore& store, Ui& ui, const std::vector<std::string>& files) {
  for (const auto& file : files) LoadChosenFile(store, ui, file);
}

// Loads in order and stops at the first file that fails or breaks the rules of a set: a set
// with such a file is not the set that was asked for, and nothing is written from it.
bool LoadSet(ImageStore& store, Ui& ui, const std::vector<std::string>& files) {
  SetRules rules;
  for (const auto& file : files) {
    std::string refusal = rules.BeforeLoading(file);
    if (refusal.empty()) {
      if (!LoadChosenFile(store, ui, file)) return false;
      refusal = rules.AfterLoading(file, store);
    }
    if (!refusal.empty()) {
      ui.ShowMessage(refusal);
      return false;
    }
  }
  return true;
}

void WriteImage(const std::string& path, std::span<const uint8_t> bytes, Ui& ui) {
  const WholeFileWrite written = WriteWholeFile(path, {bytes});
  if (written.ok()) return;
  ui.ShowDetailedMessage(written.outcome == WholeFileWrite::Outcome::CannotCreate
                             ? messages::kErrorOpeningFile
                             : messages::kErrorWritingFile,
                         path + ": " + written.failure);
}

int Finish(const MessageCollectingUi& ui) { return ui.messages.empty() ? 0 : 1; }

}  // namespace

void AddFileCommands(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<FileOptions>();

  auto* info = app.add_subcommand("info", "Load files as Load File would and show the result");
  info->add_option("FILE", options->files, "files to load, in order")->required();
  info->add_flag("--json", options->json, "print one JSON object");
  info->callback([options, &exitCode] {
    ImageStore store;
    MessageCollectingUi ui;
    LoadAll(store, ui, options->files);
    if (options->json) {
      std::cout << InfoJson(store, ui.messages);
    } else {
      std::cerr << MessageLines(ui.messages);
      std::cout << InfoText(store);
    }
    exitCode = Finish(ui);
  });

  auto* exportCommand =
      app.add_subcommand("export", "Load files, then write the MCU and Q9 images as raw files");
  exportCommand->add_option("--mcu", options->mcuOut, "file for McuImage[0, McuLength)");
  exportCommand->add_option("--q9", options->q9Out, "file for Q9Image[0, Q9Length)");
  exportCommand->add_option("FILE", options->files, "files to load, in order")->required();
  exportCommand->callback([options, &exitCode] {
    if (options->mcuOut.empty() && options->q9Out.empty())
      throw CLI::ValidationError("export", "nothing to write: give --mcu FILE, --q9 FILE or both");
    ImageStore store;
    MessageCollectingUi ui;
    if (!LoadSet(store, ui, options->files)) {
      std::cerr << MessageLines(ui.messages);
      exitCode = 1;
      return;
    }
    if (!options->mcuOut.empty())
      WriteImage(options->mcuOut, std::span(store.mcuImage).first(store.McuLength), ui);
    if (!options->q9Out.empty())
      WriteImage(options->q9Out, std::span(store.q9Image).first(store.Q9Length), ui);
    std::cerr << MessageLines(ui.messages);
    exitCode = Finish(ui);
  });

  auto* pack = app.add_subcommand("pack", "Load files, then Save as an STB container");
  pack->add_option("-o,--output", options->packOut, "the container to write")->required();
  pack->add_option("FILE", options->files, "files to load, in order")->required();
  pack->callback([options, &exitCode] {
    ImageStore store;
    MessageCollectingUi ui;
    if (!LoadSet(store, ui, options->files)) {
      std::cerr << MessageLines(ui.messages);
      exitCode = 1;
      return;
    }
    Saveas1Click(store, ui, [options] { return std::optional<std::string>(options->packOut); });
    std::cerr << MessageLines(ui.messages);
    exitCode = Finish(ui);
  });
}

}  // namespace q9::cli
