#include "client/m4register.h"

#include "base/m4baseenv.h"
#include "client/m4autoupdate.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "client/m4clientenv.h"
#include "client/m4langstate.h"
#include "client/m4machine.h"
#include "client/m4updatecheck.h"
#include "defs/d8lookup.h"
#include "files/f4folder.h"
#include "files/f4log.h"
#include "net/s4os.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "base/m4versionnum.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "client/m4switch.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void Log3(const char* text) { LogCText(text, kVerbSilent, nullptr); }

void LogText(const std::string& text) { Log3(text.c_str()); }

// A length-byte copy of text cut to 255 bytes.
struct PString {
  unsigned char bytes[256];
  explicit PString(const std::string& text) {
    const size_t n = text.size() < 255 ? text.size() : 255;
    bytes[0] = uint8_t(n);
    if (n) std::memcpy(bytes + 1, text.data(), n);
  }
};

std::string MachineID() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  std::getline(in, id);
  return id;
}

std::string OperatingSystemText() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return std::string(names.sysname) + " " + names.release;
}

std::string SettingText(const char* blockName, const char* field) {
  hstring value;
  M4BlockGetText(kInstallationBlocks, blockName, field, value);
  return std::string(value.data() ? value.data() : "", size_t(value.length() > 0 ? value.length() : 0));
}

std::string HexDigest(const unsigned char digest[16]) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i++) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace

int RegistrationOutcome(int16_t status) {
  switch (status) {
    case 2: return -2;
    case 3: return -12;
    case 8: return -8;
    case 10: return -5;
    case 12: return -7;
    case 13: return -9;
    case 14: return -10;
    case 17: return -13;
    case 18: return -14;
    case 20: return -15;
    case 21: return -16;
    default: return 0;
  }
}

bool SetSessIDString(int code, std::string& text) {
  switch (code) {
    case -2: text = "The server is not in server mode"; break;
    case -5: text = "Wrong company code"; break;
    case -7: text = "A named user without a mailbox is logged on"; break;
    case -8: text = "The system is going down"; break;
    case -9: text = "Not allowed"; break;
    case -10: text = "Bad QSL or QOB files"; break;
    case -12: text = "Incompatible client"; break;
    case -13: text = "Wrong server UUID"; break;
    case -14: text = "The server requires its UUID"; break;
    case -15: {
      text = "The machine $code is already connected";
      const std::string machine = SettingText("LocalMachineBlock", "LocalMachineCode");
      const size_t at = text.find("$code");
      text.replace(at, 5, machine);
      break;
    }
    case -16: text = "The server has a database corruption"; break;
    default:
      text = code >= 0 && code <= 20 ? MsgStatusText(code) : "unknown";
      if (text.empty()) text = "unknown";
      break;
  }
  return !text.empty();
}

void WriteRegisterBody(m4area* area, int company) {
  const CompanyEntry* entry = CompanyEntryOf(company);
  unsigned char ip[256] = {0};
  if (!M4MyIPAddr(ip, false)) ip[0] = 0;
  ROSendStrp(area, ip);
  ROSendInt(area, 0);
  ROSendStrp(area, PString(entry ? entry->compCode : std::string()).bytes);
  ROSendLong(area, kProtocolVersion);
  ROSendLong(area, kProtocolVersion);
  int64_t look = 0;
  (void)M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "TouchScreenLook", &look);
  ROSendInt(area, int16_t(look));
  for (const char* field : {"LocalMachineCode", "TerminalID", "BranchID"}) {
    hstring text;
    text.copyc(SettingText("LocalMachineBlock", field).c_str());
    ROSendStrm(area, text);
  }
  m4LangState state;
  SaveLanguageState(&state);
  SendLanguageState(area, &state);
  ROSendLong(area, kClientType);
  ROSendLong(area, kClientOsNumber);
  ROSendLong(area, ProgramType());
  ForEachSourceSig([area](const std::string& path, const unsigned char digest[16]) {
    ROSendStrp(area, PString(path).bytes);
    ROSendStrp(area, PString(HexDigest(digest)).bytes);
  });
  ROSendStrp(area, nullptr);
  ROSendStrp(area, nullptr);
  ROSendStrp(area, PString(MachineID()).bytes);
  ROSendInt(area, 1);  // packed with the key
  m4_uuid_t uuid{};
  if (entry) std::memcpy(uuid.bytes, entry->serverUUID, 20);
  ROSendUUID(area, &uuid);
  ROSendLong(area, kBuildNumber);
  ROSendCStr(area, OperatingSystemText().c_str());
  RequestBlocks(area);
}

m4area* PrepareRegisterAtSVTest() {
  m4area* area = NewM4Area();
  ROSendStrp(area, nullptr);
  ROSendInt(area, -1);
  ROSendStrp(area, nullptr);
  ROSendLong(area, 0);
  ROSendLong(area, 0);
  ROSendInt(area, 0);
  hstring empty;
  for (int i = 0; i < 3; i++) ROSendStrm(area, empty);
  m4LangState state;
  SaveLanguageState(&state);
  SendLanguageState(area, &state);
  ROSendLong(area, 0);
  ROSendLong(area, 0);
  ROSendLong(area, 0);
  ROSendStrp(area, nullptr);
  ROSendStrp(area, nullptr);
  ROSendStrp(area, nullptr);
  ROSendInt(area, 1);
  m4_uuid_t zero{};
  ROSendUUID(area, &zero);
  ROSendLong(area, 0);
  return area;
}

bool ReadRegisterReply(mem_reader& in, bool withBlocks, bool stopAfterUUID, RegisterReply* out) {
  RegisterReply r;
  r.byteOrder = in.get_int();
  r.session = in.get_long();
  r.serverProtocol = in.get_long();
  r.clientProtocol = in.get_long();
  r.freeDisk = in.get_long();
  r.dbSize = in.get_long();
  r.serverCompany = in.get_int();
  r.newestBuild = in.get_long();
  r.lowestBuild = in.get_long();
  handle_dummy_struct* bad = nullptr;
  int32_t badSize = 0;
  in.get_handle(&bad, &badSize);
  if (bad) {
    // Consecutive length-byte strings; a length past the end ends the list.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(bad);
    for (int32_t at = 0; at < badSize;) {
      const int n = bytes[at];
      if (at + 1 + n > badSize) break;
      r.badFiles.emplace_back(reinterpret_cast<const char*>(bytes + at + 1), size_t(n));
      at += 1 + n;
    }
    m4free(bad);
  }
  r.idleQuitMinutes = in.get_long();
  r.serverBuild = in.get_long();
  r.webPort = in.get_long();
  in.read(r.serverUUID, 20);
  if (stopAfterUUID) {
    const bool ok = in.complete();
    if (ok) *out = std::move(r);
    return ok;
  }
  // R15: the server's company list, readable only through the block's
  // declaration; without one its bytes are passed over.
  if (BlockDesc* desc = NameToBlock("CompaniesBlock"); desc && desc->kind != 1) {
    handle_dummy_struct* rows = nullptr;
    int size = 0;
    (void)in.get_bln(desc, &rows, &size);
    block list(desc, nullptr, static_cast<M4Handle>(rows));
    if (in.complete()) r.companies = CompanyRowsOf(list);
  } else {
    handle_dummy_struct* skipped = nullptr;
    in.get_handle(&skipped, nullptr);
    if (skipped) m4free(skipped);
  }
  r.invoiceQueue = in.get_long();
  if (withBlocks) ReceiveBlocks(in);
  r.programType = in.get_long();
  hstring product;
  in.get_string(product);
  r.productCode.assign(product.data() ? product.data() : "", size_t(product.length() > 0 ? product.length() : 0));
  uint8_t reserved[200];
  in.read(reserved, 200);
  std::memcpy(r.token, reserved, kReattachTokenSize);
  if (!in.complete()) return false;
  *out = std::move(r);
  return true;
}

namespace {

// Step 12: the received list takes the local first row's connection
// fields, then becomes the company table.
void AdoptCompanyList(int company, std::vector<CompanyRow>& rows) {
  if (rows.empty()) return;
  if (const CompanyEntry* first = CompanyEntryOf(1); first && NumberOfCompanies() > 0) {
    for (CompanyRow& row : rows) {
      row.enqKey = first->enqKey;
      row.tcpip = first->tcpip;
      row.port = std::to_string(first->port);
      std::memcpy(row.serverUUID, first->serverUUID, 20);
      row.mode = first->mode;
      row.tlsServer = first->tlsServer;
    }
  }
  if (F4FileExistsC("EnNoCompListSync") || ModeState().adminClient) return;
  SetThreadCompno(company);
  (void)SetUpCompanyListFromRows(rows);
}

}  // namespace

bool CallRegisterAtSV() {
  const int company = GetThreadCompno();
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry) return false;
  if (entry->serverSession > 0) return true;
  const int32_t preserved = entry->preserved;
  unsigned char ip[256] = {0};
  if (!M4MyIPAddr(ip, false) || ip[0] == 0) {
    Log3("Registration at the server failed: this machine has no IP address");
    return false;
  }
  StartMessage();
  m4area* body = NewM4Area();
  WriteRegisterBody(body, company);
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpRegisterAtSV, body, &reply);
  FreeM4Area(body);
  const int replySize = reply ? m4blocksize(reply) : 0;
  if (status < 0 || status == msgConnectionLost || replySize == 0) {
    if (reply) m4free(reply);
    EndMessage();
    Log3("Registration at the server failed: no answer");
    return false;
  }
  if (status == msgOK && replySize == 6) {
    // The answer of a server that predates the full registration reply:
    // only the session id and the server company number.
    mem_reader least;
    least.set(reply, replySize, 0);
    const int32_t session = least.get_long();
    const int16_t serverCompany = least.get_int();
    m4free(reply);
    EndMessage();
    if (!least.complete() || session <= 0) return false;
    SetMySessId(session);
    entry->serverCompany = serverCompany;
    entry->serverSession = session;
    ForgetSessionLeft(session);
    return true;
  }
  int code = status == msgOK ? 0 : RegistrationOutcome(status);
  if (code < 0) SetMySessId(code);
  std::string text;
  (void)SetSessIDString(code, text);
  auto fail = [&](bool log) {
    if (reply) m4free(reply);
    EndMessage();
    if (log) LogText("Registration at the server failed: " + text);
    return false;
  };
  switch (code) {
    case -16: case -15: case -9: case -8: case -7: case -5: case -2:
      return fail(true);
    case -13:
      return fail(false);
    default:
      break;
  }
  mem_reader in;
  in.set(reply, replySize, 0);
  RegisterReply r;
  if (code == -14 || code == -12) {
    if (!ReadRegisterReply(in, false, true, &r)) return fail(true);
    if (code == -14) {
      bool zero = true;
      for (uint8_t b : r.serverUUID) zero = zero && b == 0;
      if (!zero) {
        // The server names itself: every company row learns its UUID and
        // the next registration sends it.
        for (int i = 1; i <= NumberOfCompanies(); i++)
          if (CompanyEntry* e = CompanyEntryOf(i)) std::memcpy(e->serverUUID, r.serverUUID, 20);
        entry->preserved = 0;
      }
    }
    // An update of the client program is not carried out by this program:
    // the registration fails with its text.
    return fail(true);
  }
  if (!ReadRegisterReply(in, status == msgOK, false, &r)) {
    text = "a broken reply";
    return fail(true);
  }
  if (code == 0) SetMySessId(r.session);
  if (r.byteOrder != 0) {
    // A peer whose numbers cannot be read is refused, the program goes on.
    text = "Server has wrong byteorder";
    return fail(true);
  }
  if (uint32_t(r.serverBuild - 1) <= uint32_t(kOldestFittingServerBuild - 2)) {
    AutoUpdateServerToFitClient(r.clientProtocol);
    text = "The server does not fit this client";
    return fail(true);
  }
  if (r.idleQuitMinutes > 0) SetIdleQuitMinutes(r.idleQuitMinutes);
  SetServerWebPort(r.webPort);
  AdoptCompanyList(company, r.companies);
  entry = CompanyEntryOf(company);
  entry->serverCompany = r.serverCompany;
  entry->preserved = preserved;
  if (r.newestBuild >= kFirstNewerBuild) SetNewestOfferedBuild(r.newestBuild);
  if (r.serverProtocol != kProtocolVersion || r.clientProtocol != kProtocolVersion ||
      r.lowestBuild >= kFirstNewerBuild) {
    text = "This client must be updated to work with the server";
    (void)fail(true);
    // The server demands another build: fetch and install it over this
    // connection (the session stands), then quit.
    ForcedClientUpdate();
    return false;
  }
  if (code == -10) {
    std::string files;
    for (const std::string& path : r.badFiles) {
      if (files.size() > 99) {
        files += "...";
        break;
      }
      if (!files.empty()) files += ", ";
      files += path;
    }
    text = "The script files differ from the server's: " + files;
    return fail(true);
  }
  if (reply) m4free(reply);
  EndMessage();
  entry->serverSession = GetMySessId();
  ForgetSessionLeft(entry->serverSession);
  std::memcpy(entry->token, r.token, kReattachTokenSize);
  if (gbasep) gclientp->contactedServer = 1;
  return true;
}

int CallReRegisterAtSV(int company) {
  CompanyEntry* entry = CompanyEntryOf(company);
  if (!entry || entry->serverSession <= 0) return 0;
  m4area* body = NewM4Area();
  ROSendLong(body, entry->serverSession);
  ROSendInt(body, 1);
  ROSendLong(body, 0);
  ROSendNoPadBlock(body, entry->token, kReattachTokenSize);
  SetMySessId(entry->serverSession);
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpReRegisterAtSV, body, &reply);
  FreeM4Area(body);
  bool found = false;
  if (status == msgOK && reply) {
    // Bool 1, the server's company count, one Bool per company, -1; any
    // other answer does not re-attach.
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    if (in.get_bool() == 1) {
      const int32_t count = in.get_long();
      if (count >= 0 && count <= kMaxCompanies) {
        for (int32_t i = 0; i < count; i++) (void)in.get_bool();
        found = in.get_long() == -1 && in.complete() && in.pos == in.length;
      }
    }
  }
  if (reply) m4free(reply);
  if (found) return 1;
  if (status < 0 || status == msgConnectionLost) return -1;
  // The server does not know the session (restarted, or the token did
  // not match): the company registers afresh.
  char line[120];
  std::snprintf(line, sizeof line, "Re-attaching session %d answered status %d: registering afresh",
                int(entry->serverSession), int(status));
  Log3(line);
  entry->serverSession = 0;
  std::memset(entry->token, 0, kReattachTokenSize);
  SetMySessId(0);
  return 0;
}

namespace {
std::atomic<int32_t> g_newestBuild{0};
std::atomic<int32_t> g_idleQuitMinutes{0};
}  // namespace

int32_t NewestOfferedBuild() { return g_newestBuild.load(); }
void SetNewestOfferedBuild(int32_t build) { g_newestBuild.store(build); }
int32_t IdleQuitMinutes() { return g_idleQuitMinutes.load(); }
void SetIdleQuitMinutes(int32_t minutes) { g_idleQuitMinutes.store(minutes); }
