// A LauncherState on a private settings folder, talking to the stand-in site, with a window and
// an opener that record what they are asked and refuse what a test tells them to.
// One test thread uses a fixture; the state itself may be used from the threads a test starts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "main/dispatcher.h"
#include "main/launcher_state.h"
#include "shell/window_control.h"
#include "site_server.h"
#include "temp_dir.h"

namespace velmoran::main::test {

class RecordingWindow final : public shell::WindowControl {
 public:
  bool minimize() override { return step("minimize"); }
  bool close() override { return step("close"); }
  bool begin_drag() override { return step("drag"); }
  shell::MonitorQuery current_monitor() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("monitor");
    return monitor;
  }
  bool set_minimum_size(int width, int height) override {
    return step("minimum", " " + std::to_string(width) + "x" + std::to_string(height));
  }
  bool set_size(int width, int height) override {
    return step("size", " " + std::to_string(width) + "x" + std::to_string(height));
  }
  bool center_on_monitor(int, int) override { return step("center"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::set<std::string> refusing;  // names of the steps that fail
  shell::MonitorQuery monitor{true, shell::MonitorGeometry{1920, 1080, 1.0}};

 private:
  bool step(const std::string& name, const std::string& detail = "") {
    std::lock_guard lock(mutex_);
    calls_.push_back(name + detail);
    return refusing.count(name) == 0;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class RecordingOpener final : public shell::Opener {
 public:
  bool open_uri(std::string_view uri) override {
    opened.emplace_back(uri);
    return !refuse;
  }
  bool open_path(std::string_view path) override {
    opened.emplace_back(path);
    return !refuse;
  }
  std::vector<std::string> opened;
  bool refuse = false;
};

class DispatchFixture : public ::testing::Test {
 protected:
  DispatchFixture();
  // One stand-in site for the whole suite (it takes seconds to start); each test begins with
  // its default script and an empty request log.
  static void SetUpTestSuite() { shared_site_ = new velmoran::test::StandInSite(); }
  static void TearDownTestSuite() {
    delete shared_site_;
    shared_site_ = nullptr;
  }

  // One call from the page's top frame in the window `main`, the input given as JSON text.
  Result<nlohmann::json> call(std::string_view action, std::string_view input_json = "null",
                              CommandCaller caller = {MAIN_WINDOW_LABEL, true});

  std::filesystem::path settings_folder() const { return home_ / "velmoran"; }

  static inline velmoran::test::StandInSite* shared_site_ = nullptr;
  velmoran::test::StandInSite& site_ = *shared_site_;
  velmoran::test::TempDir home_;
  std::unique_ptr<LauncherState> state_;
  RecordingWindow window_;
  RecordingOpener opener_;
};

}  // namespace velmoran::main::test
