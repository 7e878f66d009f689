// The master's ids stay its own, and the ids and info that it repeats on a servant's behalf have a
// length that it bounds, so that no servant's package costs it more than a few times its bytes.
#include <fmt/format.h>

#include "framework/master/kelvo_master_connection.h"
#include "master_fixture.h"
#include "support/resources.h"

namespace kelvo::test {
namespace {

// The bounds as docs/protocol.md gives them.
constexpr size_t kMostIdBytes = 256;
constexpr size_t kMostInfoBytes = 65'536;
constexpr size_t kMegabyte = 1'000'000;
// What a refused package of a megabyte may raise the peak of this process by, the peer that writes
// it included: it is written, read, decoded and its field copied out, a few times its size. A
// master that takes it repeats it to each participant, and to each newcomer: 3 MB and more here.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kMostRise = 24 * kMegabyte;
#else
constexpr size_t kMostRise = 8 * kMegabyte;
#endif
// The one-byte commands that a servant sends after a bind, to receivers that acknowledge nothing.
constexpr int kCommandsAfterABind = 10;

// An id of `size` bytes, of the form of a servant's uuid.
std::string IdOf(size_t size, char fill = 'x') {
  std::string id(size, fill);
  id.front() = 'u';
  return id;
}

class MasterIds : public MasterTest {
 protected:
  // A command from `sender` to `target` reaches the master's host, and is confirmed under the
  // master's id and the uuid of its connection.
  void ExpectToReachTheMaster(WirePeer& sender, const std::string& target) {
    SCOPED_TRACE("to \"" + target + "\"");
    sender.Send(Command(Cmd::kCmdV1, {target}, ++sid_, "hello"));
    EXPECT_TRUE(application_.Hears(fmt::format("command {} from {}: hello", sid_, sender.uuid())));
    Packages confirmations = {sender.Await(Cmd::kCmdConfirm), sender.Await(Cmd::kCmdConfirm)};
    for (const CmdData& more : Only(Cmd::kCmdConfirm, sender.Sync())) confirmations.push_back(more);
    EXPECT_THAT(Outcomes(Cmd::kCmdConfirm, confirmations),
                ElementsAre(fmt::format("{} {} 0", master_.context().master_id(), sid_),
                            fmt::format("{} {} 0", KelvoMasterConnection::kUuid, sid_)));
  }

  // A command from `sender`, which has bound no user id, to `target` reaches `receiver`.
  void ExpectToReach(WirePeer& sender, const std::string& target, WirePeer& receiver) {
    SCOPED_TRACE("to \"" + target + "\"");
    sender.Send(Command(Cmd::kCmdV1, {target}, ++sid_));
    const CmdData arrival = receiver.Await(Cmd::kCmdV1Arrive);
    EXPECT_EQ(arrival.body().sid(), sid_);
    EXPECT_EQ(arrival.body().sender(), sender.uuid());
  }

  // Sends `package` from a new link, and returns what comes before the master closes that link.
  Packages SendOnNewLink(WirePeer& peer, const CmdData& package) {
    OpenLink(peer);
    peer.SendUnnumbered(package);
    return peer.AwaitClose();
  }

  int64_t sid_ = 0;
};

// Binds that would give a servant the master's id, the uuid of the master's connection, or that
// connection itself. The master's id is the one that it makes for itself, as most masters do.
TEST_F(MasterIds, NoServantTakesTheMastersIdOrItsConnection) {
  Start(R"({"lan_config": {"teacher_id": ""}})");
  const std::string master = master_.context().master_id();
  const std::string connection = KelvoMasterConnection::kUuid;
  WirePeer& sender = Join("uuid_a");
  WirePeer& impostor = Join("uuid_i");
  const std::pair<const char*, CmdData> binds[] = {
      {"the master's id to itself", BindRequest("uuid_i", master)},
      {"the uuid of the master's connection to itself", BindRequest("uuid_i", connection)},
      {"an id to the master's connection", BindRequest(connection, "stolen")},
      {"an id to the master, named by its id", BindRequest(master, "stolen")},
      {"the master's id as the teacher", TeacherBind(master)},
      {"the uuid of the master's connection as the teacher", TeacherBind(connection)},
      // It would bind nothing, and leave "" to nobody.
      {"no id as the teacher", TeacherBind("")},
  };

  for (const auto& [what, bind] : binds) {
    SCOPED_TRACE(what);
    impostor.Send(bind);
    impostor.Sync();
    ExpectToReachTheMaster(sender, master);
    ExpectToReachTheMaster(sender, "");
    EXPECT_THAT(Only(Cmd::kCmdV1Arrive, impostor.Sync()), IsEmpty());
  }

  // Ids of its own it binds as before, and the teacher's too.
  // A bind and the command after it come on two links: the master handles the one before the
  // other is sent.
  impostor.Send(BindRequest("uuid_i", "pupil"));
  impostor.Sync();
  ExpectToReach(sender, "pupil", impostor);
  impostor.Send(TeacherBind("tutor"));
  impostor.Sync();
  ExpectToReach(sender, "", impostor);
  ExpectToReachTheMaster(sender, master);
}

// Hosts get ids as C strings, so an id with a NUL byte in it would reach them as the part before
// it: the master's own id, say, for a servant that joined as the master's id and a NUL.
TEST_F(MasterIds, IdWithANulByteIsRefusedAsALongerOneIs) {
  Start();
  const std::string nul(1, '\0');
  const std::string master = master_.context().master_id();
  const std::string connection = KelvoMasterConnection::kUuid;
  WirePeer& sender = Join("uuid_a");
  WirePeer& impostor = Join("uuid_i");
  const std::pair<const char*, CmdData> binds[] = {
      {"the master's id and a NUL as a user id", BindRequest("uuid_i", master + nul)},
      {"the master connection's uuid and a NUL", BindRequest("uuid_i", connection + nul)},
      {"a user id with a NUL inside", BindRequest("uuid_i", "pupil" + nul + "x")},
      {"a uuid with a NUL inside", BindRequest("uuid_i" + nul + "x", "pupil")},
      {"the master's id and a NUL as the teacher", TeacherBind(master + nul)},
      {"a teacher's id with a NUL inside", TeacherBind("tutor" + nul + "x")},
  };
  for (const auto& [what, bind] : binds) {
    SCOPED_TRACE(what);
    impostor.Send(bind);
    impostor.Sync();
    ExpectToReach(impostor, sender.uuid(), sender);
    ExpectToReachTheMaster(sender, "");
  }

  const WirePeer& parent = Join("uuid_p");
  const std::pair<const char*, std::function<void(ConnectReq&)>> requests[] = {
      {"the master's id and a NUL", [&](ConnectReq& req) { req.set_uuid(master + nul); }},
      {"the master connection's uuid and a NUL",
       [&](ConnectReq& req) { req.set_uuid(connection + nul); }},
      {"a uuid with a NUL inside", [&](ConnectReq& req) { req.set_uuid("uuid_n" + nul + "x"); }},
      {"a parent uuid and a NUL",
       [&](ConnectReq& req) {
         req.set_uuid("uuid_s");
         req.set_parent_uuid(parent.uuid() + nul);
         req.set_device_token(parent.request.device_token());
       }},
  };
  std::vector<std::string> as_hosts_would_hear;
  for (size_t i = 0; i < std::size(requests); ++i) {
    const auto& [what, adjust] = requests[i];
    SCOPED_TRACE(what);
    WirePeer& peer = Peer(fmt::format("uuid_new_{}", i));
    adjust(peer.request);
    const CmdData connect_request(OpType::kRequest, Cmd::kConnectReq, "",
                                  SerializeMessage(peer.request));
    EXPECT_THAT(Codes(SendOnNewLink(peer, connect_request)), IsEmpty());
    as_hosts_would_hear.push_back(
        fmt::format("joined {}: {}", peer.request.uuid().c_str(), peer.request.info()));
  }
  // Had any of them joined, the master's host would have heard it before this one.
  Join("uuid_last");
  ASSERT_TRUE(application_.Hears("joined uuid_last: info of uuid_last"));
  for (const std::string& arrival : as_hosts_would_hear)
    EXPECT_FALSE(application_.Hears(arrival, Duration::zero())) << arrival;
}

struct Request {
  const char* what;
  std::function<void(ConnectReq&)> adjust;
  bool admitted;
  // Whether the test looks at the memory that it takes.
  bool weighed = false;
};

TEST_F(MasterIds, ConnectRequestWithALongerIdOrInfoThanTheMostIsRefusedAtOnce) {
  Start();
  // Each would be told of a newcomer.
  for (const char* uuid : {"uuid_1", "uuid_2", "uuid_3"}) Join(uuid);
  // The parent of the stream connections below.
  const WirePeer& parent = Join(IdOf(kMostIdBytes, 'p'));
  const auto uuid_of = [](size_t size) {
    return [=](ConnectReq& req) { req.set_uuid(IdOf(size)); };
  };
  const auto info_of = [](size_t size) {
    return [=](ConnectReq& req) { req.set_info(std::string(size, 'i')); };
  };
  const auto stream_of = [&](size_t size) {
    return [&, size](ConnectReq& req) {
      req.set_uuid(IdOf(kMostIdBytes - 1) + "s");
      req.set_parent_uuid(size == kMostIdBytes ? parent.uuid() : IdOf(size));
      req.set_device_token(parent.request.device_token());
    };
  };
  const Request requests[] = {
      {"a uuid of the most bytes", uuid_of(kMostIdBytes), true},
      {"a uuid one byte longer", uuid_of(kMostIdBytes + 1), false},
      {"a uuid of a megabyte", uuid_of(kMegabyte), false, true},
      {"an info of the most bytes", info_of(kMostInfoBytes), true},
      {"an info one byte longer", info_of(kMostInfoBytes + 1), false},
      {"an info of a megabyte", info_of(kMegabyte), false, true},
      {"a parent uuid of the most bytes", stream_of(kMostIdBytes), true},
      {"a parent uuid one byte longer", stream_of(kMostIdBytes + 1), false},
      {"a parent uuid of a megabyte", stream_of(kMegabyte), false, true},
  };

  for (size_t i = 0; i < std::size(requests); ++i) {
    const Request& request = requests[i];
    SCOPED_TRACE(request.what);
    WirePeer& peer = Peer(fmt::format("uuid_new_{}", i));
    request.adjust(peer.request);
    if (request.admitted) {
      EXPECT_EQ(Connect(peer), 0);
      if (!peer.request.has_parent_uuid()) {
        EXPECT_TRUE(application_.Hears(
            fmt::format("joined {}: {}", peer.request.uuid(), peer.request.info())));
      }
      continue;
    }
    ForgetPeakResident();
    const size_t before = PeakResidentBytes();
    const CmdData connect_request(OpType::kRequest, Cmd::kConnectReq, "",
                                  SerializeMessage(peer.request));
    EXPECT_THAT(Codes(SendOnNewLink(peer, connect_request)), IsEmpty());
    if (request.weighed) {
      const size_t rise = PeakResidentBytes() - before;
      EXPECT_LT(rise, kMostRise) << rise / 1024 << " KiB";
    }
  }
}

struct Bind {
  const char* what;
  Cmd code;
  size_t size;
  bool binds;
  bool weighed = false;
};

TEST_F(MasterIds, BindOfALongerUserIdThanTheMostChangesNothing) {
  Start();
  WirePeer& binder = Join("uuid_b");
  std::vector<WirePeer*> receivers;
  for (const char* uuid : {"uuid_1", "uuid_2", "uuid_3"}) {
    receivers.push_back(&Join(uuid));
    receivers.back()->acknowledges = false;
  }
  const Bind binds[] = {
      {"a user id of a megabyte", Cmd::kStudentBind, kMegabyte, false, true},
      {"a teacher's id of a megabyte", Cmd::kTeacherBind, kMegabyte, false, true},
      {"a user id one byte longer than the most", Cmd::kStudentBind, kMostIdBytes + 1, false},
      {"a teacher's id one byte longer than the most", Cmd::kTeacherBind, kMostIdBytes + 1, false},
      {"a user id of the most bytes", Cmd::kStudentBind, kMostIdBytes, true},
      {"a teacher's id of the most bytes", Cmd::kTeacherBind, kMostIdBytes, true},
  };

  std::string current_id = binder.uuid();
  for (const Bind& bind : binds) {
    SCOPED_TRACE(bind.what);
    const std::string user_id(bind.size, bind.code == Cmd::kStudentBind ? 's' : 't');
    ForgetPeakResident();
    const size_t before = PeakResidentBytes();
    if (bind.binds) current_id = user_id;
    binder.Send(bind.code == Cmd::kStudentBind ? BindRequest(binder.uuid(), user_id)
                                               : TeacherBind(user_id));
    std::vector<std::string> all;
    for (const WirePeer* receiver : receivers) all.push_back(receiver->uuid());
    for (int i = 0; i < kCommandsAfterABind; ++i)
      binder.Send(Command(Cmd::kCmdV1, all, ++sid_, "x"));
    binder.Sync();
    for (WirePeer* receiver : receivers) {
      const Packages arrivals = Only(Cmd::kCmdV1Arrive, receiver->Sync());
      ASSERT_EQ(arrivals.size(), size_t{kCommandsAfterABind});
      const std::string& signature = arrivals.back().body().sender();
      EXPECT_TRUE(signature == current_id) << signature.size() << " bytes";
    }
    if (bind.weighed) {
      const size_t rise = PeakResidentBytes() - before;
      EXPECT_LT(rise, kMostRise) << rise / 1024 << " KiB";
    }

    WirePeer& to_teacher = *receivers.front();
    if (bind.binds && bind.code == Cmd::kTeacherBind) {
      ExpectToReach(to_teacher, "", binder);
    } else {
      ExpectToReachTheMaster(to_teacher, "");
    }
    ExpectToReach(to_teacher, current_id, binder);
  }
}

}  // namespace
}  // namespace kelvo::test
