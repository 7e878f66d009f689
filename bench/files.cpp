// File transfer between two hosts.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bench/benchmarks.h"
#include "bench/measuring.h"
#include "kelvo/zq_file_transfer.h"
#include "support/network.h"
#include "support/scratch_dir.h"

namespace kelvo::bench {
namespace {

constexpr int kLossPercent = 5;

void OnSenderEvent(void* sender, int /*type*/, int message, int error, zq_kvlist*, zq_kvlist*) {
  if (message != ZQFT_MSG_TASK_END && error == ZQFT_OK) return;
  auto* ended = static_cast<Tally*>(zqft_sender_get_user_data(static_cast<zqft_sender*>(sender)));
  ended->Add(error);
}

void StopAndDestroy(zqft_recver* receiver) {
  zqft_recver_stop(receiver);
  zqft_recver_destroy(receiver);
}

// From the making of the sender until it hears that the file is in place.
double SecondsToTransfer(const std::string& file, const test::Host& from, const test::Host& to) {
  const test::ScratchDir inbox;
  const std::string save = "file_save_path:" + inbox.path() + "\n";
  const std::unique_ptr<zqft_recver, decltype(&StopAndDestroy)> receiver(
      to.Run([&] { return zqft_recver_create(save.c_str(), nullptr, nullptr); }), StopAndDestroy);
  Require(receiver != nullptr, "no file receiver");

  const uint32_t port = zqft_recver_get_listen_port(receiver.get());
  const std::string dial = "remote_addr:" + to.ip() + ":" + std::to_string(port) + "\n";
  const std::string task = "method:sendfile\nfull_file_name:" + file + "\n";
  Tally ended;
  const auto start = Clock::now();
  const std::unique_ptr<zqft_sender, decltype(&zqft_sender_destroy)> sender(
      from.Run([&] { return zqft_sender_create(dial.c_str(), &ended, OnSenderEvent); }),
      zqft_sender_destroy);
  Require(zqft_sender_add_task(sender.get(), task.c_str()) == 0, "no file sender");
  ended.Await(1);
  const double seconds = SecondsSince(start);

  const std::filesystem::path source(file);
  Require(std::filesystem::file_size(inbox / source.filename()) == file_size(source),
          "the file did not arrive whole");
  return seconds;
}

}  // namespace

void Files(const Scale& scale) {
  const test::ScratchDir outbox;
  const std::string file = outbox.Write("file", std::string(scale.file_bytes, 'f'));
  test::Lan lan;
  const test::Host& from = lan.AddHost("10.0.0.1/24");
  const test::Host& to = lan.AddHost("10.0.0.2/24");
  Require(zqft_init("") == 0, "file transfer did not start");

  for (const int loss : {0, kLossPercent}) {
    if (loss > 0) {
      from.LoseIncoming(loss);
      to.LoseIncoming(loss);
    }
    Samples rates;
    for (int run = 0; run < scale.runs; ++run) {
      rates.push_back(Megabits(scale.file_bytes) / SecondsToTransfer(file, from, to));
    }
    std::printf("kelvo.file loss_percent=%d mbit_per_s=%.0f\n", loss, Median(rates));
  }
  zqft_uninit();
}

}  // namespace kelvo::bench
