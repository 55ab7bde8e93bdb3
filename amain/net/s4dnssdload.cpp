// The calls of the DNS service-discovery library that the discovery layer
// makes (net/s4dnssd.cpp), defined here under the library's own names and
// forwarded to Avahi's dns_sd compatibility library, which is loaded at the
// first call (base/m4dynlib.h) instead of being linked. Linked, it would
// bring the Avahi client, D-Bus, systemd and their own libraries (ten
// shared libraries) into every start of the program, while only the roles
// that announce or look for servers use it.
//
// When the library cannot be loaded, the first call logs why, and every
// call that makes a reference fails with kDNSServiceErr_Unknown, which the
// discovery layer reports and retries as any failed registration or
// search. The calls on a reference are only reached with a reference that
// the library made, so they need no such check.
#include <dns_sd.h>

#include <iterator>

#include "base/m4dynlib.h"

namespace {

struct DnsSdLibrary {
  decltype(&DNSServiceRegister) register_service;
  decltype(&DNSServiceBrowse) browse;
  decltype(&DNSServiceResolve) resolve;
  decltype(&DNSServiceRefSockFD) sock_fd;
  decltype(&DNSServiceProcessResult) process_result;
  decltype(&DNSServiceRefDeallocate) deallocate;
};

// The library's functions, or null when it cannot be loaded (logged once).
const DnsSdLibrary* LoadedDnsSd() {
  static DnsSdLibrary library;
  static const bool loaded = [] {
    const M4DynSymbol symbols[] = {
        {"DNSServiceRegister", M4DynSlot(library.register_service)},
        {"DNSServiceBrowse", M4DynSlot(library.browse)},
        {"DNSServiceResolve", M4DynSlot(library.resolve)},
        {"DNSServiceRefSockFD", M4DynSlot(library.sock_fd)},
        {"DNSServiceProcessResult", M4DynSlot(library.process_result)},
        {"DNSServiceRefDeallocate", M4DynSlot(library.deallocate)},
    };
    return M4DynLoad("DNSSD", "libdns_sd.so.1", "Service discovery (libdns_sd)", symbols, int(std::size(symbols)));
  }();
  return loaded ? &library : nullptr;
}

}  // namespace

extern "C" {

DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                                 const char* name, const char* type, const char* domain,
                                                 const char* host, uint16_t port, uint16_t txt_length, const void* txt,
                                                 DNSServiceRegisterReply callback, void* context) {
  const DnsSdLibrary* library = LoadedDnsSd();
  if (!library) return kDNSServiceErr_Unknown;
  return library->register_service(ref, flags, interface_index, name, type, domain, host, port, txt_length, txt,
                                   callback, context);
}

DNSServiceErrorType DNSSD_API DNSServiceBrowse(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                               const char* type, const char* domain, DNSServiceBrowseReply callback,
                                               void* context) {
  const DnsSdLibrary* library = LoadedDnsSd();
  if (!library) return kDNSServiceErr_Unknown;
  return library->browse(ref, flags, interface_index, type, domain, callback, context);
}

DNSServiceErrorType DNSSD_API DNSServiceResolve(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                                const char* name, const char* type, const char* domain,
                                                DNSServiceResolveReply callback, void* context) {
  const DnsSdLibrary* library = LoadedDnsSd();
  if (!library) return kDNSServiceErr_Unknown;
  return library->resolve(ref, flags, interface_index, name, type, domain, callback, context);
}

int DNSSD_API DNSServiceRefSockFD(DNSServiceRef ref) {
  const DnsSdLibrary* library = LoadedDnsSd();
  return library ? library->sock_fd(ref) : -1;
}

DNSServiceErrorType DNSSD_API DNSServiceProcessResult(DNSServiceRef ref) {
  const DnsSdLibrary* library = LoadedDnsSd();
  return library ? library->process_result(ref) : kDNSServiceErr_Unknown;
}

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef ref) {
  const DnsSdLibrary* library = LoadedDnsSd();
  if (library) library->deallocate(ref);
}

}  // extern "C"
