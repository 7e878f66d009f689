/* A C99 master that greets every servant and runs until its input ends. First it prints
 * "headers <major>.<minor>.<patch> <version>" as its headers have them. */
#include <kelvo/c_api.h>
#include <kelvo/version.h>
#include <stdio.h>

static void OnJoined(const char* uuid, const char* info, KelvoConnectionType type, bool self,
                     bool master) {
  KelvoHandle kelvo = KelvoCoreGetInstance();
  if (self || master) return;
  printf("joined by %s over link type %d\n", info, (int)type);
  KelvoCoreSendCmd(kelvo, KelvoCoreCreateSessionId(kelvo), uuid, "a greeting", 10);
}

static void OnCommand(int64_t sid, const char* from, const char* cmd, uint32_t len) {
  (void)sid, (void)from;
  printf("command: %.*s\n", (int)len, cmd);
}

static void OnSendEnd(int64_t sid, const char** receivers, uint32_t receiver_count,
                      const char** failed, uint32_t failed_count) {
  (void)sid, (void)receivers, (void)failed;
  printf("%u of %u failed\n", (unsigned)failed_count, (unsigned)receiver_count);
}

int main(void) {
  KelvoHandle kelvo = KelvoCoreGetInstance();
  setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
  printf("headers %d.%d.%d %s\n", KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_PATCH,
         KELVO_VERSION);
  KelvoCoreSetMasterCB_OnServantConnected(kelvo, OnJoined);
  KelvoCoreSetMasterCB_OnCmdArrive(kelvo, OnCommand);
  KelvoCoreSetMasterCB_CBOnSendCompleteAll(kelvo, OnSendEnd);
  if (KelvoCoreStartMaster(kelvo) != kErrorNone) return 1;
  while (getchar() != EOF) {
  }
  if (KelvoCoreStop(kelvo) != kErrorNone) return 1;
  KelvoCoreDestroyInstance();
  return 0;
}
