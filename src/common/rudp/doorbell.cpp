#include "common/rudp/doorbell.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelvo::core::rudp {

std::shared_ptr<Doorbell> Doorbell::Create() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  return std::make_shared<Doorbell>(zemba::Descriptor(ends[0]), zemba::Descriptor(ends[1]));
}

Doorbell::Doorbell(zemba::Descriptor read_end, zemba::Descriptor write_end)
    : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}

void Doorbell::Ring() {
  if (ringing_.exchange(true)) return;
  const char byte = 0;
  if (write(write_end_.get(), &byte, 1) != 1) ringing_ = false;
}

void Doorbell::Answer() {
  char byte;
  if (read(read_end_.get(), &byte, 1) == 1) ringing_ = false;
}

}  // namespace kelvo::core::rudp
