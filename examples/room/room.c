/* The room through the C interface. Its master greets everyone who joins and prints what they say.
 * Its servant only joins, since that interface gives a servant no commands. */

#define _POSIX_C_SOURCE 200809L

#include <kelvo/c_api.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

enum { kSendTimeoutSeconds = 10 };

/* Kept for the callbacks: asking for it while it is being destroyed would make a second one. */
static KelvoHandle kelvo;

static void OnJoined(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                     bool master) {
  (void)info, (void)type, (void)master;
  if (self) return;
  printf("%s joined\n", uuid);
  KelvoCoreSendCmd(kelvo, KelvoCoreCreateSessionId(kelvo), uuid, "welcome", kSendTimeoutSeconds);
}

static void OnLeft(const char* uuid, int reason) { printf("%s left (%d)\n", uuid, reason); }

static void OnCommand(int64_t sid, const char* from, const char* text, uint32_t length) {
  (void)sid;
  printf("%s says: %.*s\n", from, (int)length, text);
}

static void OnConfirmed(int64_t sid, const char* uuid) {
  (void)sid;
  printf("confirmed by %s\n", uuid);
}

static void OnEntered(const char* master, KelvoConnectionType type) {
  (void)type;
  printf("entered the room of %s\n", master);
}

static int StartMaster(void) {
  KelvoCoreSetMasterCB_OnServantConnected(kelvo, OnJoined);
  KelvoCoreSetMasterCB_OnServantDisconnected(kelvo, OnLeft);
  KelvoCoreSetMasterCB_OnCmdArrive(kelvo, OnCommand);
  KelvoCoreSetMasterCB_OnSendComplete(kelvo, OnConfirmed);
  return KelvoCoreStartMaster(kelvo);
}

static int StartServant(void) {
  KelvoCoreSetCallback_OnConnectionAvailable(kelvo, OnEntered);
  const int error = KelvoCoreStartServant(kelvo);
  return error != 0 ? error : KelvoCoreServantEnableAutoConnect(kelvo, kKelvoMasterLan);
}

int main(int argc, char** argv) {
  const char* role = argc == 2 ? argv[1] : "";
  const bool master = strcmp(role, "master") == 0;
  if (!master && strcmp(role, "servant") != 0) {
    puts("Usage: room_c master|servant\nCtrl-C leaves the room.");
    return strcmp(role, "--help") == 0 ? 0 : 2;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);

  /* Blocked before the library starts its threads, so that they leave the signal to us. */
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigaddset(&interrupt, SIGTERM);
  sigprocmask(SIG_BLOCK, &interrupt, NULL);

  kelvo = KelvoCoreGetInstance();
  const int error = master ? StartMaster() : StartServant();
  int received = 0;
  if (error == 0) sigwait(&interrupt, &received);
  KelvoCoreDestroyInstance();
  return error == 0 ? 0 : 1;
}
