#include "wire/c4kinds.h"

#include <array>
#include <cstddef>
#include <initializer_list>

#include "wire/c4request.h"

namespace {

// Request codes run 1..184 and 2001..2032: two direct tables.
constexpr int kLowLast = 184;
constexpr int kHighFirst = 2001;
constexpr int kHighLast = 2032;

struct Named {
  int number;
  const char* name;
};

constexpr Named kClientNames[] = {
#define TARNO_NAME_ITEM(number, name) {number, #name},
    TARNO_CLIENT_MESSAGES(TARNO_NAME_ITEM)
#undef TARNO_NAME_ITEM
};

constexpr Named kServerNames[] = {
#define TARNO_NAME_ITEM(number, name) {number, #name},
    TARNO_SERVER_MESSAGES(TARNO_NAME_ITEM)
#undef TARNO_NAME_ITEM
};

struct ClientTable {
  std::array<const char*, kLowLast + 1> low{};
  std::array<const char*, kHighLast - kHighFirst + 1> high{};
};

constexpr ClientTable MakeClientTable() {
  ClientTable t{};
  for (const Named& n : kClientNames) {
    if (n.number >= 1 && n.number <= kLowLast) t.low[std::size_t(n.number)] = n.name;
    else if (n.number >= kHighFirst && n.number <= kHighLast) t.high[std::size_t(n.number - kHighFirst)] = n.name;
  }
  return t;
}

constexpr ClientTable kClientTable = MakeClientTable();
static_assert(sizeof(kClientNames) / sizeof(kClientNames[0]) == 206, "every named request is listed");

constexpr const char* kStatusTexts[21] = {
    "all OK", "try again", "not in server mode", "no free slots / not same db / not same protocol", "unknown",
    "connection dead", "timed op is running", "unknown", "system is going down", "print server lost connection",
    "wrong company code", "unknown", "unknown", "not allowed", "bad qsl files", "server busy", "unknown",
    "wrong server uuid", "server uuid required", "unknown", "machine already connected"};

constexpr const char* kTxNames[38] = {
    "msg_data", "msg_nullevent", "msg_disconnect", "msg_key", "msg_died", "msg_web_request_lower",
    "msg_report_to_thread", "msg_queued_qsl_call", "msg_attach_handle_as_file", "msg_web_request",
    "msg_bonjour", "msg_incoming_email", "msg_smtp_line", "msg_idle_qsl_to_thread", "msg_doc_to_thread",
    "msg_close_slot", "unknown", "unknown", "unknown", "msg_update_search", "msg_updating_http", "unknown",
    "msg_javascript_call_qsl", "msg_javascript_dbl_click", "msg_export_to_thread", "msg_reset_dbcache",
    "build_bi", "unknown", "unknown", "unknown", "msg_logthis", "msg_finish_vtlid_login", "unknown",
    "msg_setupdate", "msg_putwnvar", "unknown", "unknown", "msg_none"};

// A fixed set of codes as a bit table over both ranges.
struct CodeSet {
  std::array<bool, kLowLast + 1> low{};
  std::array<bool, kHighLast - kHighFirst + 1> high{};
  constexpr bool has(int type) const {
    if (type >= 0 && type <= kLowLast) return low[std::size_t(type)];
    if (type >= kHighFirst && type <= kHighLast) return high[std::size_t(type - kHighFirst)];
    return false;
  }
};

constexpr CodeSet Set(std::initializer_list<int> codes) {
  CodeSet s{};
  for (int c : codes) {
    if (c >= 0 && c <= kLowLast) s.low[std::size_t(c)] = true;
    else if (c >= kHighFirst && c <= kHighLast) s.high[std::size_t(c - kHighFirst)] = true;
  }
  return s;
}

constexpr CodeSet kAsync = Set({117, 119, 120, 121, 146, 147, 2014, 2018, 2026});
constexpr CodeSet kNoWait = Set({13, 24, 29, 52, 71, 75, 80, 82, 90, 91, 92, 95, 98, 99, 100, 101, 102, 105,
                                 106, 118, 126, 131, 136, 139, 140, 141, 166, 167, 172, 2001, 2013, 2016, 2018,
                                 2023, 2027, 2028});
constexpr CodeSet kUnencrypted = Set({16, 88, 94, 131, 156, 157, 158, 159, 161, 162, 163, 164, 170, 171, 172,
                                      173, 174, 177, 178, 181, 183});
constexpr CodeSet kReplyUnencrypted =
    Set({131, 156, 157, 158, 159, 161, 162, 163, 170, 171, 172, 173, 174, 177, 178, 181, 183});
constexpr CodeSet kNoSession = Set({16, 94, 131, 156, 157, 158, 159, 161, 162, 163, 164, 170, 171, 172, 173,
                                    174, 177, 178, 181, 183});
constexpr CodeSet kNoSlot = Set({16, 29, 50, 65, 71, 72, 88, 89, 94, 99, 119, 131, 137, 138, 156, 157, 158, 159,
                                 161, 162, 163, 164, 170, 171, 172, 173, 174, 177, 178, 181, 183, 184, 2031});
// Reads, lists, status and polls: the server's request class 1.
constexpr CodeSet kReadOnly = Set({1, 2, 4, 7, 8, 14, 15, 17, 18, 25, 26, 27, 36, 37, 38, 39, 40, 41, 42, 43, 44, 50,
                                   53, 54, 59, 60, 61, 62, 65, 67, 68, 69, 70, 71, 72, 76, 80, 81, 84, 89, 90, 91, 94,
                                   95, 97, 99, 100, 101, 105, 106, 108, 109, 113, 115, 117, 119, 120, 121, 128, 129,
                                   130, 132, 134, 135, 137, 138, 141, 142, 143, 144, 146, 147, 148, 149, 151, 153,
                                   155, 156, 157, 158, 159, 161, 162, 163, 166, 168, 170, 173, 174, 177, 178, 179,
                                   180, 181, 182, 183, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2010, 2014,
                                   2016, 2021, 2022, 2023, 2024, 2025, 2026, 2027, 2028, 2029, 2031});
constexpr CodeSet kNoNormalSlot =
    Set({1, 32, 33, 35, 36, 57, 81, 113, 118, 128, 165, 184, 2004, 2022, 2029});

}  // namespace

const char* AcToCstr(int type) {
  const char* name = nullptr;
  if (type >= 1 && type <= kLowLast) name = kClientTable.low[std::size_t(type)];
  else if (type >= kHighFirst && type <= kHighLast) name = kClientTable.high[std::size_t(type - kHighFirst)];
  return name ? name : "unknown";
}

const char* SmToCstr(int type) {
  for (const Named& n : kServerNames)
    if (n.number == type) return n.name;
  return "smReply";
}

const char* MsgStatusText(int status) {
  return status >= 0 && status <= 20 ? kStatusTexts[status] : "unknown";
}

const char* TxMessageName(int kind) { return kind >= 0 && kind <= 37 ? kTxNames[kind] : "unknown"; }

bool AsyncAC(int type) { return kAsync.has(type); }
bool ReadOnlyAC(int type) { return kReadOnly.has(type); }
bool NoWaitClientAC(int type) { return kNoWait.has(type); }
bool MessageIsUnencrypted(int type) { return kUnencrypted.has(type); }

bool ReplyIsUnencrypted(int type, bool registeredAtServer, bool installing) {
  if (type == mpServerCompaniesList) return !registeredAtServer || installing;
  return kReplyUnencrypted.has(type);
}

bool MessageCarriesFileBlock(int type) {
  return type == mpFileTransBlock || type == mpFileTransBlock2 || type == mpGetFileTransBlock;
}

bool MessageRequiresSession(int type) { return !kNoSession.has(type); }
bool MessageRequiresSlot(int type) { return !kNoSlot.has(type); }

bool MessageRequiresNormalSlot(int type) {
  if (kNoNormalSlot.has(type)) return false;
  return MessageRequiresSlot(type);
}
