// stm32flash, an independent AN3155 client, against q9sim over its pseudo-terminal in real
// time, on every MCU q9sim can be: write with verify, read back, compare. stm32flash knows
// each part's flash layout by its product ID, so a model whose pages or sectors disagree
// with its ID fails the verify of a rewrite. Keeps the bootloader model honest.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

const char* kStm32flash = "/usr/bin/stm32flash";

int RunTool(const std::vector<std::string>& args) {
  std::string command = "timeout 120";
  for (const auto& a : args) command += " '" + a + "'";
  command += " > /dev/null 2>&1";
  return std::system(command.c_str());
}

std::vector<char> RandomBytes(size_t size, unsigned stream) {
  std::vector<char> bytes(size);
  std::mt19937 random(stream);
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

class Stm32flashAgainstQ9sim : public ::testing::TestWithParam<const char*> {};

// A write from the flash start; then old data at 0x08014000 and a rewrite from 0x08010000
// over it, which verifies only if the erase stm32flash asks for clears what the part would.
TEST_P(Stm32flashAgainstQ9sim, WritesRewritesVerifiesAndReadsBack) {
  if (access(kStm32flash, X_OK) != 0) GTEST_SKIP() << "stm32flash is not installed";
  q9::test::Q9simProcess sim(Q9SIM_PATH, {"--mcu", GetParam()});
  ASSERT_FALSE(sim.Path().empty());

  const q9::test::ScratchDir scratch("q9-stm32flash");
  const auto& dir = scratch.Path();
  auto file = [&](const char* name, const std::vector<char>& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    return (dir / name).string();
  };
  const std::vector<char> start = RandomBytes(3000, 7);
  const std::vector<char> old = RandomBytes(16 * 1024, 8);
  const std::vector<char> rewrite = RandomBytes(20 * 1024, 9);
  const std::vector<std::string> line = {kStm32flash, "-m", "8n1", "-b", "230400"};
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), line.begin(), line.end());
    args.push_back(sim.Path());
    return RunTool(args);
  };
  EXPECT_EQ(run({"-w", file("start.bin", start), "-v"}), 0);
  EXPECT_EQ(run({"-w", file("old.bin", old), "-S", Hex(0x08014000)}), 0);
  EXPECT_EQ(run({"-w", file("rewrite.bin", rewrite), "-v", "-S", Hex(0x08010000)}), 0);
  for (const auto& [address, expected] :
       {std::pair{0x08000000u, start}, std::pair{0x08010000u, rewrite}}) {
    const auto back = dir / "back.bin";
    std::filesystem::remove(back);
    EXPECT_EQ(run({"-r", back.string(), "-S", Hex(address) + ":" + std::to_string(expected.size())}), 0);
    std::ifstream in(back, std::ios::binary);
    const std::vector<char> readBack((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(readBack, expected) << Hex(address);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMcu, Stm32flashAgainstQ9sim, ::testing::Values("stm32", "gd32", "stm32v3"));

}  // namespace
