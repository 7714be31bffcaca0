// The connection script: a text of plain characters and "$" commands that
// types into another program and waits for its windows, run tick by tick.
// Bytes that come from an entry's content are marked literal: they are typed
// as they stand and never read as commands, labels or numbers.
#include <cstdlib>

#include "catalogue/core/launcher.h"
#include "catalogue/core/text.h"

namespace kor::catalogue {
namespace {

constexpr int kConnectItem = 2001;
constexpr int kAnswerCommand = 3065;
constexpr int kSessionCommand = 10001;
constexpr long kHandOverUrl = 11111;
constexpr const char* kLinkTitle = "ルカモ－リンク";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void Launcher::Append(const std::string& text, bool literal) {
  script_ += text;
  literal_.resize(script_.size(), literal);
}

bool Launcher::CommandAt(std::size_t position) const {
  return position < script_.size() && script_[position] == '$' && !literal_[position];
}

void Launcher::EmptyScript() {
  script_.clear();
  literal_.clear();
  position_ = 0;
}

// Ends the script at a position: nothing from there on runs.
void Launcher::EndScriptAt(std::size_t position) {
  if (position < script_.size()) {
    script_.resize(position);
    literal_.resize(position);
  }
  position_ = script_.size();
}

void Launcher::ScanLabels() {
  bool quoted = false;
  for (std::size_t at = 0; at < script_.size(); ++at) {
    if (literal_[at]) continue;
    if (quoted) {
      if (script_[at] == '"') quoted = false;
      continue;
    }
    if ((script_.compare(at, 4, "$?${") == 0 || script_.compare(at, 4, "$?$}") == 0) && CommandAt(at) &&
        at + 4 < script_.size() && script_[at + 4] == '"' && !literal_[at + 4]) {
      at += 4;
      quoted = true;
    } else if (CommandAt(at) && at + 1 < script_.size() && script_[at + 1] == '<' && !literal_[at + 1]) {
      ++at;
      if (at + 1 < script_.size() && IsDigit(script_[at + 1]) && !literal_[at + 1]) {
        labels_[script_[at + 1] - '0'] = static_cast<long>(at + 2);
        ++at;
      } else {
        // A label that is not a digit ends the script there.
        script_.resize(at + 1);
        literal_.resize(at + 1);
        return;
      }
    }
  }
}

void Launcher::FindApplicationWindow() {
  const platform::WindowHandle window = FindTopWindowByTitle(applicationTitle_);
  if (window == platform::kNoWindow) return;
  found_ = true;
  if (desktop_.IsMinimized(window)) desktop_.Restore(window);
  desktop_.Activate(window);
  target_ = application_ = window;
  // The topmost window of the program (a dialog it opened above its main window) takes the keys.
  const std::vector<platform::WindowHandle> windows = desktop_.TopLevelWindows();
  if (!windows.empty() && windows.front() != window) {
    desktop_.Activate(windows.front());
    target_ = windows.front();
  }
}

void Launcher::CountTick() {
  if (++tickCount_ <= tickLimit_) return;
  if (prompts_.AskYesNo(kLinkTitle, "［" + applicationTitle_ + "］に接続できません。\n情報ルカモに戻りますか？")) {
    closeRequested_ = true;
  }
  tickCount_ = 0;
}

// Evaluates the wait state; true when its condition is met. `target` becomes
// the window the state names.
bool Launcher::EvaluateWait(platform::WindowHandle& target) {
  switch (state_) {
    case 1:
    case 2: {
      const platform::WindowHandle active = desktop_.ActiveWindow();
      const bool met = active != target_ || (state_ == 2 && desktop_.MenuOf(active) != platform::kNoWindow);
      target = active;
      return met;
    }
    case 3: {
      const platform::WindowHandle focus = desktop_.FocusWindow();
      const std::string text = desktop_.WindowText(focus);
      if (text.empty()) return true;
      if (text.size() != lastLength_) {
        lastLength_ = text.size();
        desktop_.PostKey(focus, platform::Key::kControl, U'c');
      }
      return false;
    }
    case 4: {
      const platform::WindowHandle window = FindTopWindowByTitle(captured_);
      if (window == platform::kNoWindow) return false;
      desktop_.Activate(window);
      target = window;
      return true;
    }
    case 5: {
      const platform::WindowHandle focus = desktop_.FocusWindow();
      target = focus;
      return desktop_.WindowText(focus).compare(0, captured_.size(), captured_) == 0;
    }
    case 6:
      target = application_;
      return desktop_.MenuItemDisabled(application_, kConnectItem);
    case 7:
      return VelmorSessionOperable();
    case 8:
      return !DialupPresent();
    default:
      return true;
  }
}

std::string Launcher::QuotedText() {
  if (position_ >= script_.size() || script_[position_] != '"') return {};
  const std::size_t start = ++position_;
  while (position_ < script_.size() && (script_[position_] != '"' || literal_[position_])) ++position_;
  std::string text = script_.substr(start, position_ - start);
  if (position_ < script_.size()) ++position_;
  return text;
}

// A decimal number as the C library reads a leading one; only the script's
// own digits count, so content that follows (a URL starting with a digit)
// never joins it.
long Launcher::NumberAt() {
  std::size_t end = position_;
  while (end < script_.size() && !literal_[end] && IsDigit(script_[end])) ++end;
  const long number = end == position_ ? 0 : std::strtol(script_.substr(position_, end - position_).c_str(), nullptr, 10);
  position_ = end;
  return number;
}

// Posts the characters from the position up to `end` as character keys.
void Launcher::TypeText(platform::WindowHandle window, std::size_t end) {
  while (position_ < end) desktop_.PostKey(window, platform::Key::kCharacter, NextUtf8Character(script_, position_));
}

bool Launcher::Execute(platform::WindowHandle current) {
  if (!CommandAt(position_)) {
    conditionFlag_ = 0;
    std::size_t end = position_;
    while (end < script_.size() && !CommandAt(end)) ++end;
    TypeText(current, end);
    return false;
  }
  if (position_ + 1 >= script_.size()) {
    position_ = script_.size();
    return true;
  }
  const char command = script_[position_ + 1];
  position_ += 2;
  switch (command) {
    case '!':
      desktop_.PostKey(current, platform::Key::kEscape, U'\x1B');
      return false;
    case '+':
      desktop_.PostCommand(current, kAnswerCommand, 0);
      return false;
    case '_':
      desktop_.Activate(application_);
      desktop_.PostCommand(application_, kSessionCommand, 2);
      return false;
    case '|':
      desktop_.PostCommand(application_, kConnectItem, 0);
      return false;
    case '#': {
      std::size_t end = position_;
      while (end < script_.size() && !CommandAt(end)) ++end;
      TypeText(desktop_.FocusWindow(), end);
      return false;
    }
    case '%':
      return false;
    case '?':
      conditionFlag_ = 1;
      return true;
    case '(':
      state_ = 1;
      return true;
    case ')':
      state_ = 2;
      return true;
    case '{':
      captured_ = QuotedText();
      state_ = 4;
      return true;
    case '}':
      captured_ = QuotedText();
      state_ = 5;
      return true;
    case '/':
      captured_ = QuotedText();
      state_ = 6;
      return true;
    case '1':
      state_ = 7;
      return true;
    case '2':
      state_ = 8;
      return true;
    case '=': {
      const platform::WindowHandle focus = desktop_.FocusWindow();
      lastLength_ = desktop_.WindowText(focus).size();
      desktop_.PostKey(focus, platform::Key::kControl, U'c');
      state_ = 3;
      return true;
    }
    case '*': {
      const long count = NumberAt();
      if (count == kHandOverUrl) {
        pendingUrl_ = script_.substr(position_);
        position_ = script_.size();
      } else {
        waitCount_ = count;
      }
      return true;
    }
    case '<':
      if (position_ < script_.size()) ++position_;
      return true;
    case '>': {
      const bool digit = position_ < script_.size() && !literal_[position_] && IsDigit(script_[position_]);
      if (!digit || labels_[script_[position_] - '0'] < 0) {
        EndScriptAt(position_ + (position_ < script_.size() ? 1 : 0));
      } else {
        position_ = static_cast<std::size_t>(labels_[script_[position_] - '0']);
      }
      return true;
    }
    default: {
      std::size_t at = position_ - 1;
      desktop_.PostKey(current, platform::Key::kControl, NextUtf8Character(script_, at));
      position_ = at;
      return false;
    }
  }
}

void Launcher::Tick() {
  if (!running_ || inTick_) return;  // a prompt's own event loop must not run the script again
  inTick_ = true;
  if (disconnectionPending_) {
    if (!DialupPresent()) {
      disconnectionPending_ = false;
      if (!StartSession()) EmptyScript();
    }
  } else if (!found_ && !AtEnd()) {
    FindApplicationWindow();
    if (found_) {
      tickCount_ = 0;
    } else {
      CountTick();
    }
  } else if (AtEnd()) {
    closeRequested_ = true;
  } else {
    for (;;) {
      if (AtEnd() || closeRequested_) break;
      platform::WindowHandle current = target_;
      if (waitCount_ > 0) {
        --waitCount_;
        CountTick();
        break;
      }
      if (conditionFlag_ != 0 && state_ != 0) conditionFlag_ = 2;
      if (state_ != 0) {
        platform::WindowHandle next = target_;
        const bool always = state_ == 3;
        if (EvaluateWait(next)) {
          state_ = 0;
          target_ = next;
        } else {
          CountTick();
          if (conditionFlag_ == 0 || always) break;
          unmet_ = true;
          state_ = 0;
          if (next != platform::kNoWindow) target_ = next;
        }
      }
      if (conditionFlag_ == 2) {
        position_ += unmet_ ? 5 : 2;
        unmet_ = false;
        conditionFlag_ = 0;
      }
      if (const platform::WindowHandle menu = desktop_.MenuOf(current); menu != platform::kNoWindow) current = menu;
      tickCount_ = 0;
      if (Execute(current)) break;
    }
  }
  inTick_ = false;
  if (closeRequested_) CloseLauncher();
  if (!pendingUrl_.empty()) {
    const std::string url = std::move(pendingUrl_);
    pendingUrl_.clear();
    if (running_ && AtEnd()) CloseLauncher();
    SendUrlToBrowser(url);
  }
}

}  // namespace kor::catalogue
