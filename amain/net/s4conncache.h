// The cache of idle outgoing connections and the network utilities of
// outgoing connections.
//
// An idle kept-alive request connection is cached under the key
// kind ":" tls ":" host ":" port (numbers in decimal; frozen: it appears in
// the socket-debug log), so the next request to the same place reuses it.
// The cache does not own its slots. Limits: at most 8 entries per key (the
// oldest is closed when a ninth comes) and an idle time of
// --connection-cache-idle= seconds (30), after which the sender's round
// closes the slot (SweepConnectionCache).
//
// Lock rule: the cache mutex is never held while the server mutex is
// taken; the server mutex may be held while the cache mutex is taken.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4thread.h"

struct m4socket;
struct m4date;

std::string BuildHttpRequestSocketCacheIndex(int kind, const char* host, int port, bool tls);
// From the slot's kind, request host, port and TLS flag.
std::string BuildHttpRequestSocketCacheIndex(const m4socket* s);

// REQUIRES the server mutex. Caches the slot (at the head of its key).
void AddSocketToCache(socket_ref ref);
// Takes a cached connection of that key out of the cache: its slot, or -1
// when none (a broken one found is closed and not returned). Takes the
// server mutex itself.
socket_ref GetSocketFromCache(int kind, const char* host, int port, bool tls);
// REQUIRES the server mutex. Drops this slot's entry only; the other
// connections of the key stay cached.
void RemoveSocketFromCache(socket_ref ref);
// REQUIRES the server mutex. Closes cached connections idle past the
// limit; the sender's round calls it. The time the next entry expires,
// -1 when the cache is empty.
int64_t SweepConnectionCache(int64_t now_ms);
int CachedConnectionCount(const char* key);
void LogSocketCache(socket_ref ref, const char* text);

// The first slot of the kind connected to host:port that is not closing;
// -1 when none. Takes the server mutex unless held.
socket_ref FindExistingConnection(const char* host, int port, int kind, bool held);
// Copies of at most max of this machine's address texts (each a new
// m4malloc block the caller frees) and their number. The list is built
// once per process.
void LocalIpAddresses(char** list, int max, int* count);
// The first port p, from <= p < to, that binds on 0.0.0.0; -1 when none.
int FindAvailablePort(int from, int to);
// The server certificate's one-line subject and issuer (at most 1000 bytes
// each) and its expiry date, read without verification on purpose (the
// caller wants to see whatever certificate the server shows). False when
// no connection or no certificate.
bool GetCertificateDetails(const char* host, int port, std::string& subject, std::string& issuer,
                           int* expiry_day, int* expiry_month, int* expiry_year);
// The expiry date of an ASN.1 time text: "YYMMDD..." (UTCTime: 19yy for
// yy >= 70, else 20yy) or "YYYYMMDD..." (GeneralizedTime). False for
// another form.
bool CertificateExpiryFromText(const char* text, bool generalized, int* day, int* month, int* year);
void LogNetworkError(const char* text, int err, int verbosity);
void LogLastNetworkError(const char* text, int verbosity);
// Whether the host can be reached: always true, no check is made (a
// request to it gives the real answer).
bool HasConnectionToHost(const char* host);
// No geolocation is available: false, result unchanged.
bool GeoLocationForIp(const char* address, std::string& result);
bool GeoLocationNameForIp(const char* address, std::string& result);
