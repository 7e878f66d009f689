// A command names its receivers by uuid, by user id, or by "" for the teacher, and may name one
// many times. Whatever the names, each receiver gets one copy and the sender one answer for each
// name that it used; and no command names more than the most, so that what the master does and
// holds for one command stays in proportion to the room. Senders are peers written from
// docs/protocol.md alone, which may list what they like, and real hosts through SendCmd.
#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "support/plain_peer.h"
#include "support/resources.h"
#include "system/recording_module.h"

namespace kelvo::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// The most receivers that one command may name, as docs/protocol.md gives it.
constexpr size_t kMostNames = 4096;
// How often a listing names the receiver by each of two names: the most in all.
constexpr size_t kTimesEach = kMostNames / 2;
// A sid of the library's form.
constexpr int64_t kFirstSid = int64_t{1'700'000'000} << 32;
// A code that the library leaves to modules.
constexpr uint16_t kModulesOwnCode = 1000;
// Each name of the large command takes 15 bytes or fewer.
constexpr size_t kNamesOfTheLargest = 1'000'000;
// What the master may take for that command. It reads and parses one package of 15 MB, some 55 MB
// in all, and the peer beside it in this process writes the package: less than 100 MB rise
// together. A master that looks each name up and answers it takes some 400 MB more. The address
// sanitizer wraps each block and holds back what is freed, and the thread sanitizer shadows each
// byte: their figures are some one and a half and three times as large.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kMostRise = 600'000'000;
#elif defined(__SANITIZE_ADDRESS__)
constexpr size_t kMostRise = 400'000'000;
#else
constexpr size_t kMostRise = 200'000'000;
#endif
// What a host's send to that many names may take before it is refused: a copy of each would take
// some 100 MB, and of as many as it takes to tell that there are too many, well under 1 MB.
constexpr size_t kMostRiseOfARefusal = size_t{20} << 20;
// A package of 15 MB, either one text or, at two bytes each, as many empty names.
constexpr size_t kLargePackage = 15'000'000;
constexpr size_t kEmptyNamesOfALargePackage = kLargePackage / 2;
// What reading such a list may add to the rise of reading such a text, which is only one
// allocation.
constexpr size_t kMostRiseBeyondTwiceAText = 30'000'000;
// How long a small command of another sender may wait while the master reads a large package. The
// sanitizers slow every step of the master down some ten times.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr Duration kMostHoldUp = 2s;
#else
constexpr Duration kMostHoldUp = 500ms;
#endif
// The deadline of a host's send, long enough for any test.
constexpr uint32_t kSendTimeoutS = 60;

// A field number that no message of the protocol has.
constexpr uint32_t kUnknownField = 10;

constexpr const char* kReceiverUuid = "u_receiver";
constexpr const char* kReceiverName = "pupil";
constexpr const char* kSenderUuid = "u_sender";
constexpr const char* kSenderName = "tutor";

// `prefix`0, `prefix`1, and so on: `count` names.
std::vector<std::string> Names(const std::string& prefix, size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// `names` in turn, `rounds` times.
std::vector<std::string> Repeated(const std::vector<std::string>& names, size_t rounds) {
  std::vector<std::string> listing;
  for (size_t round = 0; round < rounds; ++round) {
    listing.insert(listing.end(), names.begin(), names.end());
  }
  return listing;
}

// Each line "name error" as Outcomes gives it for `sid`.
std::vector<std::string> WithSid(int64_t sid, const std::vector<std::string>& lines) {
  std::vector<std::string> outcomes;
  for (const std::string& line : lines) {
    const size_t space = line.rfind(' ');
    outcomes.push_back(line.substr(0, space) + ' ' + std::to_string(sid) + line.substr(space));
  }
  return outcomes;
}

// All that `peer` gets of code `cmd`, from the first one on until the master has handled what the
// peer sent before.
std::vector<wire::Frame> Arrivals(PlainPeer& peer, uint16_t cmd) {
  std::vector<wire::Frame> arrived{peer.Await(cmd)};
  for (wire::Frame& frame : peer.Sync()) {
    if (frame.cmd == cmd) arrived.push_back(std::move(frame));
  }
  return arrived;
}

// The texts as a host passes them.
std::vector<const char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  return pointers;
}

int64_t SendCmd(const Node& host, int64_t sid, const std::vector<std::string>& receivers) {
  const std::vector<const char*> texts = Pointers(receivers);
  const std::string data = "for many";
  return host.api().SendCmd(sid, texts.data(), texts.size(), data.data(), data.size(),
                            kSendTimeoutS);
}

// `count` empty names, with room for a few fields more, so that adding them copies nothing.
std::string EmptyNames(size_t count) {
  constexpr size_t kRoomForOtherFields = 64;
  const std::string name = wire::Field(kTargets, "");
  std::string names;
  names.reserve(count * name.size() + kRoomForOtherFields);
  for (size_t i = 0; i < count; ++i) names += name;
  return names;
}

// The master ends the connection of `peer` with `error`.
void ExpectEndedWith(PlainPeer& peer, int32_t error) {
  const std::vector<wire::Frame> ending = peer.AwaitClose(100);
  ASSERT_FALSE(ending.empty());
  EXPECT_EQ(ending.back().cmd, kConnectionClose);
  EXPECT_EQ(static_cast<int32_t>(wire::NumberIn(ending.back().body, kErrorCode)), error);
}

// The master ends the connection of `peer` for naming too many receivers.
void ExpectEndedForTooManyNames(PlainPeer& peer) { ExpectEndedWith(peer, kErrorSendRefused); }

// A KeyExchange whose public key is the base point of the curve, as good a key as any.
std::string KeyExchangeOfBasePoint() {
  const std::string base_point =
      "\x04\x6b\x17\xd1\xf2\xe1\x2c\x42\x47\xf8\xbc\xe6\xe5\x63\xa4\x40\xf2\x77\x03\x7d\x81\x2d"
      "\xeb\x33\xa0\xf4\xa1\x39\x45\xd8\x98\xc2\x96\x4f\xe3\x42\xe2\xfe\x1a\x7f\x9b\x8e\xe7"
      "\xeb\x4a\x7c\x0f\x9e\x16\x2b\xce\x33\x57\x6b\x31\x5e\xce\xcb\xb6\x40\x68\x37\xbf\x51"
      "\xf5"s;
  const std::string salt(32, 's');
  return wire::Field(1, wire::Field(1, base_point) + wire::Field(2, salt));
}

class ReceiverNamesTest : public testing::Test {
 protected:
  void SetUp() override {
    sender_.Join(master_);
    receiver_.Join(master_);
    // StudentBindRequests: any connection may bind a user id to another.
    for (const auto& [uuid, user_id] :
         {std::pair{kReceiverUuid, kReceiverName}, std::pair{kSenderUuid, kSenderName}}) {
      sender_.Send(kStudentBind, "", wire::Field(1, uuid) + wire::Field(2, user_id));
    }
    sender_.Sync();
  }

  // A peer joins and its small command reaches the receiver, whose confirmation comes back under
  // each of the receiver's names.
  void JoinAndDeliver(PlainPeer& newcomer) {
    newcomer.Join(master_);
    newcomer.Send(kCommand, Targets({kReceiverUuid}) + wire::Field(kSid, ++sid_), "small");
    const wire::Frame arrival = receiver_.Await(kArrival);
    EXPECT_EQ(wire::TextIn(arrival.body, kSender), newcomer.uuid());
    EXPECT_EQ(wire::TextIn(arrival.body, kMsg), "small");
    receiver_.Confirm(arrival);
    receiver_.Sync();
    EXPECT_THAT(Outcomes(kConfirmation, newcomer.Sync()),
                ElementsAreArray(WithSid(sid_, each_name_)));
  }

  // A small command that the sender sends now reaches its receiver within kMostHoldUp.
  void ExpectASmallCommandToPassAtOnce() {
    const Stopwatch watch;
    sender_.Send(kCommand, Targets({kReceiverUuid}) + wire::Field(kSid, ++sid_), "small");
    const wire::Frame arrival = receiver_.Await(kArrival);
    EXPECT_LT(watch.elapsed(), kMostHoldUp);
    receiver_.Confirm(arrival);
    receiver_.Sync();
    sender_.Sync();
  }

  // The receiver confirms under its uuid, and the sender hears that under each of its names.
  const std::vector<std::string> each_name_ = {std::string(kReceiverUuid) + " 0",
                                               std::string(kReceiverName) + " 0"};

  ModuleEvents at_master_;
  ModuleEvents at_servant_;
  Lan lan_;
  MasterNode master_{lan_.AddHost("10.0.0.1/24")};
  ServantNode servant_{lan_.AddHost("10.0.0.2/24")};
  const Host& peers_ = lan_.AddHost("10.0.0.3/24");
  PlainPeer sender_{peers_, kSenderUuid};
  PlainPeer receiver_{lan_.AddHost("10.0.0.4/24"), kReceiverUuid};
  int64_t sid_ = kFirstSid;
};

// A listing of one receiver under two of its names, each kTimesEach times, in turn.
struct Listing {
  const char* what;
  uint16_t cmd;
  // What the receiver gets, or 0 when the receiver is the master, whose host hears a command once
  // whatever comes.
  uint16_t arrival;
  // What it gets, as "sender error", once each.
  std::vector<std::string> arrivals;
  // What the sender hears, as "name error", once each.
  uint16_t answer;
  std::vector<std::string> answers;
};

TEST_F(ReceiverNamesTest, ReceiverNamedManyTimesGetsOneCopyAndItsSenderOneAnswerForEachName) {
  const std::string master = master_.id();
  const std::vector<std::string> by_two_names =
      Repeated({kReceiverUuid, kReceiverName}, kTimesEach);
  const std::vector<std::string> the_master_by_two = Repeated({master, ""}, kTimesEach);
  // The copies are signed with the sender's user id.
  const std::string signed_by = std::string(kSenderName) + " 0";
  const std::vector<Listing> listings = {
      {"a host's command", kCommand, kArrival, {signed_by}, kConfirmation, each_name_},
      {"a module's command",
       kModuleCommand,
       kModuleArrival,
       {signed_by},
       kModuleConfirmation,
       each_name_},
      {"a stream packet", kStream, kStreamArrival, {signed_by}, 0, {}},
      {"a numbered stream packet", kStreamEx, kStreamExArrival, {signed_by}, 0, {}},
      {"a command of a module's own code", kModulesOwnCode, kModulesOwnCode, {signed_by}, 0, {}},
      // Passed on under each id by which the receiver may know its sender.
      {"a confirmation",
       kConfirmation,
       kConfirmation,
       {std::string(kSenderUuid) + " 0", signed_by},
       0,
       {}},
      // The master confirms under its id and under that of the connection that stands for it.
      {"a host's command to the master by its id and by \"\"",
       kCommand,
       0,
       {},
       kConfirmation,
       {master + " 0", "u_kelvomasterconnection 0"}},
      {"a module's command to the master by its id and by \"\"",
       kModuleCommand,
       0,
       {},
       kModuleConfirmation,
       {master + " 0", " 0"}},
  };

  for (const Listing& listing : listings) {
    SCOPED_TRACE(listing.what);
    std::string fields = Targets(listing.arrival == 0 ? the_master_by_two : by_two_names) +
                         wire::Field(kSid, ++sid_);
    if (listing.cmd == kConfirmation) fields += wire::Field(kSender, kSenderUuid);
    sender_.Send(listing.cmd, std::move(fields), "listed");
    std::vector<wire::Frame> heard = sender_.Sync();

    if (listing.arrival != 0) {
      const std::vector<wire::Frame> arrived = Arrivals(receiver_, listing.arrival);
      EXPECT_EQ(Tally(Outcomes(listing.arrival, arrived)), Tally(WithSid(sid_, listing.arrivals)));
      if (listing.cmd == kCommand) {
        for (const wire::Frame& arrival : arrived) receiver_.Confirm(arrival);
        receiver_.Sync();
      }
    } else if (listing.cmd == kCommand) {
      const std::optional<Command> command = master_.commands.Take();
      ASSERT_TRUE(command);
      EXPECT_EQ(command->sid, sid_);
    }
    if (listing.answer != 0) {
      std::ranges::move(sender_.Sync(), std::back_inserter(heard));
      while (Outcomes(listing.answer, heard).size() < listing.answers.size()) {
        heard.push_back(sender_.Await(listing.answer));
      }
    }
    EXPECT_EQ(Tally(Outcomes(listing.answer, heard)), Tally(WithSid(sid_, listing.answers)));
  }

  // Nothing of it comes late.
  for (PlainPeer* peer : {&sender_, &receiver_}) {
    for (const wire::Frame& frame : peer->Sync()) {
      const bool relayed = (frame.cmd >= kArrival && frame.cmd <= kModuleConfirmation) ||
                           frame.cmd == kModulesOwnCode;
      EXPECT_FALSE(relayed) << frame.cmd;
    }
  }
  EXPECT_EQ(master_.commands.size(), 0u);
}

TEST_F(ReceiverNamesTest, HostsSendToAReceiverNamedTwiceGivesOneCopyAndAnOutcomeForEachName) {
  const std::string master = master_.id();
  const int64_t sid = master_.Send({kReceiverUuid, kReceiverName}, "from the host");
  ASSERT_GT(sid, 0);
  const std::vector<wire::Frame> arrived = Arrivals(receiver_, kArrival);
  EXPECT_THAT(Outcomes(kArrival, arrived), ElementsAreArray(WithSid(sid, {master + " 0"})));
  for (const wire::Frame& arrival : arrived) receiver_.Confirm(arrival);

  EXPECT_THAT(master_.outcomes.TakeAll(2),
              UnorderedElementsAre(Outcome{sid, kReceiverUuid, 0}, Outcome{sid, kReceiverName, 0}));
  const std::optional<SendEnd> end = master_.ends.Take();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sid, sid);
  EXPECT_THAT(end->receivers, UnorderedElementsAre(kReceiverUuid, kReceiverName));
  EXPECT_THAT(end->failed, IsEmpty());
  EXPECT_EQ(master_.outcomes.size(), 0u);
}

// Pins what the bound leaves as it was.
TEST_F(ReceiverNamesTest, SendToNamesWithinTheMostEndsWithOneOutcomeForEachName) {
  servant_.Join(master_);
  const std::string master = master_.id();
  const int64_t sid = servant_.Send({kReceiverUuid, kReceiverName, "nobody", ""}, "within");
  ASSERT_GT(sid, 0);
  // The receiver confirms each copy that it gets, as a servant does.
  for (const wire::Frame& arrival : Arrivals(receiver_, kArrival)) receiver_.Confirm(arrival);

  const std::optional<Command> command = master_.commands.Take();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, "within");
  EXPECT_THAT(
      servant_.outcomes.TakeAll(4),
      UnorderedElementsAre(Outcome{sid, kReceiverUuid, 0}, Outcome{sid, kReceiverName, 0},
                           Outcome{sid, "nobody", kErrorTargetOffline}, Outcome{sid, master, 0}));
  const std::optional<SendEnd> end = servant_.ends.Take();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->sid, sid);
  EXPECT_THAT(end->receivers, UnorderedElementsAre(kReceiverUuid, kReceiverName, "nobody", master));
  EXPECT_THAT(end->failed, ElementsAre("nobody"));
  EXPECT_EQ(servant_.outcomes.size(), 0u);
}

TEST_F(ReceiverNamesTest, SendToMoreDistinctReceiversThanTheMostIsRefusedAtOnce) {
  servant_.Join(master_);
  const std::vector<std::string> too_many = Names("nobody-", kMostNames + 1);
  const std::vector<const char*> too_many_texts = Pointers(too_many);
  // The most, each named twice.
  const std::vector<std::string> the_most = Repeated(Names("nobody-", kMostNames), 2);

  for (Node* host : {static_cast<Node*>(&master_), static_cast<Node*>(&servant_)}) {
    SCOPED_TRACE(host == &master_ ? "on the master" : "on a servant");
    const int64_t sid = host->api().CreateSessionID();
    EXPECT_EQ(SendCmd(*host, sid, too_many), kErrorSendRefused);

    // Nothing of it is tracked, so its sid is free for a send that ends with its one receiver.
    EXPECT_EQ(SendCmd(*host, sid, {kReceiverUuid}), sid);
    receiver_.Confirm(receiver_.Await(kArrival));
    const std::optional<SendEnd> end = host->ends.Take();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->sid, sid);
    EXPECT_THAT(end->receivers, ElementsAre(kReceiverUuid));
    EXPECT_THAT(host->outcomes.TakeAll(), ElementsAre(Outcome{sid, kReceiverUuid, 0}));

    const int64_t taken = host->api().CreateSessionID();
    EXPECT_EQ(SendCmd(*host, taken, the_most), taken);
    const std::optional<SendEnd> the_most_end = host->ends.Take();
    ASSERT_TRUE(the_most_end);
    EXPECT_EQ(the_most_end->sid, taken);
    EXPECT_EQ(the_most_end->receivers.size(), kMostNames);
    EXPECT_EQ(the_most_end->failed.size(), kMostNames);
    const std::vector<Outcome> outcomes = host->outcomes.TakeAll();
    std::set<std::string> named;
    for (const Outcome& outcome : outcomes) {
      EXPECT_EQ(outcome.sid, taken);
      EXPECT_EQ(outcome.error, kErrorTargetOffline);
      named.insert(outcome.receiver);
    }
    EXPECT_EQ(outcomes.size(), kMostNames);
    EXPECT_EQ(named.size(), kMostNames);

    // A module's sends are bound the same way.
    RecordingModule& module =
        RecordingModule::LoadInto(*host, host == &master_ ? at_master_ : at_servant_);
    ModuleEvents& events = host == &master_ ? at_master_ : at_servant_;
    EXPECT_EQ(module.SendCommand(too_many_texts, "for many"), kErrorSendRefused);
    EXPECT_EQ(module.SendStream(too_many_texts, "for many", /*at_once=*/false), kErrorSendRefused);
    EXPECT_EQ(module.SendLibraryCommand(kModulesOwnCode, too_many_texts, "for many"),
              kErrorSendRefused);
    EXPECT_GT(module.SendCommand({kReceiverUuid}, "for one"), 0);
    receiver_.Await(kModuleArrival);
    EXPECT_THAT(events.completions.TakeAll(1), ElementsAre(Report{kReceiverUuid, 0}));
    const std::vector<wire::Frame> at_receiver = receiver_.Sync();
    EXPECT_EQ(CountOf(kStreamArrival, at_receiver) + CountOf(kModulesOwnCode, at_receiver), 0u);
  }
}

// A refusal reads no more names than it takes to tell that there are too many, however many the
// host passes.
TEST_F(ReceiverNamesTest, RefusedSendCopiesNoMoreNamesThanItNeeds) {
  const std::vector<std::string> names = Names("a-receiver-of-many-", kNamesOfTheLargest);
  const std::vector<const char*> texts = Pointers(names);
  const int64_t sid = master_.api().CreateSessionID();
  ForgetPeakResident();
  const size_t before = PeakResidentBytes();
  EXPECT_EQ(master_.api().SendCmd(sid, texts.data(), texts.size(), "x", 1, kSendTimeoutS),
            kErrorSendRefused);
  const size_t rise = PeakResidentBytes() - before;
  EXPECT_LT(rise, kMostRiseOfARefusal) << (rise >> 20) << " MiB";
}

// A listing longer than the most, repeats counted.
struct Overlong {
  const char* what;
  uint16_t cmd;
  std::vector<std::string> targets;
  // Whether the test looks at the memory that the master takes for it.
  bool weighed;
};

TEST_F(ReceiverNamesTest, CommandThatNamesMoreThanTheMostEndsItsSenderAndCostsTheMasterLittle) {
  const std::vector<Overlong> overlong = {
      {"a host's command to a million names that nobody holds", kCommand,
       Names("nobody-", kNamesOfTheLargest), true},
      {"a module's command that names its receiver once too often", kModuleCommand,
       Repeated({kReceiverUuid}, kMostNames + 1), false},
      {"a stream packet that names its receiver once too often", kStream,
       Repeated({kReceiverUuid}, kMostNames + 1), false},
      {"a confirmation that names its receiver once too often", kConfirmation,
       Repeated({kReceiverUuid}, kMostNames + 1), false},
  };

  std::deque<PlainPeer> newcomers;
  JoinAndDeliver(newcomers.emplace_back(peers_, "u_newcomer-0"));
  for (const Overlong& command : overlong) {
    SCOPED_TRACE(command.what);
    PlainPeer& sender = newcomers.back();
    std::string fields = Targets(command.targets) + wire::Field(kSid, ++sid_);
    if (command.cmd == kConfirmation) fields += wire::Field(kSender, sender.uuid());
    ForgetPeakResident();
    const size_t before = PeakResidentBytes();
    sender.Send(command.cmd, std::move(fields), "too many");

    // A few packages are enough to tell a master that answers name by name.
    const std::vector<wire::Frame> ending = sender.AwaitClose(100);
    EXPECT_EQ(CountOf(kConfirmation, ending) + CountOf(kModuleConfirmation, ending), 0u);
    ASSERT_FALSE(ending.empty());
    EXPECT_EQ(ending.back().cmd, kConnectionClose);
    EXPECT_EQ(static_cast<int32_t>(wire::NumberIn(ending.back().body, kErrorCode)),
              kErrorSendRefused);
    const std::vector<wire::Frame> at_receiver = receiver_.Sync();
    EXPECT_EQ(CountOf(kModuleArrival, at_receiver) + CountOf(kStreamArrival, at_receiver) +
                  CountOf(kConfirmation, at_receiver),
              0u);

    // The master has handled the command by the time it serves a newcomer.
    JoinAndDeliver(
        newcomers.emplace_back(peers_, "u_newcomer-" + std::to_string(newcomers.size())));
    if (command.weighed) {
      const size_t rise = PeakResidentBytes() - before;
      EXPECT_LT(rise, kMostRise) << (rise >> 20) << " MiB";
    }
  }
}

// Before anything of a package is decoded, the master tells whether it lists too many names, so
// that a list of millions costs it no more than a text of the same size, before joining or after,
// and other senders go on being served.
TEST_F(ReceiverNamesTest, MillionsOfEmptyNamesCostNoMoreThanATextOfTheirSizeAndHoldNobodyUp) {
  PlainPeer reader(peers_, "u_reader");
  reader.Join(master_);
  ForgetPeakResident();
  size_t before = PeakResidentBytes();
  reader.SendFilled(kCommand, Targets({"nobody"}) + wire::Field(kSid, ++sid_), kLargePackage);
  reader.Sync();
  const size_t most_rise = 2 * (PeakResidentBytes() - before) + kMostRiseBeyondTwiceAText;

  for (const bool joined : {true, false}) {
    SCOPED_TRACE(joined ? "in a command" : "in a connect request");
    PlainPeer lister(peers_, joined ? "u_lister" : "u_newcomer");
    std::string names = EmptyNames(kEmptyNamesOfALargePackage);
    if (joined) {
      lister.Join(master_);
      names += wire::Field(kSid, ++sid_);
    } else {
      lister.Dial(master_);
      names += wire::Field(kMsg, lister.ConnectRequest());
    }
    ForgetPeakResident();
    before = PeakResidentBytes();
    if (joined) {
      lister.Send(kCommand, std::move(names), "to all of them");
    } else {
      lister.SendPackage(wire::kRequest, kConnectRequest, names);
    }
    ExpectASmallCommandToPassAtOnce();

    if (joined) {
      ExpectEndedForTooManyNames(lister);
    } else {
      EXPECT_TRUE(lister.Closes());
    }
    const size_t rise = PeakResidentBytes() - before;
    EXPECT_LT(rise, most_rise) << (rise >> 20) << " MiB";
  }
}

// Fields that no body of this version holds cost the master no more than names: one that fills a
// package leaves nothing behind once the next is read, and millions of tiny ones end the
// connection, as a package that it cannot read, before any is decoded.
TEST_F(ReceiverNamesTest, FieldsOfNoKnownNumberCostNoMoreThanATextAndHoldNobodyUp) {
  const std::string head = Targets({"nobody"}) + wire::Field(kSid, ++sid_);
  // Doubled rather than appended one by one, which takes the sanitizers longer than the servants'
  // silence limit.
  std::string tiny_fields = wire::Field(kUnknownField, "");
  while (tiny_fields.size() < kLargePackage) tiny_fields += tiny_fields;
  struct Case {
    const char* what;
    std::string fields;
    bool read;
  };
  const std::vector<Case> cases = {
      {"one of 15 MB", head + wire::Field(kUnknownField, std::string(kLargePackage, 'x')), true},
      {"millions of empty ones", head + std::move(tiny_fields), false},
  };

  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    PlainPeer filler(peers_, std::string("u_filler-") + (each.read ? "read" : "refused"));
    filler.Join(master_);
    const size_t allocated = AllocatedBytes();
    filler.Send(kCommand, each.fields);
    ExpectASmallCommandToPassAtOnce();
    if (!each.read) {
      ExpectEndedWith(filler, kErrorBadPackage);
      continue;
    }
    filler.Sync();
    // The master has read a small command since, so it holds none of those bytes any more.
    ExpectASmallCommandToPassAtOnce();
    const size_t now = AllocatedBytes();
    const size_t kept = now > allocated ? now - allocated : 0;
    EXPECT_LT(kept, kLargePackage / 4) << (kept >> 20) << " MiB";
  }
}

// A message that the master reads for itself from a package's msg, such as a heartbeat's, has at
// most 131,072 bytes: one of millions of tiny fields is not decoded, and holds nobody up.
TEST_F(ReceiverNamesTest, MasterReadsNoMessageOfItsOwnLongerThanTheMost) {
  constexpr size_t kMostMessageBytes = 131'072;
  constexpr uint64_t kTimestamp = 77;
  // A HeartBeatDelay with its timestamp, and as many empty fields of no known number as make it
  // `size` bytes.
  const auto beat = [](size_t size) {
    std::string message = wire::Field(1, 0) + wire::Field(2, kTimestamp);
    const std::string tiny = wire::Field(kUnknownField, "");
    while (message.size() < size) message += tiny;
    return message;
  };
  struct Case {
    const char* what;
    std::string message;
    bool read;
  };
  const std::vector<Case> cases = {
      {"the most", beat(kMostMessageBytes), true},
      {"two bytes more", beat(kMostMessageBytes + 2), false},
      {"millions of fields", beat(kLargePackage), false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    ASSERT_EQ(each.message.size() % 2, 0u);
    PlainPeer beater(peers_, std::string("u_beater-") + (each.read ? "read" : "not-read") +
                                 std::to_string(each.message.size()));
    beater.Join(master_);
    beater.SendPackage(wire::kHeartbeat, kHeartbeat, wire::Field(kMsg, each.message));
    ExpectASmallCommandToPassAtOnce();
    const wire::Frame answer = beater.Await(kHeartbeat, wire::kHeartbeatAck);
    // The master answers a heartbeat that it cannot read with no message.
    EXPECT_EQ(wire::NumberIn(wire::TextIn(answer.body, kMsg), 1), each.read ? kTimestamp : 0);
  }
}

// Whatever its code, a package of a joined servant that lists too many names ends the connection
// as a command does, and one of a link that has not joined closes the link before any answer.
TEST_F(ReceiverNamesTest, AnyPackageThatNamesMoreThanTheMostEndsItsLink) {
  const std::string too_many = Targets(Repeated({kReceiverUuid}, kMostNames + 1));
  // A HeartBeatDelay with the timestamp without which it is not answered.
  const std::string beat = wire::Field(1, 0) + wire::Field(2, 1);
  // A ReportAdaptorType of a wired adaptor.
  const std::string report = wire::Field(1, 1);
  struct Package {
    const char* what;
    uint8_t op;
    uint16_t cmd;
    std::string fields;
    bool joined;
  };
  const std::vector<Package> packages = {
      {"an acknowledgement", wire::kResponse, kAcknowledgement, wire::Field(kPriSeq, 1), true},
      {"a heartbeat", wire::kHeartbeat, kHeartbeat, wire::Field(kMsg, beat), true},
      {"an adaptor report", wire::kRequest, kReportAdaptorType,
       wire::Field(kPriSeq, 1) + wire::Field(kMsg, report), true},
      {"a key exchange", wire::kRequest, kKeyExchange, wire::Field(kMsg, KeyExchangeOfBasePoint()),
       false},
      {"a connect request", wire::kRequest, kConnectRequest, {}, false},
  };

  for (const Package& package : packages) {
    SCOPED_TRACE(package.what);
    PlainPeer peer(peers_, "u_peer-of-" + std::to_string(package.cmd));
    std::string fields = too_many + package.fields;
    if (package.joined) {
      peer.Join(master_);
    } else {
      peer.Dial(master_);
      if (package.cmd == kConnectRequest) fields += wire::Field(kMsg, peer.ConnectRequest());
    }
    peer.SendPackage(package.op, package.cmd, fields);

    if (package.joined) {
      ExpectEndedForTooManyNames(peer);
    } else {
      EXPECT_TRUE(peer.Closes());
    }
  }
  ExpectASmallCommandToPassAtOnce();
}

}  // namespace
}  // namespace kelvo::test
