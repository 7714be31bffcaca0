// Answers of an unattended installation.
#include "installer/core/unattended.h"

#include <algorithm>

namespace kor::installer {

Answer UnattendedUi::Ask(const std::string&, const std::string& text, const std::vector<Answer>& buttons) {
  std::fprintf(out_, "%s\n", text.c_str());
  auto offered = [&](Answer answer) { return std::find(buttons.begin(), buttons.end(), answer) != buttons.end(); };
  // Any question not matched below gets its first button.
  Answer answer = buttons.front();
  // A question offering both Cancel and Yes is taken as the one over an earlier installation and
  // gets the command-line answer.
  if (offered(Answer::kCancel) && offered(Answer::kYes)) {
    answer = answers_.earlier;  // the three answers over an earlier installation
  } else if (text.find("Ｍｙアプリ") != std::string::npos) {
    answer = answers_.optionalFeature ? Answer::kYes : Answer::kNo;
    ++optionalQuestions_;
  } else if (text.find("ディスケット") != std::string::npos && text.find("読めません") != std::string::npos) {
    answer = Answer::kCancel;  // nobody can change the medium
  } else if (text == InstallerMessage(106)) {
    answer = Answer::kNo;
  }
  static const char* const kNames[] = {"OK", "Cancel", "はい", "いいえ"};
  // The echoed name is looked up in kNames by the answer's integer value.
  std::fprintf(out_, "-> %s\n", kNames[static_cast<int>(answer)]);
  return answer;
}

void UnattendedUi::Show(const std::string&, const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }

std::optional<std::string> UnattendedUi::AskDirectory(const std::string&, const std::string&) {
  // A directory that is refused is not asked for again.
  if (directoryGiven_) return std::nullopt;
  directoryGiven_ = true;
  return answers_.target;
}

void UnattendedUi::ShowFile(const std::string& file) { std::fprintf(out_, "%s\n", file.c_str()); }

void UnattendedUi::ShowProgress(unsigned percent) {
  std::fprintf(out_, "%u %% 終了\n", percent);
  // Flushed so each progress line shows at once when output goes to a pipe or file.
  std::fflush(out_);
}

}  // namespace kor::installer
