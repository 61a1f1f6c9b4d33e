#pragma once
// Answers the window's boxes and dialogs in place of a user, and records what was asked.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/form_dialogs.h"

namespace q9::gui::test {

class FakeFormDialogs : public FormDialogs {
 public:
  void ShowMessage(const std::string& text) override { ShowDetailedMessage(text, {}); }
  void ShowDetailedMessage(const std::string& text, const std::string& detail) override {
    messages.push_back(text);
    details.push_back(detail);
    if (onMessage) onMessage(text);
  }
  std::optional<std::string> ChooseOpenFile(const std::string& filter,
                                            const std::string& fileName) override {
    openFilters.push_back(filter);
    openStartNames.push_back(fileName);
    return NextAnswer(openAnswers);
  }
  std::optional<std::string> ChooseSaveFile(const std::string& /*fileName*/) override {
    ++saveDialogs;
    return NextAnswer(saveAnswers);
  }
  std::optional<std::string> ChooseReportFile(const std::string& fileName) override {
    reportStartNames.push_back(fileName);
    return NextAnswer(reportAnswers);
  }

  std::vector<std::string> messages;
  std::vector<std::string> details;  // one per message; empty where none was given
  std::function<void(const std::string&)> onMessage;  // runs while the box is "open"
  std::vector<std::optional<std::string>> openAnswers;  // taken in order; nullopt = cancel
  std::vector<std::optional<std::string>> saveAnswers;
  std::vector<std::string> openFilters;
  std::vector<std::string> openStartNames;
  bool Ask(const std::string& question, const std::string& yes, const std::string& no) override {
    questions.push_back(question + " [" + yes + " | " + no + "]");
    if (onQuestion) onQuestion(question);
    if (askAnswers.empty()) return false;
    const bool answer = askAnswers.front();
    askAnswers.erase(askAnswers.begin());
    return answer;
  }

  std::vector<std::optional<std::string>> reportAnswers;
  std::vector<std::string> questions;
  std::function<void(const std::string&)> onQuestion;  // runs while the question is open
  std::vector<bool> askAnswers;  // taken in order; none left: the "no" answer
  std::vector<std::string> reportStartNames;
  int saveDialogs = 0;

 private:
  static std::optional<std::string> NextAnswer(std::vector<std::optional<std::string>>& answers) {
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

}  // namespace q9::gui::test
