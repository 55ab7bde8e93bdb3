#include "server/s4loopback.h"

#include <map>
#include <mutex>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "server/s4records.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"

namespace {

std::mutex g_mutex;
int g_serverCompany = -1;
std::map<int, int> g_counts;
std::map<int, std::string> g_bodies;

int16_t Loopback(int16_t type, const m4area* body, handle_dummy_struct** reply) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  int company;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    company = g_serverCompany;
    g_counts[type]++;
    g_bodies[type] = std::string(bytes.data() ? bytes.data() : "", size_t(bytes.length()));
  }
  mem_reader in;
  in.set(bytes.data(), bytes.length(), 0);
  const int savedCompany = GetThreadCompno();
  const bool savedServing = ServingClient();
  SetThreadCompno(company);
  SetServingClient(true);
  m4area* out = NewM4Area();
  const int16_t status = DoAC(type, in, out);
  SetServingClient(savedServing);
  SetThreadCompno(savedCompany);
  *reply = status == kStatusOK ? M4AreaToHandle(out) : nullptr;
  FreeM4Area(out);
  return status;
}

}  // namespace

void SetLoopbackServer(int serverCompany) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serverCompany = serverCompany;
  }
  SetM4Transport(serverCompany < 0 ? nullptr : Loopback);
}

int LoopbackCount(int type) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto at = g_counts.find(type);
  return at == g_counts.end() ? 0 : at->second;
}

const void* LoopbackLastBody(int type, int* size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string& body = g_bodies[type];
  *size = int(body.size());
  return body.data();
}

void ResetLoopbackCounts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_counts.clear();
  g_bodies.clear();
}
