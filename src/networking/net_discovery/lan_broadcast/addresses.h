#pragma once

#include <set>
#include <string>

// Where the announcements of a local address go. Senders and receivers meet because both derive
// these from their own address.
namespace kelvo::core {

// "10.1.255.255" for 10.1.2.3 with mask 255.255.0.0; empty unless both are dotted IPv4.
std::string SubnetBroadcastIp(const std::string& ip, const std::string& mask);

// The multicast group of the address's /24 network: "239.10.1.2" for 10.1.2.3.
std::string TransformMulticastIp(const std::string& ip);

// Every host of the address's network if that is a /24, and none otherwise: larger ones are too
// costly to sweep.
std::set<std::string> SweepAddresses(const std::string& ip, const std::string& mask);

}  // namespace kelvo::core
