// Reading the Intel HEX of a full 4 MiB image (16-byte records, about 11.5 MB of text).
// Q9_BENCH_HEX_FILE names a file to read instead of the generated one; compare-srec.sh
// uses it to time srec_cat on the same file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/quiet_ui.h"
#include "images/hex_reader.h"
#include "images/image_store.h"

namespace {

void AppendRecord(std::string& text, uint8_t type, uint16_t address, const uint8_t* data,
                  size_t size) {
  char field[3];
  unsigned sum = 0;
  auto put = [&](unsigned byte) {
    std::snprintf(field, sizeof field, "%02X", byte & 0xFF);
    text += field;
    sum += byte;
  };
  text += ':';
  put(static_cast<unsigned>(size));
  put(address >> 8u);
  put(address & 0xFFu);
  put(type);
  for (size_t i = 0; i < size; ++i) put(data[i]);
  put((256 - (sum & 0xFF)) & 0xFF);
  text += "\r\n";
}

// The HEX text of a pseudo-random 4 MiB image at 0x08000000, 16 bytes per record.
const std::string& FullImageHex() {
  static const std::string text = [] {
    std::vector<uint8_t> image(q9::kImageSize);
    uint32_t state = 0x12345678;
    for (auto& b : image) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(state >> 24);
    }
    std::string hex;
    hex.reserve(12'000'000);
    for (size_t offset = 0; offset < image.size(); offset += 16) {
      if (offset % 0x10000 == 0) {
        const uint8_t upper[2] = {0x08, static_cast<uint8_t>(offset >> 16)};
        AppendRecord(hex, 4, 0, upper, 2);
      }
      AppendRecord(hex, 0, static_cast<uint16_t>(offset & 0xFFFF), &image[offset], 16);
    }
    AppendRecord(hex, 1, 0, nullptr, 0);
    return hex;
  }();
  return text;
}

void BM_ReadHexText(benchmark::State& state) {
  const std::string& text = FullImageHex();
  std::vector<uint8_t> image(q9::kImageSize, 0xFF);
  q9::QuietUi ui;
  for (auto _ : state) {
    const auto outcome = q9::ReadHexText(text, image, ui);
    benchmark::DoNotOptimize(outcome);
    benchmark::ClobberMemory();
  }
  if (ui.messages) state.SkipWithError(ui.lastMessage.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHexText)->Unit(benchmark::kMillisecond);

// From the file on disk into the store, as Load File does.
void BM_LoadHexFile(benchmark::State& state) {
  const char* given = std::getenv("Q9_BENCH_HEX_FILE");
  std::string path;
  if (given) {
    path = given;
  } else {
    path = (std::filesystem::temp_directory_path() / "q9_images_bench.hex").string();
    std::ofstream(path, std::ios::binary) << FullImageHex();
  }
  q9::ImageStore store;
  store.openFileName = path;
  q9::QuietUi ui;
  for (auto _ : state) {
    benchmark::DoNotOptimize(q9::LoadHexFile(store, ui));
    benchmark::ClobberMemory();
  }
  if (ui.messages) state.SkipWithError(ui.lastMessage.c_str());
  state.counters["mcu_length"] = store.McuLength;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  if (!given) std::filesystem::remove(path);
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
