// Browses for the service types on its command line with avahi's own mDNS stack, until it is
// killed. It prints "ready TYPE" once it listens, and for each service that it resolves the line
//
//   name|type|host|address|port|"key=value" "key=value" ...
#include <avahi-common/malloc.h>
#include <avahi-common/simple-watch.h>
#include <avahi-core/core.h>
#include <avahi-core/lookup.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr AvahiLookupFlags kMulticast = AVAHI_LOOKUP_USE_MULTICAST;

void OnResolved(AvahiSServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                AvahiResolverEvent event, const char* name, const char* type, const char*,
                const char* host, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                AvahiLookupResultFlags, void*) {
  if (event == AVAHI_RESOLVER_FOUND) {
    char ip[AVAHI_ADDRESS_STR_MAX];
    avahi_address_snprint(ip, sizeof ip, address);
    char* strings = avahi_string_list_to_string(txt);
    std::printf("%s|%s|%s|%s|%d|%s\n", name, type, host, ip, port, strings);
    avahi_free(strings);
  } else {
    std::printf("unresolved %s\n", name);
  }
  avahi_s_service_resolver_free(resolver);
}

void OnBrowsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* server) {
  if (event == AVAHI_BROWSER_ALL_FOR_NOW) std::printf("ready %s\n", type);
  if (event != AVAHI_BROWSER_NEW) return;
  avahi_s_service_resolver_new(static_cast<AvahiServer*>(server), interface, protocol, name, type,
                               domain, AVAHI_PROTO_INET, kMulticast, OnResolved, nullptr);
}

AvahiServer* NewSilentServer(AvahiSimplePoll* loop) {
  AvahiServerConfig config;
  avahi_server_config_init(&config);
  config.use_ipv6 = 0;
  config.disable_publishing = 1;
  AvahiServer* server =
      avahi_server_new(avahi_simple_poll_get(loop), &config, nullptr, nullptr, nullptr);
  avahi_server_config_free(&config);
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  AvahiSimplePoll* loop = avahi_simple_poll_new();
  AvahiServer* server = NewSilentServer(loop);
  if (server == nullptr) return EXIT_FAILURE;
  for (int i = 1; i < argc; ++i) {
    avahi_s_service_browser_new(server, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, argv[i], nullptr,
                                kMulticast, OnBrowsed, server);
  }
  return avahi_simple_poll_loop(loop);
}
