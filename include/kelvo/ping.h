// A blocking ICMP echo utility for IPv4. Every function is safe on any thread.
#pragma once

#include "kelvo/cxx17.h"

#include <cstdint>
#include <string>

#include "kelvo/export.h"

struct sockaddr_in;

namespace kelvo::core {

// The times are in milliseconds, and all 0 when no reply came.
struct _tag_PingRetInfo {
  // The share of attempts without a reply, in percent.
  float loss = 0;
  uint32_t maximum = 0;
  uint32_t minimum = 0;
  // The sum of the reply times divided by the number of attempts, lost ones included.
  uint32_t average = 0;
};

// Makes `count` attempts of at most a second each and prints a line for each on standard output.
// False, with `ret` unchanged, when `host` does not resolve, a request cannot be sent, or the
// process has no right to open a raw socket.
KELVO_API bool ping(int count, const std::string& host, _tag_PingRetInfo& ret);

// The steps of one attempt, for callers that bring their own raw ICMP socket.

// Sends the next echo request. Returns the bytes sent, or -1, also for a null `to`.
KELVO_API long sendEchoRequest(long sock, sockaddr_in* to);
// Returns 1 when `sock` is readable, 0 after a second without data, or -1.
KELVO_API int waitForEchoReply(long sock);
// Receives one datagram and returns its first data word with the bytes swapped, or all ones on
// failure. `from`, which may be null, receives the sender. The last argument is not used.
KELVO_API unsigned recvEchoReply(long sock, sockaddr_in* from, unsigned char*);
// The Internet checksum of `len` bytes; of none when `data` is null.
KELVO_API unsigned short inCksum(unsigned short* data, int len);
// The monotonic clock in milliseconds, which stamps each request.
KELVO_API int64_t getTickCount();
// Discards the text: failures show in the results alone.
KELVO_API void errMsgShow(const char* text);

}  // namespace kelvo::core
