#include "networking/net_protocols/sequence_filter.h"

#include <utility>

namespace kelvo::core {

CmdData OrderVerdict::MakeAck(std::string sender) const {
  CmdData ack;
  WriteAck(ack);
  if (!sender.empty()) ack.body().set_sender(std::move(sender));
  return ack;
}

void OrderVerdict::WriteAck(CmdData& ack) const {
  ack.Reuse(Header(OpType::kResponse, Cmd::kMsgAck));
  ack.body().mutable_msg()->clear();  // An empty payload, which goes on the wire all the same.
  if (priority) {
    ack.body().set_pri_seq(last_accepted);
  } else {
    ack.header().set_seq(last_accepted);
  }
}

OrderVerdict OrderFilter::Check(uint32_t seq, uint32_t pri_seq) {
  const bool priority = pri_seq != 0;
  const uint32_t number = priority ? pri_seq : seq;
  if (number == 0) return {};

  SequenceFilter& filter = priority ? priority_ : normal_;
  const bool accepted = filter.Accept(number);
  return {.accepted = accepted,
          .priority = priority,
          .number = number,
          .last_accepted = filter.last_accepted()};
}

}  // namespace kelvo::core
