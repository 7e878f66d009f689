/*
 * Starts transfer objects for the tests and records what they report. A Start method creates an
 * object on a host with OnEvent as its callback. OnEvent finds the Owner through the object's user
 * data, runs the hook and puts a copy of the event into the owner's inbox. Await takes single
 * events out of that inbox, and Finish moves the rest, up to the exit, into a Story whose Outline
 * the tests compare as one line of text.
 */
#include "fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <utility>

namespace kelvo::test {
namespace {

// Lets a loaded machine move a large file under a sanitizer.
constexpr Duration kLongestTransfer = 150s;

}  // namespace

std::string Story::Outline() const {
  std::string outline;
  int previous = 0;
  for (const Event& event : events) {
    // Skipped events update `previous` too, so two progress reports count as one run only if
    // nothing at all came between them.
    const bool repeated = std::exchange(previous, event.message) == event.message;
    if (event.message > ZQFT_MSG_ACCEPT || (repeated && previous == ZQFT_MSG_TASK_PROGRESS))
      continue;
    outline += (outline.empty() ? "" : " ") + std::to_string(event.message);
    if (event.error != 0) outline += ":" + std::to_string(event.error);
  }
  return outline;
}

std::vector<Event> Story::All(int message) const {
  std::vector<Event> found = events;
  std::erase_if(found, [&](const Event& event) { return event.message != message; });
  return found;
}

template <typename Handle, void* (*UserOf)(Handle*)>
void Owner::OnEvent(void* handle, int type, int message, int error, zq_kvlist* list, zq_kvlist*) {
  EXPECT_EQ(type == ZQFT_EVENT_FT, message <= ZQFT_MSG_ACCEPT);
  auto* owner = static_cast<Owner*>(UserOf(static_cast<Handle*>(handle)));
  // The hook comes before the clone, so whatever it changes in the list is part of the recorded
  // event. The clone keeps the event readable after the callback has returned.
  if (owner->hook) owner->hook(message, list);
  owner->events_.Push({message, error, {zqft_kvlist_clone(list), zqft_kvlist_destroy}});
}

void Owner::StartSender(const Host& host, const std::string& options) {
  const auto visit = host.Enter();
  sender =
      zqft_sender_create(options.c_str(), this, OnEvent<zqft_sender, zqft_sender_get_user_data>);
}

void Owner::StartReceiver(const Host& host, const std::string& options) {
  const auto visit = host.Enter();
  receiver =
      zqft_recver_create(options.c_str(), this, OnEvent<zqft_recver, zqft_recver_get_user_data>);
}

void Owner::StartAcceptor(const Host& host, const std::string& options) {
  const auto visit = host.Enter();
  acceptor = zqft_acceptor_create(options.c_str(), this,
                                  OnEvent<zqft_acceptor, zqft_acceptor_get_user_data>);
}

Event Owner::Await(int message) {
  // Other events stay in the inbox, and a later Finish no longer lists the one taken here.
  const auto event = events_.TakeIf([&](const Event& event) { return event.message == message; });
  if (!event) throw std::runtime_error("no event " + std::to_string(message));
  return *event;
}

Story Owner::Finish() {
  Story story;
  while (const auto event = events_.Take(kLongestTransfer)) {
    story.events.push_back(*event);
    if (event->message == ZQFT_MSG_EXIT) break;
  }
  // Destroying waits for the object, so an event raised after the exit has reached the inbox by
  // the check below.
  Destroy();
  EXPECT_EQ(events_.size(), 0u) << "events after the exit";
  return story;
}

void Owner::Destroy() {
  // An owner mostly holds one of the three, and the calls accept null for the others. Clearing the
  // pointers lets the destructor run after Finish and lets the owner start anew.
  zqft_sender_stop(sender);
  zqft_sender_wait(sender);
  zqft_sender_destroy(std::exchange(sender, nullptr));
  zqft_recver_stop(receiver);
  zqft_recver_wait(receiver);
  zqft_recver_destroy(std::exchange(receiver, nullptr));
  zqft_acceptor_stop(acceptor);
  zqft_acceptor_wait(acceptor);
  zqft_acceptor_destroy(std::exchange(acceptor, nullptr));
}

std::string Noise(size_t size) {
  std::string period(std::min(size, kNoisePeriod), 0);
  std::ranges::generate(period, std::minstd_rand(size));
  // The last append is cut to fit: 250000 bytes are 100003 + 100003 + 49994. The size seeds the
  // generator, so equal sizes give equal bytes.
  std::string noise;
  noise.reserve(size);
  while (noise.size() < size) noise.append(period, 0, size - noise.size());
  return noise;
}

std::string FileTask(const std::string& path, const std::string& more) {
  return "method:sendfile\nfull_file_name:" + path + "\n" + more;
}

std::string TransferTest::DialOption(uint32_t port) const {
  return "remote_addr:" + receiving_host_.ip() + ":" + std::to_string(port) + "\n";
}

void TransferTest::StartReceiver(const std::string& options) {
  receiving_.StartReceiver(receiving_host_, SaveOption() + options);
}

void TransferTest::StartBoth(const std::string& sender_options,
                             const std::string& receiver_options) {
  // The receiver comes first, because the sender's options need the port it listens on.
  StartReceiver(receiver_options);
  const uint32_t port = zqft_recver_get_listen_port(receiving_.receiver);
  sending_.StartSender(sending_host_, DialOption(port) + sender_options);
}

}  // namespace kelvo::test
