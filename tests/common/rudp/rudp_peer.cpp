// A careless host. It connects to the address and port given, waits for its standard input to end,
// sends "goodbye" and exits without closing anything, while another thread is still receiving.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "kelvo/zqrudp.h"

namespace {

constexpr std::string_view kLastWords = "goodbye";

// Destroyed after the core has stopped, as a host's global object would be.
struct Reader {
  ~Reader() {
    if (thread.joinable()) thread.join();
    zqrudp_uninit();
  }
  std::thread thread;
} reader;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || zqrudp_init(nullptr) != ZQRUDP_OK) return EXIT_FAILURE;
  const zqrudp_socket_t socket = zqrudp_socket(0, 0, ZQRUDP_NO_RAW_SOCKET, 0);
  if (zqrudp_connect(socket, ntohl(inet_addr(argv[1])), std::atoi(argv[2]), -1) != ZQRUDP_OK) {
    return EXIT_FAILURE;
  }
  reader.thread = std::thread([socket] {
    char byte;
    zqrudp_recv(socket, &byte, 1, -1, 0);
  });
  while (std::getchar() != EOF) continue;
  return zqrudp_send(socket, kLastWords.data(), kLastWords.size(), 0, 0) > 0 ? EXIT_SUCCESS
                                                                             : EXIT_FAILURE;
}
