#pragma once

#include "common/cmd_data.h"
#include "framework/master/participant_directory.h"
#include "framework/master/session_listeners.h"

namespace kelvo::core {

class KelvoMasterContext;

// The notice that describes the master, for its participants and for those who only ask.
CmdData MakeMasterInfoNotify(KelvoMasterContext& context);

// Tells the participants what they need to know of the master and of each other. Used on the
// "KelvoMasterNetwork" thread only.
class ParticipantNotifier {
 public:
  using Participant = AbstractReconnectableConnection;

  ParticipantNotifier(KelvoMasterContext& context, const ParticipantDirectory& directory);

  void SendSessionIdSeed(Participant& participant);
  void SendConfiguration(Participant& participant);
  void SendSelfMasterinfo(Participant& participant);
  // Offers the master's own addresses, where a direct link would be better than the present one.
  void StartNAT(Participant& participant);

  // Tells the others of the newcomer, and the newcomer of everybody.
  void NotifyJoined(Participant& newcomer);
  void NotifyLeft(const Participant& departed, Departure departure);
  void NotifyConnectionChanged(Participant& moved);

 private:
  void notifyStudentStatus(const Participant& subject, Cmd status,
                           Departure audience = Departure::kAlone);
  void SendParticipantList(Participant& newcomer);

  KelvoMasterContext& context_;
  const ParticipantDirectory& directory_;
};

}  // namespace kelvo::core
