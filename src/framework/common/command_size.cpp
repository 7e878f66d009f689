#include "framework/common/command_size.h"

#include <google/protobuf/io/coded_stream.h>

#include <limits>

#include "common/cipher.h"
#include "common/messages.pb.h"

namespace kelvo::core {
namespace {

using google::protobuf::io::CodedOutputStream;

// The text's field number and type, in one byte.
constexpr size_t kTextTagSize = 1;

// A text of `size` bytes with its tag and length.
size_t TextFieldSize(size_t size) {
  return kTextTagSize + CodedOutputStream::VarintSize64(size) + size;
}

}  // namespace

size_t LargestCommandText(const CommandFrame& frame, const std::string& sender,
                          const std::set<std::string>& targets, size_t body_limit) {
  Body beside;
  if (!sender.empty()) beside.set_sender(sender);
  for (const std::string& target : targets) beside.add_targets(target);
  beside.set_sid(frame.sid);
  if (frame.first_module_id != 0) beside.set_first_module_id(frame.first_module_id);
  if (frame.second_module_id != 0) beside.set_second_module_id(frame.second_module_id);
  beside.set_pri_seq(std::numeric_limits<uint32_t>::max());
  const size_t used = beside.ByteSizeLong() + crypto::kSealOverhead;
  if (used + TextFieldSize(0) > body_limit) return 0;
  const size_t room = body_limit - used;
  // The text's length takes a few bytes of the room too.
  size_t largest = room - TextFieldSize(0);
  while (TextFieldSize(largest) > room) --largest;
  return largest;
}

}  // namespace kelvo::core
