#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measuring.h"
#include "kelvo/api.h"
#include "support/network.h"
#include "support/process.h"
#include "support/scratch_dir.h"

namespace kelvo::bench {

// A handle with the default configuration, so with encryption, that logs warnings and counts what
// it hears.
class Member {
 public:
  // Sends `data` to the members with the uuids `receivers`.
  void Send(const std::vector<const char*>& receivers, std::string_view data);

  core::KelvoApi& api() { return api_; }
  // The other members, and this one, that it has heard of.
  Tally& participants() { return participants_; }
  // Its sends that have ended.
  Tally& ended_sends() { return ended_sends_; }
  // The commands that it has received.
  Tally& arrived_commands() { return arrived_commands_; }

 protected:
  template <typename Callback>
  class Listener : public Callback {
   public:
    explicit Listener(Member& member) : member_(member) {}

    void OnServantConnected(const char*, const char*, KelvoConnectionType, bool, bool) override {
      member_.participants_.Add();
    }
    void OnCmdArrive(int64_t, const char*, const char*, uint32_t) override {
      member_.arrived_commands_.Add();
    }
    void OnSendException(int64_t, const char*, int error, const char*) override {
      member_.ended_sends_.Add(error);
    }
    void OnSendCompleteAll(int64_t, const char**, uint32_t, const char**, uint32_t) override {
      member_.ended_sends_.Add();
    }

   protected:
    Member& member_;
  };

  Member();

 private:
  test::ScratchDir log_folder_;
  Tally participants_;
  Tally ended_sends_;
  Tally arrived_commands_;
  core::KelvoApi api_;
};

// These two start at once, on the calling thread's host.
class Master : public Member {
 public:
  Master();
  ~Master() { api().Stop(); }

  // What a servant dials, as soon as the master listens.
  std::string address();

 private:
  Listener<core::KelvoMasterCallback> listener_{*this};
};

class Servant : public Member {
 public:
  Servant();
  ~Servant() { api().Stop(); }

  // Returns at once; `participants` tells of the outcome.
  void Connect(const std::string& address);
  // Valid once it has joined.
  const char* uuid();

 private:
  class ConnectionListener : public Listener<core::KelvoServantCallbackV2> {
   public:
    using Listener::Listener;

    int OnConnectionAvailable(const char*, KelvoConnectionType) override { return kErrorNone; }
    void OnConnectionFailed(const char*, int error) override { member_.participants().Add(error); }
  };

  ConnectionListener listener_{*this};
  KelvoConnectionInfo self_;
};

// Servants that leave together, since each one's goodbye takes a while.
class Servants : public std::deque<Servant> {
 public:
  ~Servants();

  // Connects them all, and waits until each knows the master and all the others.
  void Join(const std::string& address);
};

// A master in a process of its own on `host`, so that what it spends can be told apart from what
// its servants spend.
class MasterProcess {
 public:
  explicit MasterProcess(const test::Host& host);
  // Throws unless it stops cleanly.
  ~MasterProcess() noexcept(false);

  // What a servant dials.
  const std::string& address() const { return address_; }
  pid_t pid() const { return process_.pid(); }

 private:
  test::Process process_;
  std::string address_;
};

// A master and the servants that have joined it. They share one host, so that they talk over its
// loopback device, and the thread that makes the session is on that host for as long as it lasts.
class Session {
 public:
  explicit Session(int servant_count);

  Master& master() { return master_; }
  Servants& servants() { return servants_; }
  Servant& sender() { return servants_.front(); }
  Servant& receiver() { return servants_.back(); }

 private:
  test::Lan lan_;
  const test::Host::Visit visit_{lan_.AddHost("10.0.0.1/24")};
  Master master_;
  Servants servants_;
};

}  // namespace kelvo::bench
