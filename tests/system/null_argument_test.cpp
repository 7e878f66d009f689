// Every exported function, given null for each pointer but its handle, does nothing or returns the
// error that its header names. Each call runs in a child process of its own, so that a crash or a
// hang names its function instead of ending the whole test.
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include <functional>
#include <stdexcept>

#include "kelvo/c_api.h"
#include "kelvo/config_manager.h"
#include "kelvo/global_state.h"
#include "kelvo/net_monitor.h"
#include "kelvo/ping.h"
#include "kelvo/zemba/executor.h"
#include "kelvo/zemba/logger.h"
#include "kelvo/zq_file_transfer.h"
#include "kelvo/zq_nat.h"
#include "kelvo/zq_stun.h"
#include "kelvo/zqrudp.h"
#include "support/process.h"
#include "support/scratch_dir.h"
#include "system/room.h"

namespace kelvo::test {
namespace {

using core::KelvoApi;

// A call with null arguments, and whether its result is the documented one.
struct NullCall {
  const char* function;
  std::function<bool(KelvoApi&)> call;
};

// What became of `call` in a child: "" when it kept to its header.
std::string Outcome(const NullCall& call, const std::string& folder) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Null texts count as empty, and an empty log folder is the current one.
    if (chdir(folder.c_str()) != 0) _exit(3);
    KelvoApi api;
    _exit(call.call(api) ? 0 : 1);
  }
  const std::optional<int> ended = AwaitForkedChild(child, 10s);
  if (!ended) return "hangs";
  const int status = *ended;
  if (WIFSIGNALED(status)) return "crashes with signal " + std::to_string(WTERMSIG(status));
  return WEXITSTATUS(status) == 0 ? "" : "gives another result";
}

void ExpectEachKeepsToItsHeader(const std::vector<NullCall>& calls) {
  const ScratchDir folder;
  std::vector<std::string> faults;
  for (const NullCall& call : calls) {
    const std::string outcome = Outcome(call, folder.path());
    if (!outcome.empty()) faults.push_back(std::string(call.function) + " " + outcome);
  }
  EXPECT_THAT(faults, testing::IsEmpty());
}

// For a call that gives no result: what counts is that it comes back.
template <typename Call>
bool Survives(Call call) {
  call();
  return true;
}

TEST(NullArgumentTest, TheCInterfaceOfAHandle) {
  ExpectEachKeepsToItsHeader({
      {"KelvoCoreStartLogger",
       [](KelvoApi& api) {
         return KelvoCoreStartLogger(&api, kKelvoLogInfo, nullptr) == 0 &&
                KelvoCoreStopLogger(&api) == 0;
       }},
      {"KelvoLogInfo", [](KelvoApi&) { return Survives([] { KelvoLogInfo(nullptr); }); }},
      {"KelvoCoreAddConfig", [](KelvoApi& api) { return KelvoCoreAddConfig(&api, nullptr) == 0; }},
      {"KelvoCoreSetMasterInfo",
       [](KelvoApi& api) { return KelvoCoreSetMasterInfo(&api, nullptr, nullptr) == 0; }},
      {"KelvoCoreSetWanId", [](KelvoApi& api) { return KelvoCoreSetWanId(&api, nullptr) == 0; }},
      {"KelvoCoreSendCmd",
       [](KelvoApi& api) {
         return KelvoCoreSendCmd(&api, 1, nullptr, nullptr, 1) == kErrorUnsupported;
       }},
      {"KelvoCoreKickServant",
       [](KelvoApi& api) { return KelvoCoreKickServant(&api, nullptr, 1) == kErrorNotStarted; }},
      {"KelvoCoreServantConnect",
       [](KelvoApi& api) {
         return KelvoCoreServantConnect(&api, nullptr, nullptr) == kErrorNotStarted;
       }},
      {"KelvoCoreGetChannelAbility",
       [](KelvoApi& api) { return KelvoCoreGetChannelAbility(&api, nullptr) == 0; }},
      {"KelvoCoreCheckMDNSService",
       [](KelvoApi& api) { return KelvoCoreCheckMDNSService(&api, nullptr) == 0; }},
      {"KelvoCoreSimpleStartCasting",
       [](KelvoApi& api) { return KelvoCoreSimpleStartCasting(&api, nullptr) == kErrorFailed; }},
      {"KelvoCoreStartCasting",
       [](KelvoApi& api) {
         return KelvoCoreStartCasting(&api, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0) == kErrorFailed;
       }},
      {"KelvoCoreStopCasting",
       [](KelvoApi& api) { return KelvoCoreStopCasting(&api, nullptr) == kErrorFailed; }},
      {"KelvoCoreSetMute",
       [](KelvoApi& api) { return KelvoCoreSetMute(&api, nullptr, true) == kErrorFailed; }},
      {"KelvoImplSetVeltranovaMorvelstanePlugin",
       [](KelvoApi&) {
         return Survives([] { KelvoImplSetVeltranovaMorvelstanePlugin(nullptr); });
       }},
      {"StartAirPlayMdnsRelay",
       [](KelvoApi& api) {
         const bool started = StartAirPlayMdnsRelay(&api, nullptr) == 0;
         StopAirPlayMdnsRelay(&api);
         return started;
       }},
      {"KelvoCoreSetMasterCB_OnCmdArrive",
       [](KelvoApi& api) {
         return Survives([&] {
           KelvoCoreSetMasterCB_OnCmdArrive(&api, nullptr);
           KelvoCoreSetCallback_OnConnectionFailed(&api, nullptr);
         });
       }},
  });
}

TEST(NullArgumentTest, TheObjectInterfaceOfAHandle) {
  ExpectEachKeepsToItsHeader({
      {"KelvoApi::GetInstance",
       [](KelvoApi&) {
         const bool same = KelvoApi::GetInstance(nullptr) == KelvoApi::GetInstance();
         KelvoApi::DestroyInstance(nullptr);
         return same;
       }},
      {"KelvoApi::AddConfig", [](KelvoApi& api) { return api.AddConfig(nullptr) == 0; }},
      {"KelvoApi::SendCmd",
       [](KelvoApi& api) {
         return api.SendCmd(1, nullptr, 1, nullptr, 5, 1) == kErrorUnsupported;
       }},
      {"KelvoApi::GetAvailableMasterInfos",
       [](KelvoApi& api) { return api.GetAvailableMasterInfos(nullptr, 5) == kErrorUnsupported; }},
      {"KelvoApi::GetConnectionInfos",
       [](KelvoApi& api) { return api.GetConnectionInfos(nullptr, 5) == kErrorUnsupported; }},
      {"KelvoApi::DecodeMasterAddr",
       [](KelvoApi& api) {
         return api.DecodeMasterAddr(nullptr, nullptr, nullptr, nullptr, 5) == 0 &&
                api.DecodeMasterAddr("0|0:10.0.0.1:1:0:", nullptr, nullptr, nullptr, 5) == 1;
       }},
      {"KelvoApi::AddMasterCallback",
       [](KelvoApi& api) {
         return api.AddMasterCallback(nullptr) == 0 && api.SetMasterCallback(nullptr) == 0;
       }},
      {"KelvoApi::AddServantCallback",
       [](KelvoApi& api) {
         return api.AddServantCallback(static_cast<core::KelvoServantCallback*>(nullptr)) == 0 &&
                api.AddServantCallback(static_cast<core::KelvoServantCallbackV2*>(nullptr)) == 0;
       }},
      {"KelvoApiImplement::LoadModule",
       [](KelvoApi& api) {
         return api.implement()->LoadModule(kKelvoModuleTimeSync, nullptr) == kErrorNotStarted;
       }},
  });
}

TEST(NullArgumentTest, WhatModulesAndHostsAreHandedBesides) {
  ExpectEachKeepsToItsHeader({
      {"Logger",
       [](KelvoApi&) {
         zemba::logger::Logger logger;
         logger.Start(".");
         logger.LogInternal(nullptr, zemba::kLogInfo, nullptr);
         logger.Log(nullptr, zemba::kLogInfo, nullptr, 1);
         try {
           throw std::runtime_error("lost");
         } catch (const std::exception&) {
           zemba::logger::ReportLostLine(nullptr);
         }
         return true;
       }},
      {"ConfigManager",
       [](KelvoApi&) {
         core::ConfigManager config;
         config.set_logger(nullptr);
         return !config.MergeConfigFromStr("{") && config.MergeConfigFromStr("{}");
       }},
      {"GlobalState",
       [](KelvoApi&) {
         core::GlobalState state;
         state.init({}, {});
         state.ResetMulticastAddrs();
         return state.data_plan().multicast_ips.empty();
       }},
      {"FixedThreadPoolExecutor",
       [](KelvoApi&) {
         zemba::FixedThreadPoolExecutor executor;
         executor.set_on_run_before_stop({});
         executor.set_on_task_begin({});
         executor.set_on_task_end({});
         executor.set_on_thread_begin({});
         executor.set_on_thread_end({});
         executor.set_on_thread_before_join({});
         executor.set_on_thread_after_join({});
         executor.Start(1);
         executor.Submit({});
         executor.RunAfter(0ms, {});
         executor.RunEvery(1ms, {});
         executor.AddTimeoutFun({}, 1);
         executor.Wait(100);
         return executor.Stop(true);
       }},
      {"ping",
       [](KelvoApi&) {
         unsigned short word = 0;
         core::errMsgShow(nullptr);
         return core::sendEchoRequest(-1, nullptr) < 0 &&
                core::recvEchoReply(-1, nullptr, nullptr) == ~0u &&
                core::inCksum(nullptr, 4) == 0xffff && core::inCksum(&word, 2) == 0xffff;
       }},
      {"qrvsdk::IosNet",
       [](KelvoApi&) {
         qrvsdk::IosNet net;
         net.SetNetworkStatusMonitorCallback(nullptr);
         return true;
       }},
  });
}

// The C library's objects, each made with null texts and a null callback where it can be.
TEST(NullArgumentTest, TheNatAndFileTransferLibrary) {
  ExpectEachKeepsToItsHeader({
      {"zqft_kvlist",
       [](KelvoApi&) {
         zq_kvlist* const list = zqft_kvlist_create();
         const bool results =
             zqft_kvlist_clone(nullptr) == nullptr && zqft_kvlist_build(nullptr) == nullptr &&
             std::string(zqft_kvlist_get(nullptr, nullptr, "fallback")) == "fallback" &&
             std::string(zqft_kvlist_get(list, nullptr, "fallback")) == "fallback" &&
             zqft_kvlist_get(list, "key", nullptr) == nullptr &&
             zqft_kvlist_set(nullptr, "key", "value") == -1 &&
             zqft_kvlist_set(list, nullptr, nullptr) == -1 &&
             zqft_kvlist_parser(nullptr, "a:b") == -1 && zqft_kvlist_parser(list, nullptr) == -1;
         zqft_kvlist_release_buf(nullptr);
         zqft_kvlist_destroy(nullptr);
         zqft_kvlist_destroy(list);
         return results;
       }},
      {"zqrudp",
       [](KelvoApi&) {
         const bool started = zqrudp_init(nullptr) == 0 && zqrudp_init_log(0, 0, nullptr) == 0;
         const zqrudp_socket_t socket = zqrudp_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, 1);
         const zqrudp_socket_t plain = zqrudpnat_client_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, nullptr);
         int value = 0;
         const bool results =
             started && socket != nullptr && zqrudp_listen(nullptr) == -1 &&
             zqrudp_accept(nullptr, nullptr, 0) == -1 && zqrudp_accept(socket, nullptr, 0) == -1 &&
             zqrudp_connect(nullptr, 1, 1, 0) == -1 &&
             zqrudp_send(nullptr, nullptr, 5, 0, 0) == -1 &&
             zqrudp_send(socket, nullptr, 5, 0, 0) == -1 &&
             zqrudp_recv(nullptr, nullptr, 5, 0, 0) == -1 &&
             zqrudp_recv(socket, nullptr, 5, 0, 0) == -1 &&
             zqrudp_set_opt(nullptr, ZQRUDP_LEVEL_SOCKET, ZQRUDP_OPT_MSS, &value, 4) == -1 &&
             zqrudp_set_opt(socket, ZQRUDP_LEVEL_SOCKET, ZQRUDP_OPT_MSS, nullptr, 4) == -1 &&
             zqrudp_get_opt(socket, ZQRUDP_LEVEL_SOCKET, ZQRUDP_OPT_ERROR, nullptr, 4) == -1 &&
             zqrudp_set_opt(socket, ZQRUDP_LEVEL_CHANNEL, ZQRUDP_OPT_CHANNEL_HOOKS, nullptr,
                            sizeof(zqrudp_channel_hooks_t)) == -1 &&
             zqrudp_shutdown(nullptr) == -1 && zqrudp_close(nullptr) == -1 &&
             zqrudp_close(socket) == 0 && zqrudp_close(plain) == 0;
         return results && zqrudp_uninit() == 0;
       }},
      {"zqnat",
       [](KelvoApi&) {
         zq_nat* const nat = zqnat_create(nullptr, nullptr, nullptr);
         zqnat_destroy(zqnat_create_ex(nullptr, nullptr, nullptr));
         zqnat_set_transforms(nat, nullptr, nullptr, nullptr);
         zqnat_put_cmd(nat, nullptr);
         zqnat_stop(nat);
         zqnat_wait(nat);
         for (zq_nat* handle : {static_cast<zq_nat*>(nullptr), nat}) zqnat_destroy(handle);
         zqnat_put_cmd(nullptr, "text");
         zqnat_stop(nullptr);
         zqnat_wait(nullptr);
         zqnat_turn_destroy(nullptr);
         zqnat_turn_handle_refresh(nullptr, -1);
         zqnat_turn_handle_before_close(nullptr, -1);
         zqrudpnat_destroy_nat(nullptr);
         return nat != nullptr && zqnat_run(nullptr) == 0 &&
                zqnat_get_user_data(nullptr) == nullptr && zqnat_get_kvcfg(nullptr) == nullptr &&
                zqnat_get_turn(nullptr) == nullptr && zqnat_turn_add_ref(nullptr) == 0 &&
                zqnat_turn_handle_before_send(nullptr, nullptr, 0, nullptr, nullptr, nullptr) ==
                    -1 &&
                zqnat_turn_handle_after_recv(nullptr, nullptr, 0, nullptr, nullptr, nullptr) ==
                    -1 &&
                zqnat_turn_send_close_allocation(nullptr) == 0 &&
                zqrudpnat_create_nat(nullptr, 0) == -1;
       }},
      {"zqft",
       [](KelvoApi&) {
         const bool started = zqft_init(nullptr) == 0 && zqft_init2(nullptr) == 0;
         zqft_sender* const sender = zqft_sender_create(nullptr, nullptr, nullptr);
         zqft_recver* const receiver = zqft_recver_create(nullptr, nullptr, nullptr);
         zqft_acceptor* const acceptor = zqft_acceptor_create(nullptr, nullptr, nullptr);
         const bool results = zqft_sender_add_task(sender, nullptr) == -1 &&
                              zqft_sender_setopt(sender, nullptr) == -1 &&
                              zqft_sender_ctrl(nullptr, 0) == -1 &&
                              zqft_sender_get_user_data(nullptr) == nullptr &&
                              zqft_sender_get_kvcfg(nullptr) == nullptr &&
                              zqft_sender_get_nat_kvcfg(nullptr) == nullptr &&
                              zqft_recver_get_user_data(nullptr) == nullptr &&
                              zqft_recver_get_kvcfg(nullptr) == nullptr &&
                              zqft_recver_get_nat_kvcfg(nullptr) == nullptr &&
                              zqft_recver_get_listen_port(nullptr) == 0 &&
                              zqft_acceptor_get_kvcfg(nullptr) == nullptr &&
                              zqft_acceptor_get_user_data(nullptr) == nullptr &&
                              zqft_acceptor_get_listen_port(nullptr) == 0;
         zqft_sender_put_nat_cmd(sender, nullptr);
         zqft_recver_put_nat_cmd(receiver, nullptr);
         zqft_sender_destroy(sender);
         zqft_recver_destroy(receiver);
         zqft_acceptor_destroy(acceptor);
         zqft_sender_stop(nullptr);
         zqft_sender_wait(nullptr);
         zqft_recver_stop(nullptr);
         zqft_recver_wait(nullptr);
         zqft_acceptor_stop(nullptr);
         zqft_acceptor_wait(nullptr);
         return started && results && zqft_uninit() == 0 && zqft_uninit() == 0;
       }},
      {"zq_net",
       [](KelvoApi&) {
         const int socket = zq_udp_socket_create(0);
         const bool results =
             socket >= 0 && zq_recvfrom(socket, nullptr, 5, nullptr, nullptr) < 0 &&
             zq_sendto(socket, nullptr, 5, nullptr, 0) == -1 &&
             zq_get_local_addrlist(socket, 0, nullptr, 4) == 0 &&
             zq_addr_cmp(nullptr, nullptr) == -1 &&
             net_sock_readv(socket, nullptr, 1, nullptr, nullptr) == -1 &&
             net_sock_writev(socket, nullptr, 1, nullptr, 0) == -1 &&
             net_ipv6_address_is_tunneled(nullptr) == 0 &&
             crypto_random_bytes_generate(nullptr, 16) == -1 && rand_bytes(nullptr, 16) == -1;
         net_iovec_free_data(nullptr, 3);
         sys_convert_to_hex(nullptr, 4, nullptr, 8);
         crypto_digest_print(nullptr, 4);
         zq_socket_close(socket);
         return results;
       }},
      {"turn builders",
       [](KelvoApi&) {
         iovec entry{};
         const sockaddr* const none = nullptr;
         const bool headers =
             turn_msg_create(1, 0, nullptr, nullptr) == nullptr &&
             turn_msg_binding_request_create(0, nullptr, nullptr) == nullptr &&
             turn_msg_connectionattempt_indication_create(0, nullptr, nullptr) == nullptr;
         const bool attributes =
             turn_attr_create(1, 4, nullptr, nullptr) == nullptr &&
             turn_attr_create(1, 4, &entry, nullptr) == nullptr &&
             turn_attr_mapped_address_create(none, &entry) == nullptr &&
             turn_attr_alternate_server_create(none, &entry) == nullptr &&
             turn_attr_xor_address_create(1, none, 0, nullptr, &entry) == nullptr &&
             turn_attr_xor_mapped_address_create(none, 0, nullptr, &entry) == nullptr &&
             turn_attr_xor_peer_address_create(none, 0, nullptr, &entry) == nullptr &&
             turn_attr_xor_relayed_address_create(none, 0, nullptr, &entry) == nullptr &&
             turn_attr_username_create(nullptr, 5, &entry) == nullptr &&
             turn_attr_realm_create(nullptr, 5, &entry) == nullptr &&
             turn_attr_nonce_create(nullptr, 5, &entry) == nullptr &&
             turn_attr_software_create(nullptr, 5, &entry) == nullptr &&
             turn_attr_data_create(nullptr, 5, &entry) == nullptr &&
             turn_attr_unknown_attributes_create(nullptr, 3, &entry) == nullptr &&
             turn_attr_reservation_token_create(nullptr, &entry) == nullptr &&
             turn_attr_channel_number_create(1, nullptr) == nullptr &&
             turn_attr_lifetime_create(1, nullptr) == nullptr &&
             turn_attr_requested_address_family_create(1, nullptr) == nullptr &&
             turn_attr_requested_transport_create(1, nullptr) == nullptr &&
             turn_attr_even_port_create(1, nullptr) == nullptr &&
             turn_attr_dont_fragment_create(nullptr) == nullptr &&
             turn_attr_connection_id_create(1, nullptr) == nullptr &&
             turn_attr_message_integrity_create(nullptr, nullptr) == nullptr &&
             turn_attr_fingerprint_create(1, nullptr) == nullptr;
         return headers && attributes;
       }},
      {"turn messages",
       [](KelvoApi&) {
         size_t count = 2;
         return turn_add_message_integrity(nullptr, nullptr, nullptr, 0, 1) == -1 &&
                turn_add_message_integrity(nullptr, &count, nullptr, 0, 1) == -1 &&
                turn_add_fingerprint(nullptr, &count) == -1 &&
                turn_calculate_integrity_hmac_iov(nullptr, 2, nullptr, 0, nullptr) == -1 &&
                turn_calculate_fingerprint(nullptr, 2) == 0 &&
                turn_calculate_authentication_key(nullptr, nullptr, nullptr, nullptr, 16) == -1 &&
                turn_generate_transaction_id(nullptr) == -1 &&
                turn_generate_nonce(nullptr, 48, nullptr, 0) == -1 &&
                turn_send_message(-1, nullptr, 0, 0, nullptr, 2) == -1 &&
                turn_udp_send(-1, nullptr, 0, nullptr, 2) == -1 &&
                turn_message_check(nullptr, 20) == -1 &&
                turn_parse_message(nullptr, 20, nullptr, nullptr, nullptr) == -1 &&
                turn_xor_addr_decode(nullptr, 4, 0, nullptr, nullptr, nullptr) == -1 &&
                turn_xor_address_cookie(TURN_FAMILY_IPV4, nullptr, nullptr, 0, nullptr) == -1;
       }},
  });
}

// Null listeners are not kept: the join below would call them.
TEST(NullArgumentTest, TheCallsThatReachARunningMode) {
  Lan lan;
  MasterNode master(lan.AddHost("10.0.0.1/24"));
  ServantNode servant(lan.AddHost("10.0.0.2/24"));
  KelvoApi& teacher = master.api();
  KelvoApi& pupil = servant.api();
  EXPECT_EQ(teacher.AddMasterCallback(nullptr) + teacher.SetMasterCallback(nullptr), 0);
  EXPECT_EQ(pupil.AddServantCallback(static_cast<core::KelvoServantCallback*>(nullptr)) +
                pupil.AddServantCallback(static_cast<core::KelvoServantCallbackV2*>(nullptr)) +
                pupil.SetServantCallback(static_cast<core::KelvoServantCallback*>(nullptr)) +
                pupil.SetServantCallback(static_cast<core::KelvoServantCallbackV2*>(nullptr)),
            0);
  EXPECT_EQ(
      KelvoCoreAddConfig(&teacher, nullptr) + KelvoCoreSetMasterInfo(&teacher, nullptr, nullptr),
      0);
  EXPECT_EQ(KelvoCoreKickServant(&teacher, nullptr, 1), 0);
  EXPECT_EQ(KelvoCoreGetChannelAbility(&pupil, nullptr), 0);
  servant.Join(master);

  EXPECT_EQ(KelvoCoreSendCmd(&pupil, 7, nullptr, nullptr, 5), 7);
  const std::optional<Command> command = master.commands.Take();
  ASSERT_TRUE(command);
  EXPECT_EQ(command->data, "");
  EXPECT_EQ(teacher.SendCmd(8, nullptr, 3, nullptr, 4, 5), 8);
  KelvoConnectionInfo participant;
  EXPECT_EQ(teacher.GetConnectionInfo(nullptr, participant), kErrorConnectionNotFound);
  EXPECT_EQ(teacher.GetAvailableMasterInfos(nullptr, 5) + teacher.GetConnectionInfos(nullptr, 5),
            0);

  EXPECT_EQ(KelvoCoreServantConnect(&pupil, nullptr, nullptr), 0);
  EXPECT_EQ(servant.failed.Take(), (Report{"", kErrorBadAddress}));
}

}  // namespace
}  // namespace kelvo::test
