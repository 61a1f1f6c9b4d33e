#pragma once
// What the file commands show: the message boxes a load raised, then the store's state.
#include <string>
#include <vector>

#include "ui/ui.h"
#include "app/download_journal.h"
#include "images/image_store.h"

namespace q9::cli {

// Keeps the message boxes in order; the file commands print them once the work is done.
class MessageCollectingUi : public Ui {
 public:
  void SetStatusLine(int, const std::string&) override {}
  void SetProgress(int) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override {
    messages.push_back(MessageWithDetail(text, detail));
  }
  void SetFileLabel(int, const std::string&) override {}
  void ProcessMessages() override {}

  std::vector<std::string> messages;
};

// "message: TEXT" lines, one per message box.
std::string MessageLines(const std::vector<std::string>& messages);

// What Load File's last kind is called: none, hex, stb, rom or bin.
const char* KindName(LoadedKind kind);

// kind (by name), mcu-length, q9-length (decimal), mcu-label and q9-label.
std::string InfoText(const ImageStore& store);

// The messages, then the same as one JSON object (kind as its number).
std::string InfoJson(const ImageStore& store, const std::vector<std::string>& messages);

}  // namespace q9::cli
