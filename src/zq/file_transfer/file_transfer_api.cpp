#include <memory>

#include "kelvo/zq_file_transfer.h"
#include "zq/c_boundary.h"
#include "zq/file_transfer/acceptor.h"
#include "zq/file_transfer/receiver.h"
#include "zq/file_transfer/sender.h"

using namespace kelvo::core;
using namespace kelvo::core::ft;

namespace {

// A handle is the address of the TransferObject, as in its events.
TransferObject* BaseOf(void* handle) { return static_cast<TransferObject*>(handle); }
Peer* PeerOf(void* handle) { return static_cast<Peer*>(BaseOf(handle)); }
Sender* SenderOf(zqft_sender* handle) { return static_cast<Sender*>(BaseOf(handle)); }

template <typename Object, typename Handle>
Handle* Create(const char* option_text, void* user, zq_event_callback callback) {
  return ResultOr(nullptr, [&]() -> Handle* {
    std::unique_ptr<TransferObject> object(
        new Object({option_text ? option_text : "", user, callback}));
    return object->Start() ? reinterpret_cast<Handle*>(object.release()) : nullptr;
  });
}

// 0 when `call` returns true, else -1.
template <typename Call>
int Attempt(Call call) {
  return ResultOr(false, call) ? 0 : -1;
}

void Stop(void* handle) {
  if (handle) BaseOf(handle)->Stop();
}

void Wait(void* handle) {
  if (handle) BaseOf(handle)->Wait();
}

void Destroy(void* handle) {
  // The thread uses the whole object, so it must end before any destructor begins.
  Wait(handle);
  delete BaseOf(handle);
}

void StopAndDestroy(void* handle) {
  Stop(handle);
  Destroy(handle);
}

void PutNatCommand(void* handle, const char* text) {
  Attempt([&] { return handle && text && PeerOf(handle)->PutNatCommand(text); });
}

void* UserOf(void* handle) { return handle ? BaseOf(handle)->user() : nullptr; }

zq_kvlist* OptionsOf(void* handle) { return handle ? BaseOf(handle)->options() : nullptr; }

zq_kvlist* NatOptionsOf(void* handle) { return handle ? PeerOf(handle)->nat_options() : nullptr; }

template <typename Object>
uint32_t ListenPortOf(void* handle) {
  return handle ? static_cast<Object*>(BaseOf(handle))->listen_port() : 0;
}

}  // namespace

int zqft_init(const char* option_text) { return zqrudp_init(option_text) == ZQRUDP_OK ? 0 : -1; }

int zqft_init2(const char* option_text) {
  return Attempt([&] {
    const KvListPtr options = MakeKvList(option_text ? option_text : "");
    if (zqft_init(option_text) != 0) return false;
    if (const int level = zq_kvlist_get_u32(options.get(), "rudp_log_level", 0)) {
      zqrudp_init_log(level, zq_kvlist_get_u32(options.get(), "rudp_log_opt", 0),
                      zq_kvlist_get(options.get(), "rudp_log_fn", ""));
    }
    return true;
  });
}

int zqft_uninit() { return zqrudp_uninit(); }

zqft_sender* zqft_sender_create(const char* option_text, void* user, zq_event_callback callback) {
  return Create<Sender, zqft_sender>(option_text, user, callback);
}

int zqft_sender_add_task(zqft_sender* sender, const char* task_text) {
  return Attempt([&] { return sender && task_text && SenderOf(sender)->AddTask(task_text); });
}

int zqft_sender_ctrl(zqft_sender* sender, int command) {
  if (!sender || (command != ZQFT_CTRL_PAUSE && command != ZQFT_CTRL_RESUME)) return -1;
  SenderOf(sender)->SetPaused(command == ZQFT_CTRL_PAUSE);
  return 0;
}

int zqft_sender_setopt(zqft_sender* sender, const char* text) {
  return Attempt([&] { return sender && text && SenderOf(sender)->SetOption(text); });
}

void zqft_sender_stop(zqft_sender* sender) { Stop(sender); }
void zqft_sender_wait(zqft_sender* sender) { Wait(sender); }
void zqft_sender_destroy(zqft_sender* sender) { StopAndDestroy(sender); }
void zqft_sender_put_nat_cmd(zqft_sender* sender, const char* text) { PutNatCommand(sender, text); }
void* zqft_sender_get_user_data(zqft_sender* sender) { return UserOf(sender); }
zq_kvlist* zqft_sender_get_kvcfg(zqft_sender* sender) { return OptionsOf(sender); }
zq_kvlist* zqft_sender_get_nat_kvcfg(zqft_sender* sender) { return NatOptionsOf(sender); }

zqft_recver* zqft_recver_create(const char* option_text, void* user, zq_event_callback callback) {
  return Create<Receiver, zqft_recver>(option_text, user, callback);
}

void zqft_recver_stop(zqft_recver* receiver) { Stop(receiver); }
void zqft_recver_wait(zqft_recver* receiver) { Wait(receiver); }
void zqft_recver_destroy(zqft_recver* receiver) { Destroy(receiver); }
void zqft_recver_put_nat_cmd(zqft_recver* receiver, const char* text) {
  PutNatCommand(receiver, text);
}
void* zqft_recver_get_user_data(zqft_recver* receiver) { return UserOf(receiver); }
zq_kvlist* zqft_recver_get_kvcfg(zqft_recver* receiver) { return OptionsOf(receiver); }
zq_kvlist* zqft_recver_get_nat_kvcfg(zqft_recver* receiver) { return NatOptionsOf(receiver); }
uint32_t zqft_recver_get_listen_port(zqft_recver* receiver) {
  return ListenPortOf<Receiver>(receiver);
}

zqft_acceptor* zqft_acceptor_create(const char* option_text, void* user,
                                    zq_event_callback callback) {
  return Create<Acceptor, zqft_acceptor>(option_text, user, callback);
}

void zqft_acceptor_stop(zqft_acceptor* acceptor) { Stop(acceptor); }
void zqft_acceptor_wait(zqft_acceptor* acceptor) { Wait(acceptor); }
void zqft_acceptor_destroy(zqft_acceptor* acceptor) { StopAndDestroy(acceptor); }
void* zqft_acceptor_get_user_data(zqft_acceptor* acceptor) { return UserOf(acceptor); }
zq_kvlist* zqft_acceptor_get_kvcfg(zqft_acceptor* acceptor) { return OptionsOf(acceptor); }
uint32_t zqft_acceptor_get_listen_port(zqft_acceptor* acceptor) {
  return ListenPortOf<Acceptor>(acceptor);
}
