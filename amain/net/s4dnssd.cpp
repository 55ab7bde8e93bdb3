#include "net/s4dnssd.h"

namespace {

DNSServiceErrorType system_register(DNSServiceRef* ref, DNSServiceFlags flags, uint32_t interface_index,
                                    const char* name, const char* type, const char* domain, const char* host,
                                    uint16_t port, uint16_t txt_length, const void* txt,
                                    DNSServiceRegisterReply callback, void* context) {
  return DNSServiceRegister(ref, flags, interface_index, name, type, domain, host, port, txt_length, txt, callback,
                            context);
}

const s4dnssd_api kSystem = {
    system_register, DNSServiceBrowse, DNSServiceResolve, DNSServiceRefSockFD, DNSServiceProcessResult,
    DNSServiceRefDeallocate,
};

const s4dnssd_api* g_api = &kSystem;

}  // namespace

const s4dnssd_api& DnsSd() { return *g_api; }

void SetDnsSdApi(const s4dnssd_api* api) { g_api = api ? api : &kSystem; }
