// An installation without a window: the directory and the answers come from
// the command line, messages and progress go to standard output.
#pragma once

#include <cstdio>
#include <string>

#include "installer/core/install_flow.h"

namespace kor::installer {

struct UnattendedAnswers {
  std::string target;           // the base directory; "LODEDATA" goes below it
  Answer earlier = Answer::kYes;  // over an earlier installation: overwrite (yes), keep (no), cancel
  bool optionalFeature = false;   // install the Ｍｙアプリ feature
};

class UnattendedUi : public InstallerUi {
 public:
  UnattendedUi(UnattendedAnswers answers, std::FILE* out) : answers_(std::move(answers)), out_(out) {}
  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons) override;
  void Show(const std::string& title, const std::string& text) override;
  std::optional<std::string> AskDirectory(const std::string& productName, const std::string& shown) override;
  bool ConfirmCopy() override { return true; }
  void ShowFile(const std::string& file) override;
  void ShowProgress(unsigned percent) override;
  bool CancelPressed() override { return false; }

 private:
  UnattendedAnswers answers_;
  std::FILE* out_;
  bool directoryGiven_ = false;
  int optionalQuestions_ = 0;
};

}  // namespace kor::installer
