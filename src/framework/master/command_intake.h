#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/cmd_data.h"
#include "framework/master/connection_table.h"
#include "framework/master/intake_host.h"
#include "framework/master/participant_directory.h"
#include "framework/master/session_listeners.h"
#include "zemba/clock.h"

namespace kelvo::core {

// A package as it came off a link, after the handshake.
struct InboundPackage {
  LinkPtr link;
  // The uuid that the link claimed on arrival, never null. A close may wipe it off the link before
  // the handling. The link's own text is shared, so that no package copies it.
  std::shared_ptr<const std::string> uuid;
  Header header;
  std::string body;
  // Set in place of a header and body when the link sent a package that the master does not take,
  // after which nothing more of it is read.
  bool unreadable = false;
  // Set in place of a header and body when a link that cannot pause had more waiting than the
  // master keeps for one, after which nothing more of it is taken.
  bool overran = false;

  // The room of a body up to this size is used again for a later package's, once it is read.
  static constexpr size_t kReusedBodyBytes = 4096;
};

// Turns packages into the commands of logical connections: it deciphers them, answers heartbeats,
// takes acknowledgements, and lets each command through to the dispatch once and in order.
// Used on the "KelvoMasterNetwork" thread only.
class CommandIntake {
 public:
  // `directory` names the teacher in the logs.
  CommandIntake(LoggerPtr logger, IntakeHost& master, const ConnectionTable& connections,
                const ParticipantDirectory& directory, CommandSink& dispatch);

  // `now` is when the package's turn came, which counts as the time its connection was last heard.
  void Handle(InboundPackage& package, zemba::TimePoint now = zemba::Clock::now());

 private:
  // The connection for which the package may speak, or null.
  LogicalConnectionPtr FindOwner(const InboundPackage& package);
  // The connection of `uuid`, as the table has it.
  LogicalConnectionPtr Find(const std::shared_ptr<const std::string>& uuid);
  bool ReadBody(InboundPackage& package, ReconnectableConnection& connection, CmdData& cmd) const;
  void OnHeartbeat(ReconnectableConnection& connection, IConnection& link,
                   const CmdData& cmd) const;
  void OnAdaptorTypeReport(ReconnectableConnection& connection, const CmdData& cmd) const;
  void OnCloseRequest(ReconnectableConnection& connection) const;
  // Closes the connection whose link sent a package that the master does not take.
  void GiveUp(const LogicalConnectionPtr& connection, IConnection& link) const;
  // Ends the connection whose link sent faster than the master handles and could not be paused.
  void EndOverrun(const LogicalConnectionPtr& connection, IConnection& link) const;
  // `link` brought the command, and takes its acknowledgement.
  void OnCommand(const LogicalConnectionPtr& connection, IConnection& link, CmdData& cmd);
  void OnNatInfo(const LogicalConnectionPtr& connection, const CmdData& cmd);

  const LoggerPtr logger_;
  IntakeHost& master_;
  const ConnectionTable& connections_;
  const ParticipantDirectory& directory_;
  CommandSink& dispatch_;
  // Every package is read into this one, so that parsing reuses the room of the last.
  CmdData cmd_;
  // And every acknowledgement written from this one.
  CmdData ack_;

  // What the last lookup found, good while the table has not changed since: a link's packages
  // come in runs, and they all carry its one shared id.
  struct Found {
    std::shared_ptr<const std::string> uuid;
    uint64_t table_version = 0;
    std::weak_ptr<ReconnectableConnection> connection;
  };
  Found last_found_;
};

}  // namespace kelvo::core
