// A trace window for tests: a viewer on a thread of its own in the test
// process, collecting the lines sent to it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/trace.h"

namespace kor::platform::testing {

// A trace window on a thread of its own, as a viewer process would run it:
// it collects "text|detail" of every message and deletes each atom.
class TraceViewer {
 public:
  TraceViewer() {
    std::string error;
    window_ = TraceWindow::Register(0, error);
    EXPECT_TRUE(window_) << error;
    if (window_) thread_ = std::thread([this] { Run(); });
  }
  ~TraceViewer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  HWND Handle() const { return window_ ? window_->handle() : 0; }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::size_t AtomsLeft() const { return window_->atoms().size(); }

 private:
  void Run() {
    while (!stop_) {
      window_->DispatchOne(20, [this](const TraceMessageParams& p, AtomTable& atoms) {
        const auto atom = static_cast<std::uint16_t>(p.mp2 >> 16);
        const std::string text = atoms.QueryName(atom).value_or("(no atom)");
        atoms.Delete(atom);
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text + "|" + std::to_string(p.mp2 & 0xFFFF));
      });
    }
  }
  std::unique_ptr<TraceWindow> window_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kor::platform::testing
