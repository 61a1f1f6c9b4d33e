#include "app/station_counters.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "images/whole_file_writer.h"

namespace q9 {

std::string CountersLine(const StationCounters& c) {
  std::string text = "pass " + std::to_string(c.pass) + "  fail " + std::to_string(c.fail) +
                     "  stopped " + std::to_string(c.stopped) + "  yield ";
  const unsigned ended = c.pass + c.fail;
  if (ended == 0) return text + "-";
  char yield[16];
  std::snprintf(yield, sizeof yield, "%.1f %%", 100.0 * c.pass / ended);
  return text + yield;
}

bool CounterFile::Load(std::string* error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec) && !ec) return true;  // none yet
    if (error) *error = "cannot read " + path_;
    return false;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  std::map<std::string, StationCounters> read;
  bool ok = json.is_object();
  for (auto it = json.begin(); ok && it != json.end(); ++it) {
    const nlohmann::json& one = it.value();
    auto count = [&](const char* key, unsigned& into) {
      const auto found = one.find(key);
      ok = ok && found != one.end() && found->is_number_unsigned();
      if (ok) into = found->get<unsigned>();
    };
    ok = one.is_object();
    StationCounters c;
    count("pass", c.pass);
    count("fail", c.fail);
    count("stopped", c.stopped);
    if (ok) read[it.key()] = c;
  }
  if (!ok) {
    if (error) *error = path_ + " is not a station counter file";
    return false;
  }
  counters_ = std::move(read);
  return true;
}

StationCounters CounterFile::Of(const std::string& station) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = counters_.find(station);
  return found == counters_.end() ? StationCounters{} : found->second;
}

bool CounterFile::Count(const std::string& station, Verdict verdict, std::string* error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  StationCounters& c = counters_[station];
  if (verdict == Verdict::Ok) ++c.pass;
  else if (verdict == Verdict::Stopped) ++c.stopped;
  else ++c.fail;
  return Save(error);
}

bool CounterFile::Reset(const std::string& station, std::string* error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  counters_[station] = {};
  return Save(error);
}

bool CounterFile::Save(std::string* error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [station, c] : counters_)
    out[station] = {{"pass", c.pass}, {"fail", c.fail}, {"stopped", c.stopped}};
  const std::string text = out.dump(2) + "\n";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const WholeFileWrite written = WriteWholeFile(path_, {std::span<const uint8_t>(bytes, text.size())});
  if (!written.ok() && error) *error = "cannot write " + path_ + ": " + written.failure;
  return written.ok();
}

}  // namespace q9
