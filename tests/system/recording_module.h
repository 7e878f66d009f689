#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/module.h"
#include "support/node.h"

namespace kelvo::test {

// What a module has been told, which outlives the module.
struct ModuleEvents {
  Inbox<Command> commands;
  Inbox<Command> streams;
  Inbox<Report> completions;
  // The same outcomes of `SendCommand`, with their session ids.
  Inbox<Outcome> outcomes;
  Inbox<int> closes;
};

class RecordingModule : public core::AbstractModule {
 public:
  static constexpr KelvoModuleID kId = kKelvoModuleTimeSync;

  static RecordingModule& LoadInto(Node& node, ModuleEvents& events) {
    auto* module = new RecordingModule(events);
    EXPECT_EQ(node.api().implement()->LoadModule(kId, module), 0);
    return *module;
  }

  // Returns what SendModuleCmd returned.
  int64_t SendCommand(std::vector<const char*> targets, const std::string& data,
                      uint32_t timeout_s = 60) {
    const int64_t sid = context()->CreateSessionID();
    return context()->SendModuleCmd(
        sid, kId, 0, targets.data(), targets.size(), data.data(), data.size(), timeout_s,
        [&events = events_, sid](const char* receiver, KelvoError error) {
          events.completions.Push({receiver, error});
          events.outcomes.Push({sid, receiver, error});
        });
  }

  // Sends a command under the code `cmd`; `completions` get the first hop's outcome.
  // Returns what SendCmd returned.
  int64_t SendLibraryCommand(int cmd, std::vector<const char*> targets, const std::string& data) {
    return context()->SendCmd(context()->CreateSessionID(), cmd, core::OpType::kRequest,
                              targets.data(), targets.size(), data.data(), data.size(),
                              [&events = events_](const char* receiver, KelvoError error) {
                                events.completions.Push({receiver, error});
                              });
  }
  int64_t SendLibraryCommand(int cmd, const char* target, const std::string& data) {
    return SendLibraryCommand(cmd, std::vector{target}, data);
  }

  // Makes the session know the participant `uuid` by `user_id` as well; `completions` get the
  // master's acknowledgement. Each text is shorter than 128 bytes.
  void BindUserId(const std::string& uuid, const std::string& user_id) {
    SendLibraryCommand(kStudentBind, "", Field('\x0a', uuid) + Field('\x12', user_id));
  }
  // The same for this participant, which also becomes the teacher.
  void BecomeTeacher(const std::string& user_id) {
    SendLibraryCommand(kTeacherBind, "", Field('\x0a', user_id));
  }

  // Returns what SendModuleStream returned.
  int64_t SendStream(std::vector<const char*> targets, const std::string& data, bool at_once) {
    return context()->SendModuleStream(kId, 0, targets.data(), targets.size(), data.data(),
                                       data.size(), at_once);
  }
  void SendStream(const char* target, const std::string& data, bool at_once) {
    SendStream(std::vector{target}, data, at_once);
  }

  // Runs `task` on the "callback" thread, where it holds up all that comes after it.
  void RunOnCallbackThread(std::function<void()> task) {
    EXPECT_GT(context()->callback_executor()->Submit(std::move(task)), 0);
  }
  // Runs `task` on a thread of the module's own, which the module's stop waits for.
  void RunOnOwnThread(std::function<void()> task) { own_thread_ = std::jthread(std::move(task)); }

 private:
  static constexpr int kStudentBind = 1;
  static constexpr int kTeacherBind = 2;

  // A protobuf text field of fewer than 128 bytes.
  static std::string Field(char tag, const std::string& text) {
    return std::string{tag, static_cast<char>(text.size())} + text;
  }

  explicit RecordingModule(ModuleEvents& events) : events_(events) {}

  void OnModuleCmdArrive(int64_t sid, const char* sender, int, int, const char* data,
                         size_t len) override {
    events_.commands.Push({sid, sender, std::string(data, len)});
  }
  void OnModuleStreamArrive(int64_t sid, const char* sender, int, int, const char* data,
                            size_t len) override {
    events_.streams.Push({sid, sender, std::string(data, len)});
  }
  void OnConnectionClosed(int reason) override { events_.closes.Push(reason); }
  void Stop() override { own_thread_ = {}; }

  ModuleEvents& events_;
  std::jthread own_thread_;
};

}  // namespace kelvo::test
