#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/ip_address.h"

namespace kelvo::core::SocketUtils {

// A dotted IPv4 address as a number in host byte order, and back.
std::optional<uint32_t> ParseIpv4(const std::string& ip);
std::string FormatIpv4(uint32_t address);

// Whether the address is dotted IPv4, and neither 0.0.0.0 nor loopback.
bool IsReachableIp(const std::string& ip);
// Whether the address lies in 10/8, 172.16/12 or 192.168/16.
bool IsInnerIp(const std::string& ip);
// Whether both addresses lie in one subnet. False when any of the three is not dotted IPv4.
bool IsIpSameSegment(const std::string& ip, const std::string& other_ip, const std::string& mask);
// "192.168.1" for "192.168.1.7", and "" for what is not dotted IPv4.
std::string GetIpFirst3(const std::string& ip);
// Whether `ip` has the first three octets of one of `local_ips`.
bool SharesFirst3(const std::string& ip, const std::vector<std::string>& local_ips);

// The IPv4 addresses of this host's interfaces that are up, without loopback.
std::vector<std::string> GetLocalIps();

// The calling thread's last socket error.
int GetErrorCode();
std::string GetErrorString();

// Both return true on success.
bool SetSocketTimeo(int socket, std::chrono::milliseconds send_timeout,
                    std::chrono::milliseconds receive_timeout);
bool SetSocketReuse(int socket, bool reuse);

}  // namespace kelvo::core::SocketUtils
