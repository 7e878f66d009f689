#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/zq_file_transfer.h"
#include "support/network.h"
#include "support/scratch_dir.h"
#include "support/waiting.h"

namespace kelvo::test {

struct Event {
  std::string Text(const char* key) const { return zqft_kvlist_get(list.get(), key, ""); }
  uint64_t Number(const char* key) const { return std::stoull(Text(key)); }

  int message;
  int error;
  std::shared_ptr<zq_kvlist> list;
};

// All that an object reported, up to its exit.
struct Story {
  // The transfer's messages in order, such as "1 2 3 4:-104 12". A run of progress counts once.
  std::string Outline() const;
  std::vector<Event> All(int message) const;

  std::vector<Event> events;
};

// The owner of one sender, receiver or acceptor.
class Owner {
 public:
  ~Owner() { Destroy(); }

  void StartSender(const Host& host, const std::string& options);
  void StartReceiver(const Host& host, const std::string& options);
  void StartAcceptor(const Host& host, const std::string& options);
  void Add(const std::string& task) { EXPECT_EQ(zqft_sender_add_task(sender, task.c_str()), 0); }

  // Takes the next such event out of the story.
  Event Await(int message);
  // Waits for the exit and destroys the object.
  Story Finish();

  // Runs on the object's thread before an event is recorded. Set it while there is no object.
  std::function<void(int message, zq_kvlist* list)> hook;
  zqft_sender* sender = nullptr;
  zqft_recver* receiver = nullptr;
  zqft_acceptor* acceptor = nullptr;

 private:
  template <typename Handle, void* (*UserOf)(Handle*)>
  static void OnEvent(void* handle, int type, int message, int error, zq_kvlist* list, zq_kvlist*);
  void Destroy();

  Inbox<Event> events_;
};

// Bytes whose period is a large prime, so that a misplaced block shows.
inline constexpr size_t kNoisePeriod = 100003;
std::string Noise(size_t size);
std::string FileTask(const std::string& path, const std::string& more = "");
inline constexpr char kEndTask[] = "method:taskque_end";

// Two hosts, and a folder with the sender's files in "out" and the receiver's in "in".
class TransferTest : public testing::Test {
 protected:
  // Declared before the owners, so that it ends after their objects.
  struct Core {
    Core() { EXPECT_EQ(zqft_init(nullptr), 0); }
    ~Core() { EXPECT_EQ(zqft_uninit(), 0); }
  };

  std::string SaveOption() const { return "file_save_path:" + files_ / "in" + "\n"; }
  std::string DialOption(uint32_t port) const;
  void StartReceiver(const std::string& options = "");
  void StartBoth(const std::string& sender_options = "", const std::string& receiver_options = "");

  Lan lan_;
  Host& sending_host_ = lan_.AddHost("10.0.0.1/24");
  Host& receiving_host_ = lan_.AddHost("10.0.0.2/24");
  ScratchDir files_;
  Core core_;
  Owner sending_;
  Owner receiving_;
};

}  // namespace kelvo::test
