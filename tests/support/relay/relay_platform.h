#pragma once

#include <string>

#include "support/network.h"
#include "support/relay/relay.h"
#include "support/relay/relay_service.h"

namespace kelvo::test {

// An authority that this process trusts. Make it before any thread runs.
struct TrustedAuthority : CertificateAuthority {
  TrustedAuthority() { Trust(); }
};

// The service with its two relays, at `ip` on the calling thread's host.
struct RelayPlatform {
  explicit RelayPlatform(const CertificateAuthority::Identity& identity,
                         const std::string& ip = "127.0.0.1")
      : signal_relay({ip, 0}, identity),
        stream_relay({ip, 0}, identity),
        service({ip, 0}, identity, signal_relay.server().endpoint(),
                stream_relay.server().endpoint()) {}

  // A configuration text that leads to the service. `wan_fields` are further members of its
  // "wan_config", each with a comma in front.
  std::string Config(const std::string& wan_fields = "") const {
    return R"({"wan_config":{"turn_url_default":")" + service.url() + '"' + wan_fields + "}}";
  }

  Relay signal_relay;
  Relay stream_relay;
  RelayService service;
};

// A school and a home that both reach the platform, but not each other:
//
//   Wan wan;
//   MasterNode master(wan.school, wan.platform.Config(R"(,"wan_id":"room")"));
//   ServantNode servant(wan.home, wan.platform.Config());
class Wan {
 private:
  static constexpr const char* kPlatformIp = "198.51.100.1";
  static constexpr const char* kSchoolSubnet = "10.1.0";
  static constexpr const char* kHomeSubnet = "10.2.0";

  // The platform's host is each site's gateway, but forwards nothing.
  Host& Site(Lan& lan, const std::string& subnet) {
    lan.Attach(cloud_, subnet + ".1/24");
    return AddHost(lan, subnet, 2);
  }

  static Host& AddHost(Lan& lan, const std::string& subnet, int number) {
    Host& site = lan.AddHost(subnet + '.' + std::to_string(number) + "/24");
    site.SetDefaultRoute(subnet + ".1");
    return site;
  }

  RelayPlatform MakePlatform() {
    cloud_.Shell(std::string("echo 0 > /proc/sys/net/ipv4/ip_forward && ip address add ") +
                 kPlatformIp + "/32 dev lo");
    const auto visit = cloud_.Enter();
    return RelayPlatform(authority_.Issue({kPlatformIp}), kPlatformIp);
  }

  TrustedAuthority authority_;
  Host cloud_;
  Lan school_lan_;
  Lan home_lan_;
  int next_number_ = 3;

 public:
  // Further hosts beside the first of each site.
  Host& AddSchoolHost() { return AddHost(school_lan_, kSchoolSubnet, next_number_++); }
  Host& AddHomeHost() { return AddHost(home_lan_, kHomeSubnet, next_number_++); }

  Host& school = Site(school_lan_, kSchoolSubnet);
  Host& home = Site(home_lan_, kHomeSubnet);
  RelayPlatform platform = MakePlatform();
};

}  // namespace kelvo::test
