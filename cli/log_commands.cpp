// log-summary: counts of OK! and ERROR! per day and file set in a file written by
// `download --log`.
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/log_summary.h"

namespace q9::cli {

void AddLogCommands(CLI::App& app, int& exitCode) {
  auto file = std::make_shared<std::string>();
  auto* summary = app.add_subcommand(
      "log-summary", "Count the OK! and ERROR! Downloads of a --log file per day and file set");
  summary->add_option("FILE", *file, "the file download --log appended to")->required();
  summary->callback([file, &exitCode] {
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      std::cerr << "q9flash: cannot read " << *file << "\n";
      exitCode = 1;
      return;
    }
    std::cout << SummarizeLog(in);
    exitCode = 0;
  });
}

}  // namespace q9::cli
