#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>

#include "common/cmd_data.h"
#include "framework/common/task_send_callback.h"
#include "framework/master/participant_directory.h"
#include "framework/master/receiver_list.h"

namespace kelvo::core {

// Passes the commands of one participant on to those whom it names, always signed with the true
// sender. Each relay takes the payload out of `cmd`, and a target that fails never stops the
// others. Used on the "KelvoMasterNetwork" thread only.
class CommandRelay {
 public:
  // `master_id` gives the id under which senders track what they send to the empty id.
  CommandRelay(const ParticipantDirectory& directory, LoggerPtr logger,
               std::function<std::string()> master_id);

  // A confirmed command. The master answers for a target that it cannot reach; in version 2 it
  // also confirms for one that has acknowledged the hop.
  void onRelayMessage(const ParticipantPtr& from, CmdData& cmd);
  // Stream data, of which the sender hears nothing more.
  void onRelayStream(const ParticipantPtr& from, CmdData& cmd);
  // A receiver's confirmation on its way back, once under each id by which its sender may know it.
  void onRelayMessageConfirm(const ParticipantPtr& from, CmdData& cmd);
  // Anything else, under its own code. `notify` hears how each hop ended.
  void onRelayOtherMessages(const ParticipantPtr& from, CmdData& cmd, const SendNotify& notify);

 private:
  // How a name leads to a participant: by its uuid or user id, or also, for the configured
  // teacher id, to the teacher under whatever id it has bound.
  enum class Lookup { kById, kFixedTeacherToo };
  // Fills `receivers_` with those whom `cmd` names. Without a `sender` the names are taken as
  // they are; with one, the empty name stands for the teacher.
  void CollectReceivers(const CmdData& cmd, const std::string* sender, Lookup lookup);
  // The ids that a confirmation from `from` signed as `signature` goes under, the first as signed.
  // They stay valid until the next call.
  std::span<const std::string> ConfirmingIds(const AbstractReconnectableConnection& from,
                                             const std::string& signature);
  // How the copy for one target fared.
  struct Forwarded {
    // 0 once the target's connection has taken the copy.
    KelvoError error = kErrorNone;
    // Whether the hop's completion has told the sender already, as it does for a refused copy.
    bool answered = false;
  };
  // Queues the copy of a command of another code for `receiver`. `notify`, if set, hears how the
  // hop ended under each of its names.
  void PassOn(CmdData& copy, const ReceiverList::Receiver& receiver, const SendNotify& notify);
  Forwarded Forward(const ParticipantPtr& from, CmdData& copy,
                    const ReceiverList::Receiver& receiver);
  // Answers the sender with `answer` under each name of the receiver: how the hop ended, or with
  // `backlog_only` only when the copy was given up for the receiver's backlog.
  AbstractReconnectableConnection::Completion ConfirmHopTo(const ParticipantPtr& from,
                                                           const CmdData& copy,
                                                           const ReceiverList::Receiver& receiver,
                                                           Cmd answer, bool backlog_only) const;
  // Answers the sender with -77 under each name of the receiver when the copy is given up for the
  // receiver's backlog, and says nothing of any other outcome.
  AbstractReconnectableConnection::Completion AnswerBacklogTo(
      const ParticipantPtr& from, const CmdData& copy,
      const ReceiverList::Receiver& receiver) const;
  // The logger for one pass over frequent traffic: null for all but one pass in a minute.
  LoggerPtr ThrottledLogger() const;

  const ParticipantDirectory& directory_;
  const LoggerPtr logger_;
  const std::function<std::string()> master_id_;
  // What each pass sends its targets. One serves them all, so that its fields keep their room.
  CmdData copy_;
  // Whom a pass serves, kept for its room and emptied after each, and the teacher's id that
  // stands for the empty name in it.
  ReceiverList receivers_;
  std::string teacher_;

  // A few distinct ids, in the order added, whose texts keep their room from one confirmation to
  // the next.
  class IdList {
   public:
    void Clear() { size_ = 0; }
    // Leaves out an id already listed.
    void Add(const std::string& id);
    std::span<const std::string> ids() const { return {ids_.data(), size_}; }

   private:
    // A receiver's two ids and the master's.
    std::array<std::string, 3> ids_;
    size_t size_ = 0;
  };
  std::string current_id_;
  IdList confirming_ids_;
};

}  // namespace kelvo::core
