// The DNS service-discovery library as the discovery layer calls it: one
// table of the calls made, so that tests put a fake library in its place.
// The system's table calls Avahi's dns_sd compatibility library.
//
// Each operation (register, browse, resolve) gives a reference with one
// readable descriptor; processing the reference's pending result runs the
// operation's callback on the calling thread. Deallocating a reference
// closes its descriptor.
#pragma once

#include <dns_sd.h>

struct s4dnssd_api {
  DNSServiceErrorType (*register_service)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                          const char* name, const char* type, const char* domain, const char* host,
                                          uint16_t port_network_order, uint16_t txt_length, const void* txt,
                                          DNSServiceRegisterReply callback, void* context);
  DNSServiceErrorType (*browse)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index, const char* type,
                                const char* domain, DNSServiceBrowseReply callback, void* context);
  DNSServiceErrorType (*resolve)(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                 const char* name, const char* type, const char* domain,
                                 DNSServiceResolveReply callback, void* context);
  int (*sock_fd)(DNSServiceRef ref);
  DNSServiceErrorType (*process_result)(DNSServiceRef ref);
  void (*deallocate)(DNSServiceRef ref);
};

// The table in use: the system library unless a test set another.
const s4dnssd_api& DnsSd();
// A test's table; null puts the system library back. The table must live
// as long as it is in use.
void SetDnsSdApi(const s4dnssd_api* api);
