#pragma once
// A scratch directory per test, files written into it, and an Intel HEX line builder that
// computes checksums on its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "images/image_store.h"
#include "tests/support/recording_ui.h"

namespace q9::test {

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t start) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(start + i * 7);
  return bytes;
}

// One record ":NNAAAATT<data>CC" with a correct checksum unless `checksumDelta` is set.
inline std::string HexLine(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                           int checksumDelta = 0) {
  char field[3];
  std::string line = ":";
  unsigned sum = 0;
  auto put = [&](unsigned byte) {
    std::snprintf(field, sizeof field, "%02X", byte & 0xFF);
    line += field;
    sum += byte;
  };
  put(static_cast<unsigned>(data.size()));
  put(address >> 8);
  put(address & 0xFF);
  put(type);
  for (uint8_t b : data) put(b);
  const unsigned checksum = (256 - (sum & 0xFF) + static_cast<unsigned>(checksumDelta)) & 0xFF;
  std::snprintf(field, sizeof field, "%02X", checksum);
  line += field;
  return line;
}

inline std::string ExtendedLinear(uint16_t upper) {
  return HexLine(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

class FileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps two runs of the suites on one machine out of each other's way.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("q9images_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 public:  // for table rows that make their own files
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(PathOf(name), std::ios::binary) << content;
    return PathOf(name);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }

 protected:

  std::filesystem::path dir_;
  ImageStore store_;
  RecordingUi ui_;
};

}  // namespace q9::test
