// log-summary: counts of OK!, ERROR! and Stopped per day and file set in a file written by
// `download --log`.
#include <filesystem>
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
      "log-summary", "Count the OK!, ERROR! and Stopped Downloads of a --log file per day and file set");
  summary->add_option("FILE", *file, "the file download --log appended to")->required();
  summary->callback([file, &exitCode] {
    // Only a file: a FIFO or a device (/dev/zero) could feed it for ever, and a directory
    // has no lines at all.
    std::error_code ec;
    const auto type = std::filesystem::status(*file, ec).type();
    std::ifstream in;
    if (type == std::filesystem::file_type::regular) in.open(*file, std::ios::binary);
    if (!in.is_open()) {
      const char* why = type == std::filesystem::file_type::not_found ? ": no such file"
                        : type == std::filesystem::file_type::regular ? ""
                                                                     : ": not a regular file";
      std::cerr << "q9flash: cannot read " << *file << why << "\n";
      exitCode = 1;
      return;
    }
    std::cout << SummarizeLog(in);
    exitCode = 0;
  });
}

}  // namespace q9::cli
