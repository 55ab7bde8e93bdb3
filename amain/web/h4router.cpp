#include "web/h4router.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "compiler/q4callin.h"
#include "files/f4log.h"
#include "web/h4args.h"
#include "files/f4wininstaller.h"
#include "engine/d4loginjournal.h"
#include "records/m4record.h"
#include "records/m4image.h"
#include "records/m4fields.h"
#include "records/m4dbread.h"
#include "records/m4linkwalk.h"
#include "links/l4recid.h"
#include "links/l4readflag.h"
#include "impex/i4attach.h"
#include "engine/d4desc.h"
#include "defs/d8lookup.h"
#include "defs/d8defsenv.h"
#include "files/f4shutdown.h"
#include "mail/n4parsef.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4access.h"
#include "users/u4viewfilter.h"
#include "vm/m4remote.h"
#include "vm/q4hash.h"
#include "vm/m4bgqsl.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "vm/m4routines.h"
#include "web/h4api.h"
#include "web/h4mailroutes.h"
#include "web/h4sso.h"
#include "web/h4qaextras.h"
#include "web/h4reply.h"
#include "web/h4scriptpage.h"
#include "web/h4weblogin.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4weblocal.h"
#include "mail/n4webthreads.h"
#include "mail/n4httpdl.h"
#include "records/m4setvalues.h"

namespace {

std::atomic<int> g_captureNumber{0};

m4area* SlotArea(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

void Append(m4area* area, const char* data, size_t n) {
  if (!area || n == 0) return;
  AddToM4Area(area, data, int(n));
  UpdateHttpTransferChunk(area, int(n));
}

// The variable block of the mail view: every variable, empty (made once).
const std::string& EmptyMailBlock() {
  static const std::string block = [] {
    std::string text;
    for (const char* name : {"MAILNUMBER", "TO_FIELD", "FROM_FIELD", "DATE_FIELD", "SUBJECT_FIELD", "CC_FIELD",
                             "MAIL_BODY"})
      text += std::string(name) + "=\"\"\n";
    return text;
  }();
  return block;
}

// Where a marker's value starts in a variable block: after the name's
// first place in it, found ignoring case, when '="' follows; null when the
// name is not replaced from the block.
const char* MarkerValueIn(const std::string& block, const std::string& name) {
  const char* at = strcasestr(block.c_str(), name.c_str());
  if (!at) return nullptr;
  const char* after = at + name.size();
  return after[0] == '=' && after[1] == '"' ? after + 2 : nullptr;
}

// Whether a marker's name is replaced from the empty block (by its empty
// value). The answers of the names a thread met are kept, up to a bound.
bool EmptyBlockReplaces(const std::string& name) {
  thread_local std::unordered_map<std::string, bool> kept;
  auto at = kept.find(name);
  if (at != kept.end()) return at->second;
  const bool replaces = MarkerValueIn(EmptyMailBlock(), name) != nullptr;
  if (kept.size() >= 256) kept.clear();
  kept.emplace(name, replaces);
  return replaces;
}

// Whether the request's slot is a logged-in web user who may read mail.
bool MailViewAllowed(m4_slot_id slot) {
  if (slot < 0 || SlotUsage(slot) != kSlotHttp) return false;
  char sign[21] = {};
  SlotSign(slot, sign);
  if (!sign[0]) return false;
  const auto access = SlotAccess(slot);
  const int16_t level = ARFuncAccess(access.get(), 2, "MailVc", access ? access->defaultLevel : 1);
  return level >= 1 && level <= 3;
}

// A value of the mail view's block: quotes, ampersands and angle brackets
// as entities.
std::string BlockValue(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"') out += "&quot;";
    else if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// One address of a mail row added to a list of at most 119 bytes; past
// that the list ends with ",..." once.
void AddAddress(std::string* list, std::string code) {
  if (code.size() > 255) code.resize(255);
  if (list->size() + code.size() <= 119) {
    if (!list->empty()) *list += ",";
    *list += code;
  } else if (list->empty() || list->back() != '.') {
    *list += ",...";
  }
}

const FieldDesc* FirstFieldOfType(const FileDesc2* reg, int32_t type) {
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount; i++)
    if (fields[i].type == type) return &fields[i];
  return nullptr;
}

std::string NameOf(const FieldDesc* f) {
  return f ? std::string(reinterpret_cast<const char*>(f->name) + 1, f->name[0]) : std::string();
}

// Reads the mail with the serial number from the mail register for the
// slot (the thread's); false when there is none, or when the slot's
// limited access hides it. The caller frees nothing: the record owns its
// image.
bool ReadMail(int32_t number, record* mail) {
  FileDesc2* reg = NameToVc(gdefsp, "MailVc");
  const KeyDesc* key = reg ? MainKeyKdp(reg) : nullptr;
  if (!reg || !key || !FieldNameDescC(reg, "SerNr")) return false;
  *mail = record(reg);
  mail->set_long("SerNr", number);
  return m4_ReadFirstLPMain(reg, mail->get_dpr(), key->segCount, kIxExact, nullptr, nullptr) &&
         SessionMaySeeRecord(reg, mail->get_dpr());
}

// The variable block of a mail; on the main thread the mail is also
// marked read for the slot's mailbox (database writes happen there only).
bool MailBlock(int32_t number, m4_slot_id slot, std::string* block) {
  bool found = false;
  RunWebWork([&](glExecType*) {
    const m4_slot_id ownSlot = GetThreadSlotno();
    const int ownCompany = GetThreadCompno();
    SetThreadSlotno(slot);
    const int company = SlotCompany(slot);
    SetThreadCompno(company > 0 ? company : 1);
    record mail;
    if (ReadMail(number, &mail)) {
      found = true;
      if (IsMainThread()) (void)SetReadFlag(number, 0, "");
      FileDesc2* reg = NameToVc(gdefsp, "MailVc");
      std::string to, from, cc;
      if (FileMatrix(reg)) {
        row r(reg);
        const int n = mail.count_rows();
        for (int i = 0; i < n; i++) {
          mail.get_row(i, r);
          hstring code;
          r.get_string("AddrCode", code);
          const std::string text = Str(code);
          switch (r.get_integer("RowTyp")) {
            case 0: AddAddress(&to, text); break;
            case 1: AddAddress(&from, text); break;
            case 3: AddAddress(&cc, text); break;
            default: break;
          }
        }
      }
      hstring date, when, header, body;
      if (const FieldDesc* f = FirstFieldOfType(reg, M4Date)) mail.get_as_string(NameOf(f).c_str(), date);
      if (const FieldDesc* f = FirstFieldOfType(reg, M4Time)) mail.get_as_string(NameOf(f).c_str(), when);
      mail.get_string("Header", header);
      if (const FieldDesc* f = FirstFieldOfType(reg, M4TextField)) mail.get_textfield(NameOf(f).c_str(), body);
      std::string subject = Str(header);
      if (subject.size() > 255) subject.resize(255);
      const std::pair<const char*, std::string> values[] = {
          {"MAILNUMBER", std::to_string(number)}, {"TO_FIELD", to},
          {"FROM_FIELD", from},                   {"DATE_FIELD", Str(date) + " " + Str(when)},
          {"SUBJECT_FIELD", subject},             {"CC_FIELD", cc},
          {"MAIL_BODY", Str(body)}};
      block->clear();
      for (const auto& [name, value] : values) *block += std::string(name) + "=\"" + BlockValue(value) + "\"\n";
    }
    SetThreadCompno(ownCompany);
    SetThreadSlotno(ownSlot);
  });
  return found;
}

// The attachment file of the mail named fileName: the path of its file in
// the attachment folder; empty when the mail, a link to such an
// attachment or its file is missing.
std::string MailAttachmentPath(int32_t number, m4_slot_id slot, const std::string& fileName) {
  std::string path;
  RunWebWork([&](glExecType*) {
    const m4_slot_id ownSlot = GetThreadSlotno();
    const int ownCompany = GetThreadCompno();
    SetThreadSlotno(slot);
    const int company = SlotCompany(slot) > 0 ? SlotCompany(slot) : 1;
    SetThreadCompno(company);
    record mail;
    FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
    if (links && FieldNameDescC(links, "ToRecidStr") && ReadMail(number, &mail)) {
      hstring owner;
      mail.get_recid(company, owner);
      ForEachLinkedAttachment(owner, [&](record&, record& attachment) {
        hstring name;
        attachment.get_string("FileName", name);
        const bool numbered = !FieldNameDescC(attachment.get_fnr(), "SerNr") || attachment.get_long("SerNr") > 0;
        if (numbered && Str(name) == fileName) {
          hstring id, file;
          GetAttachName(attachment, id);
          if (FindAttachmentFile(id, file)) path = Str(file);
        }
        return path.empty();
      });
    }
    SetThreadCompno(ownCompany);
    SetThreadSlotno(ownSlot);
  });
  return path;
}

bool IsNameByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

namespace {

// Whether this thread serves web requests itself (an HTTP thread): it
// reads the database as a script thread does, with its own descriptor,
// cache and copy of the committed version, instead of handing each read
// to a script thread and waiting for it.
thread_local bool t_webReadsHere = false;

// The work as a script thread's job run on this thread, inside the
// background-script gate as a script thread's job is.
void RunAsDatabaseThread(const std::function<void(glExecType*)>& work) {
  const m4_slot_id slot = GetThreadSlotno();
  const int company = GetThreadCompno();
  StartBGQslOnThread();
  RunWorkAsThreadJob(work);
  FinishBGQslOnThread();
  SetThreadCompno(company);
  SetThreadSlotno(slot);
}

}  // namespace

void ServeWebReadsOnThisThread() {
  if (!IsMainThread()) t_webReadsHere = true;
}

bool WebReadsOnThisThread() { return IsMainThread() || t_webReadsHere; }

void RunWebWork(const std::function<void(glExecType*)>& work) {
  if (!IsMainThread()) {
    // Work asked for inside work of this thread runs on in its context.
    if (glExecType* exec = GetThreadExec()) {
      work(exec);
      return;
    }
    if (t_webReadsHere) {
      RunAsDatabaseThread(work);
      return;
    }
    RunOnScriptThread(work);
    return;
  }
  // The main thread serves its requests under a hold on its own view: a
  // script thread may not copy that view while the hold is open, so the
  // work runs here.
  glExecType* exec = GetThreadExec();
  work(exec ? exec : NewExecp());
}

namespace {

// The routine itself, on the thread that runs it.
void ExecWebRoutine(glExecType* exec, const std::string& name, const std::string* area) {
  // The routine starts and leaves with the thread's report not cancelled:
  // set (as SetRepCancel does), every export field a page wrote was
  // dropped and its export file stayed empty.
  SetThreadRepCancel(0);
  VmRoutine loaded{};
  if (area && exec && QslRoutine(name.c_str(), &loaded, nullptr)) {
    const int32_t before = exec->stackSz;
    m4area* argument = NewM4Area();
    if (!area->empty()) AddToM4Area(argument, area->data(), int(area->size()));
    (void)Push_area(exec, argument);
    ExecQsl(&loaded, 1000000000);
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  } else if (!area) {
    CallNamedRoutine(name.c_str());
  }
  SetThreadRepCancel(0);
}

}  // namespace

bool RunWebRoutine(const std::string& name, const AnalysedRequest& request, m4_slot_id slot, const std::string* area) {
  if (!QslRoutineDefined(name.c_str())) return false;
  // The routine works for the request's slot, in its company (web requests
  // without a logged-in slot work in company 1).
  if (slot < 0 && GetThreadSlotno() >= 0 && SlotUsage(GetThreadSlotno()) == kSlotHttp) slot = GetThreadSlotno();
  const int slotCompany = slot >= 0 ? SlotCompany(slot) : 0;
  const int company = slotCompany > 0 ? slotCompany : 1;
  if (WebReadsOnThisThread()) {
    // The request's state is this thread's already (the main thread's
    // handed-over requests, an HTTP thread's own).
    // A routine's request has its session made, as the request handed to
    // a script thread has (the routine may keep values in it).
    if (!IsMainThread()) (void)CurrentWebSession();
    const m4_slot_id ownSlot = GetThreadSlotno();
    const int ownCompany = GetThreadCompno();
    if (slot >= 0) SetThreadSlotno(slot);
    if (ownCompany != company) SetThreadCompno(company);
    RunWebWork([&](glExecType* exec) { ExecWebRoutine(exec, name, area); });
    if (ownCompany != company) SetThreadCompno(ownCompany);
    SetThreadSlotno(ownSlot);
    return true;
  }
  ScriptReplyState reply;
  reply.Take();
  ServedRequest served = request.served;
  served.session = CurrentWebSession();
  RunOnScriptThread([&](glExecType*) {
    BeginServedRequest(served);
    const m4_slot_id ownSlot = GetThreadSlotno();
    const int ownCompany = GetThreadCompno();
    if (slot >= 0) SetThreadSlotno(slot);
    SetThreadCompno(company);
    reply.Give();
    ExecWebRoutine(GetThreadExec(), name, area);
    reply.Take();
    SetThreadCompno(ownCompany);
    SetThreadSlotno(ownSlot);
    EndServedRequest();
  });
  reply.Give();
  return true;
}

void ServeTemplatePage(socket_ref socket, AnalysedRequest& request) {
  uint8_t* keep = &ThreadWebReply().keep_alive;
  WebSource page;
  if (!OpenWebSource(request.path, &page)) {
    WebFileNotFound(socket, request.path, true, keep, 404);
    return;
  }
  std::string args = request.arguments.size() > 1500 ? request.arguments.substr(0, 1500) : request.arguments;
  // The mail view's variables: empty unless the arguments name a mail
  // ("mailnumber=" and a number; -1 and anything unreadable give the empty
  // block, any other negative number none).
  std::string mailBlock;
  const std::string* block = &EmptyMailBlock();
  bool haveBlock = true;
  if (const char* found = strcasestr(args.c_str(), "mailnumber")) {
    int32_t number = 0;
    if (parsef(found + 10, "=%dL", &number) >= 1 && found[10] == '=') {
      if (number >= 0) {
        // Only a logged-in web user with access to the mail register sees
        // a mail.
        const int32_t session = GetWebSessionId(request.arguments);
        const m4_slot_id slot = session > 0 ? FindSlot(session) : -1;
        if (MailViewAllowed(slot) && MailBlock(number, slot, &mailBlock)) block = &mailBlock;
      } else if (number != -1) {
        haveBlock = false;
      }
    }
  }
  m4area* area = SlotArea(socket);
  const char* p = page.data;
  const char* end = page.data + page.size;
  while (p < end) {
    const char* dollar = static_cast<const char*>(std::memchr(p, '$', size_t(end - p)));
    if (!dollar) {
      Append(area, p, size_t(end - p));
      break;
    }
    Append(area, p, size_t(dollar - p));
    const char* nameStart = dollar + 1;
    const char* nameEnd = nameStart;
    while (nameEnd < end && nameEnd - nameStart < 255 && IsNameByte(*nameEnd)) nameEnd++;
    if (nameEnd == nameStart) {
      Append(area, "$", 1);
      p = dollar + 1;
      continue;
    }
    const std::string name(nameStart, size_t(nameEnd - nameStart));
    if (name == "QSL") {
      const char* r = nameEnd;
      while (r < end && (*r == '\t' || *r == '\n' || *r == '\v' || *r == '\r' || *r == ' ')) r++;
      const char* routineEnd = r;
      while (routineEnd < end && routineEnd - r < 255 && IsNameByte(*routineEnd)) routineEnd++;
      std::string routine(r, size_t(routineEnd - r));
      for (char& c : routine) c = char(std::toupper(static_cast<unsigned char>(c)));
      if (!routine.empty() && QslRoutineDefined(routine.c_str())) {
        const uint32_t before = area ? M4AreaGetSize(area) : 0;
        RunWebRoutine(routine, request);
        const uint32_t after = area ? M4AreaGetSize(area) : 0;
        if (after > before) UpdateHttpTransferChunk(area, int(after - before));
        p = routineEnd;
        continue;
      }
    }
    if (name == "SESSIONID") {
      const int32_t session = GetWebSessionId(request.arguments);
      const std::string text = std::to_string(session > 0 ? session : 0);
      Append(area, text.data(), text.size());
      p = nameEnd;
      continue;
    }
    bool replaced = false;
    if (haveBlock && block == &EmptyMailBlock()) {
      // Every value of the empty block is empty: whether a name is
      // replaced depends on the name alone, and is kept.
      replaced = EmptyBlockReplaces(name);
    } else if (haveBlock) {
      if (const char* valueStart = MarkerValueIn(*block, name)) {
        const char* close = std::strchr(valueStart, '"');
        if (close) Append(area, valueStart, size_t(close - valueStart));
        replaced = true;
      }
    }
    if (!replaced) Append(area, dollar, size_t(nameEnd - dollar));
    p = nameEnd;
  }
  // A status the page's routines set goes out with the page.
  const int status = int(GetThreadHTTPResponseStatus()) > 0 ? int(GetThreadHTTPResponseStatus()) : 200;
  HoldNextHeader(socket);
  WebSendContentType(socket, 0, area ? int64_t(M4AreaGetSize(area)) : 0, keep, status, page.modified, true);
  CloseWebSource(&page);
}

namespace {

bool IsCompressedKind(const std::string& path) {
  for (const char* ext : {".qa", ".qpa", ".ipa", ".gz", ".tgz", ".zip", ".msi", ".apk", ".dmg", ".iso", ".mp3",
                          ".mp4", ".mov", ".wmv", ".swf", ".png", ".jpg", ".gif"})
    if (EndsWithNoCase(path, ext)) return true;
  return false;
}

// The compressed copy of the file from start on, made when missing or out
// of date (built under a temporary name and renamed into place).
std::string CacheFile(const std::string& path, int64_t start, const struct stat& st) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string cacheFolder = folder + "/.webcache";
  const std::string cache = cacheFolder + "/" + name + "." + std::to_string(start) + ".gz";
  struct stat cs {};
  if (stat(cache.c_str(), &cs) == 0 && cs.st_mtim.tv_sec == st.st_mtim.tv_sec &&
      cs.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
    return cache;
  mkdir(cacheFolder.c_str(), 0755);
  char temp[4096];
  std::snprintf(temp, sizeof temp, "%s/.%s.%lld.tmpXXXXXX", cacheFolder.c_str(), name.c_str(),
                static_cast<long long>(start));
  const int out = mkstemp(temp);
  if (out < 0) return std::string();
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0 && lseek(in, start, SEEK_SET) == start;
  z_stream z{};
  ok = ok && deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  std::vector<unsigned char> input(16384), output(32768);
  bool finished = false;
  while (ok && !finished) {
    const ssize_t n = read(in, input.data(), input.size());
    if (n < 0) {
      ok = false;
      break;
    }
    z.next_in = input.data();
    z.avail_in = uInt(n);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = output.data();
      z.avail_out = uInt(output.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const size_t have = output.size() - z.avail_out;
      if (have && write(out, output.data(), have) != ssize_t(have)) ok = false;
      if (rc == Z_STREAM_END) finished = true;
    } while (ok && z.avail_out == 0);
  }
  deflateEnd(&z);
  if (in >= 0) close(in);
  if (ok) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
  }
  close(out);
  if (!ok || rename(temp, cache.c_str()) != 0) {
    unlink(temp);
    return std::string();
  }
  return cache;
}

}  // namespace

namespace {

// Calls a script routine with string arguments (when it exists).
void CallWebRoutineWithTexts(const char* name, const std::vector<std::string>& texts) {
  if (!QslRoutineDefined(name)) return;
  std::string upper = name;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  RunWebWork([&](glExecType* exec) {
    VmRoutine routine{};
    if (!exec || !QslRoutine(upper.c_str(), &routine, nullptr)) return;
    const int32_t before = exec->stackSz;
    for (const std::string& text : texts) {
      hstring value;
      value.copy_data(text.data(), int(text.size()));
      Push_hstr(value, exec);
    }
    ExecQsl(&routine, 1000000000);
    while (exec->stackSz > before && exec->top->type != STYP_DV) Pop_nul(exec);
  });
}

bool StartsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The first client download of a connection goes into the login journal
// once; the connection is known by its slot and its accept time.
void JournalClientDownload(socket_ref socket, const std::string& path) {
  if (!StartsWith(path, "install/") && !StartsWith(path, "updateclients/") && !StartsWith(path, "clients/")) return;
  {
    ServerLock lock;
    m4socket* s = Slot(socket);
    if (!s || (s->use != s_http && s->use != s_https)) return;
    if (s->kind_data[2] == intptr_t(s->opened_ms)) return;
    s->kind_data[2] = intptr_t(s->opened_ms);
  }
  AddToLoginJournal(GetThreadSlotno(), true, false, true, m4_slot_id(-1));
}

}  // namespace

bool SendBinFile2(socket_ref socket, const std::string& path, int kind, uint8_t* keepAlive, int64_t start) {
  struct stat st {};
  if (path.empty() || (!LastWebFileStatus(path, &st) && stat(path.c_str(), &st) != 0) || !S_ISREG(st.st_mode))
    return false;
  JournalClientDownload(socket, path);
  std::string extras;
  if (EndsWithNoCase(path, ".qa")) {
    AddServerIPDotDat(&extras);
    std::string langs;
    for (int i = 1; i <= 3; i++) {
      hstring lang;
      WebLanguage(i, lang);
      if (lang.length() && i == 1) langs = Str(lang);
    }
    AddClientfilesToDat(path, &extras, langs);
    SetThreadWebEncoding(kWebEncoding(0));
  }
  if (strcasestr(Str(GetThreadWebAgentRef()).c_str(), "safari")) {
    if (keepAlive) *keepAlive = 0;
    SetThreadHTTPMode(0);
  }
  std::string sendPath = path;
  int64_t from = start;
  int64_t length = st.st_size;
  bool cached = false;
  if (GetThreadWebEncoding() == kWebEncoding(1) && IsCompressedKind(path)) {
    const std::string cache = CacheFile(path, start, st);
    struct stat cs {};
    if (!cache.empty() && stat(cache.c_str(), &cs) == 0) {
      sendPath = cache;
      from = 0;
      length = cs.st_size;
      cached = true;
    } else {
      SetThreadWebEncoding(kWebEncoding(0));
    }
  } else {
    SetThreadWebEncoding(kWebEncoding(0));
  }
  if (!cached && length + int64_t(extras.size()) < start) return false;
  const int64_t bodyLength = cached ? length + int64_t(extras.size()) : length - start + int64_t(extras.size());
  const time_t ims = ThreadWebReply().if_modified_since;
  const int status = (ims != 0 && st.st_mtim.tv_sec <= ims) ? 304 : 200;
  const bool small = !cached && length <= 16000 && status == 200;
  // A small file goes out with its header in one send; a larger one's
  // header leaves with the file's first bytes.
  std::string out;
  if (status == 200) WebCaptureHeader(&out);
  WebSendContentType(socket, kind, bodyLength, keepAlive, status, st.st_mtim.tv_sec, false);
  WebCaptureHeader(nullptr);
  if (status == 304) return true;
  if (ReplyIsHeaderOnly()) {
    if (!out.empty()) (void)SendData4(out.data(), int64_t(out.size()), socket);
    return true;
  }
  // A small file's bytes come from the cache of small files, checked
  // against the status read for this request.
  const std::shared_ptr<const std::string> kept = small ? SmallWebFileBytes(sendPath, st) : nullptr;
  const int fd = kept ? -1 : open(sendPath.c_str(), O_RDONLY | O_CLOEXEC);
  bool sent = kept || fd >= 0;
  if (kept) {
    const size_t skip = size_t(from > 0 ? from : 0);
    if (skip < kept->size()) out.append(*kept, skip, std::string::npos);
    sent = SendData4(out.data(), int64_t(out.size()), socket);
  } else if (fd < 0) {
    if (!out.empty()) (void)SendData4(out.data(), int64_t(out.size()), socket);
  } else if (small) {
    const size_t head = out.size();
    const size_t want = size_t(length - from > 0 ? length - from : 0);
    out.resize(head + want);
    size_t got = 0;
    while (got < want) {
      const ssize_t n = pread(fd, &out[head + got], want - got, off_t(from + int64_t(got)));
      if (n <= 0) break;
      got += size_t(n);
    }
    close(fd);
    // A file cut shorter since its status was read: what was read goes, and
    // the connection ends short of its promised length.
    out.resize(head + got);
    sent = SendData4(out.data(), int64_t(out.size()), socket) && got == want;
    if (got < want && keepAlive) *keepAlive = 0;
  } else {
    // The sender thread owns the open file from here.
    SendHeadAndFile(out.data(), int64_t(out.size()), fd, from, cached ? length : st.st_size, socket);
  }
  if (sent && !extras.empty()) SendData4(extras.data(), int64_t(extras.size()), socket);
  // Downloads of update and package files are accounted by the scripts.
  const char* account = StartsNoCase(path, "webcust/downloads/autoupdate/") ? "AU"
                        : StartsNoCase(path, "webcust/downloads/packages/") ? "PA"
                                                                              : nullptr;
  if (account) CallWebRoutineWithTexts("CreateActivityHttpTransfer", {std::string(account) + (sent ? "OK" : "NOK"), path});
  return true;
}

namespace {

bool SafeSegment(const std::string& s) {
  if (s.empty() || s.size() > 64 || s == "." || s == "..") return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The page shown while an installer is fetched (reloading every 4 s) or
// when none can be had, in the system's page style without caching.
void SendInstallerPage(socket_ref socket, uint8_t* keepAlive, const std::string& platform, bool fetching) {
  m4area* area = SlotArea(socket);
  if (area) {
    hstring title, first, second;
    USetStr(title, fetching ? 34100 : 34104);
    USetStr(first, fetching ? 34101 : 34105);
    if (fetching) USetStr(second, 34102);
    const std::string shown = platform == "windowsnet" ? "windows" : platform;
    std::string page = "<html><head><title>" + Str(title) + "</title>\n";
    if (fetching) page += "<meta http-equiv=\"refresh\" content=\"4\">\n";
    page +=
        "<meta http-equiv=\"cache-control\" content=\"max-age=0\" />\n"
        "<meta http-equiv=\"cache-control\" content=\"no-cache\" />\n"
        "<meta http-equiv=\"expires\" content=\"0\" />\n"
        "<meta http-equiv=\"expires\" content=\"Tue, 01 Jan 1980 1:00:00 GMT\" />\n"
        "<meta http-equiv=\"pragma\" content=\"no-cache\" />\n"
        "<style type='text/css'>body{background:#F5F4F4;}#box{font-family:'Lucida Grande', Arial, sans-serif;"
        "color:#444;position:absolute;border:1px solid #c2c0bd;border-radius:4px;text-align:center;top:25%;"
        "right:25%;left:25%;padding:25px;background:#FFFFFF;}</style></head><body><div id='box'><p>" +
        Str(first) + (fetching ? " " + shown + " " + Str(second) : std::string()) + "</p></div></body></html>\n";
    AddToM4Area(area, page.data(), int(page.size()));
  }
  SetThreadWebEncoding(kWebEncoding(0));
  WebSendContentType(socket, 0, area ? int64_t(M4AreaGetSize(area)) : 0, keepAlive, 200, time(nullptr), true);
}

}  // namespace

// An installer download: the local name's parts are platform, build,
// product, language, kind and customer code. The file kept in
// "downloadupdateclients/" is sent as an attachment; a missing one is
// fetched from the download service while the browser waits on a page
// that reloads itself. False for a platform without installers.
static bool ServeInstaller(socket_ref socket, const std::vector<std::string>& parts, int kind, uint8_t* keepAlive) {
  auto part = [&](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  const std::string platform = Lower(part(0));
  const bool alone = parts.size() <= 1;
  const std::string build = alone ? "85321027" : part(1);
  std::string product = Lower(part(2));
  if (alone || product.empty()) {
    const hstring& name = gdefsp->productName;
    product = Lower(name.length() ? Str(name) : std::string("tarno"));
  }
  if (product == "vantorelquilobrisk") product = "vantorelquilo";
  std::string language = Lower(part(3));
  while (!language.empty() && language.back() == ' ') language.pop_back();
  while (!language.empty() && language.front() == ' ') language.erase(0, 1);
  if (alone || language.empty()) language = "gbr";
  const std::string customer = part(5);
  std::string folder = "downloadupdateclients/";
  for (const std::string& p : {build, product, language})
    if (!p.empty()) folder += p + "/";
  std::string fileName = product;
  if (platform == "ios" && !customer.empty()) fileName += "." + customer;
  int32_t* state = MakeUpdateClientFileName(fileName, platform);
  if (!state) return false;
  bool fetching = std::atomic_ref<int32_t>(*state).load() == 1;
  if (!fetching) {
    SetThreadHTTPCtDisp(("attachment; filename=" + fileName).c_str());
    const bool sent = SendBinFile2(socket, folder + fileName, kind, keepAlive, 0);
    SetThreadHTTPCtDisp("");
    if (sent) return true;
    // The folder is made for the fetch that stores the installer there,
    // and taken back when no fetch starts (no download server): the names
    // of a request make no folders that nothing fills.
    std::vector<std::string> made;
    std::error_code error;
    for (size_t at = folder.find('/'); at != std::string::npos; at = folder.find('/', at + 1)) {
      const std::string level = folder.substr(0, at);
      if (!std::filesystem::exists(level, error) && std::filesystem::create_directory(level, error))
        made.push_back(level);
    }
    fetching = StartUpdateClientFetch(folder.substr(22) + fileName, platform, folder + fileName);
    if (!fetching)
      for (auto it = made.rbegin(); it != made.rend(); ++it) std::filesystem::remove(*it, error);
  }
  SendInstallerPage(socket, keepAlive, platform, fetching);
  // A failed fetch is shown once; the next request tries again.
  int32_t failed = 3;
  std::atomic_ref<int32_t>(*state).compare_exchange_strong(failed, 0);
  return true;
}

void SendBinFile(socket_ref socket, const std::string& pathIn, int kind, uint8_t* keepAlive) {
  std::string path = pathIn;
  // Mail attachments by number: only for a logged-in web user with access
  // to the mail register; they are read by the mail register's code.
  if (StartsWith(path, "mailnumber/")) {
    const size_t slash = path.find('/', 11);
    const std::string digits = path.substr(11, slash == std::string::npos ? std::string::npos : slash - 11);
    const std::string fileName = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    char* end = nullptr;
    const long number = std::strtol(digits.c_str(), &end, 10);
    const bool wellFormed = !digits.empty() && end && *end == 0 && number >= 0 && number <= 0x7FFFFFFF &&
                            !fileName.empty() && fileName.find('/') == std::string::npos;
    const int32_t session = GetWebSessionId(Str(GetThreadWebArgsRef()));
    const m4_slot_id slot = session > 0 ? FindSlot(session) : -1;
    if (wellFormed && MailViewAllowed(slot)) {
      const std::string file = MailAttachmentPath(int32_t(number), slot, fileName);
      if (!file.empty() && SendBinFile2(socket, file, kind, keepAlive, 16)) return;
    }
    WebFileNotFound(socket, path, true, keepAlive, 404);
    return;
  }
  // Windows installers built for the download: the template of the
  // option, the ".msi" file beside the requested name and the session.
  if (gbasep && gbasep->cmd.webMakeWinInstallers && EndsWithNoCase(path, ".exe")) {
    SetThreadWebEncoding(kWebEncoding(0));
    std::string rest = path;
    const std::string session = ExtractSession(rest);
    if (!session.empty()) {
      CallWebRoutineWithTexts("RegisterPackageDownload", {session});
      std::string last = rest.substr(rest.rfind('/') == std::string::npos ? 0 : rest.rfind('/') + 1);
      if (last.size() >= 4) last = last.substr(0, last.size() - 4) + ".msi";
      const std::string msi = GetWebLocalFileName(last, false);
      struct stat st {};
      m4area* built = NewM4Area();
      hstring msiPath, data;
      msiPath.copy_data(msi.data(), int(msi.size()));
      data.copy_data(session.data(), int(session.size()));
      if (!msi.empty() && stat(msi.c_str(), &st) == 0 &&
          MakeWindowsInstallerArea(gbasep->cmd.webMakeWinInstallersArg, msiPath, data, built)) {
        const time_t ims = ThreadWebReply().if_modified_since;
        const int status = ims != 0 && ims >= st.st_mtim.tv_sec ? 304 : 200;
        m4area* area = SlotArea(socket);
        const int64_t size = int64_t(M4AreaGetSize(built));
        if (status == 200 && area) {
          hstring bytes;
          M4AreaToHStr(built, bytes);
          AddToM4Area(area, bytes.data(), bytes.length());
        }
        WebSendContentType(socket, kind, size, keepAlive, status, st.st_mtim.tv_sec, true);
        FreeM4Area(built);
        return;
      }
      FreeM4Area(built);
      WebFileNotFound(socket, path, true, keepAlive, 404);
      return;
    }
  }
  // Downloads named with a session part: the part is taken out and handed
  // to the scripts.
  if (gbasep && gbasep->cmd.ignoreSessionInUrl) {
    const std::string session = ExtractSession(path);
    if (!session.empty()) CallWebRoutineWithTexts("RegisterPackageDownload", {session});
  }
  // Install rules change only "install/" paths: other files are looked up
  // once.
  const bool installPath = path == "install" || StartsWith(path, "install/");
  const std::string local = GetWebLocalFileName(path, installPath);
  if (!local.empty() && installPath && !StartsWith(path, "install/qob/") && !StartsWith(local, "qob/")) {
    // An installer: its folder is made only from checked segments and only
    // when a file is stored there; fetching it is the download service's.
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= local.size()) {
      size_t end = local.find('/', from);
      if (end == std::string::npos) end = local.size();
      parts.push_back(local.substr(from, end - from));
      from = end + 1;
    }
    bool ok = true;
    for (const std::string& part : parts) ok = ok && SafeSegment(part);
    if (!ok) {
      LogCText(("Install download refused, a path segment is not a plain name: " + path).c_str(), kVerbSilent,
               nullptr);
      WebFileNotFound(socket, path, true, keepAlive, 404);
      return;
    }
    if (!ServeInstaller(socket, parts, kind, keepAlive)) WebFileNotFound(socket, path, true, keepAlive, 404);
    return;
  }
  const std::string plain = installPath ? GetWebLocalFileName(path, false) : local;
  if (!plain.empty() && SendBinFile2(socket, plain, kind, keepAlive, 0)) return;
  WebFileNotFound(socket, path, true, keepAlive, 404);
}

void GetGETHtml(socket_ref socket, int kind, AnalysedRequest& request) {
  {
    bool valid = false;
    (void)ServedReplyArea(socket, &valid);
    if (!valid) SetRepCancel("");
  }
  const m4_slot_id entrySlot = GetThreadSlotno();
  uint8_t* keep = &ThreadWebReply().keep_alive;
  const int32_t session = GetWebSessionId(request.arguments);
  const m4_slot_id slot = session > 0 ? FindSlot(session) : -1;
  if (slot >= 0) TouchSlot(slot);
  SetThreadWebFormatLevel(0);
  SetThreadWebFormatLine(0);
  SetThreadWebFormatLastWasTag(0);
  ThreadWebReply().kind = kind >= 0 ? kind : 0;
  if (slot >= 0 && SlotUsage(slot) != kSlotHttp) {
    LogCText("Slot is not an http slot", kVerbSilent, nullptr);
    *keep = 0;
    WebFileNotFound(socket, request.path, false, keep, 404);
  } else {
    if (slot >= 0) SetThreadSlotno(slot);
    // The web debug capture: every byte of the reply's body.
    int capture = -1;
    if (gbasep && gbasep->cmd.webDebug) {
      const int number = g_captureNumber.fetch_add(1);
      std::string base = request.path;
      const size_t slash = base.rfind('/');
      if (slash != std::string::npos) base = base.substr(slash + 1);
      std::string name = "webdebug_" + std::to_string(number) + "_" + base;
      capture = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (int* cell = GetThreadWebDebugFilep()) *cell = capture;
    }
    const std::string& path = request.path;
    switch (unsigned(kind)) {
      case 0: ServeTemplatePage(socket, request); break;
      case 4: RunQSLWebPage(socket, slot, keep, request.linkVerified, path, request); break;
      case 6: break;
      case 17: {
        m4area* area = SlotArea(socket);
        RunWebRoutine("MerrowSOE", request);
        WebSendContentType(socket, 4, area ? int64_t(M4AreaGetSize(area)) : 0, keep, 200, time(nullptr), true);
        break;
      }
      default: {
        static const char* const kNamed[] = {
            "dologin", "dologinasp", "dologinkorvelheimid", "dologinpartnerkorvelheimid", "dologinkorvelheimidsession",
            "oauth-authorize", "hrmc-tax-oauth-authorize", "oauth-login", "oauth-token", "tempdownload",
            "webclientaction", "webclientupdaction", "printdocument", "startwebclient", "waitforwebclient", "svccall",
            "cloudcall", "mailsend", "selcust"};
        if (StartsWith(path, "api/")) {
          ServeWebApi(socket, request, slot, keep);
          break;
        }
        if (ServeLoginRoute(socket, request, keep)) break;
        if (ServeWebClientRoute(socket, request, keep)) break;
        if (IsMailReadFlagRoute(path)) {
          ServeMailReadFlag(socket, path, keep);
          break;
        }
        if (path == "mailsend" || path == "selcust") {
          if (path == "mailsend") ServeMailSend(socket, request, slot, keep);
          else ServeSelectCustomer(socket, request, slot, keep);
          break;
        }
        bool named = false;
        for (const char* r : kNamed)
          if (path == r) named = true;
        if (named || StartsWith(path, "SetExternalMailReadFlag") || StartsWith(path, "api/")) {
          // These routes are answered by their own layers as they land.
          WebFileNotFound(socket, path, true, keep, 404);
          break;
        }
        const std::string assets = gbasep ? Str(gbasep->cmd.webAssets) : std::string();
        if (kind != -1 && !assets.empty() && !StartsWith(path, "install/") && !StartsWith(path, "clients/") &&
            !StartsWith(path, "updateclients/") && !StartsWith(path, "downloadupdateclients/") && path != "install") {
          std::string location = assets;
          if (!StartsWith(location, "http://") && !StartsWith(location, "https://")) location = "http://" + location;
          if (!StartsWith(path, "/")) location += "/";
          location += path;
          if (!SendRedirectPage(socket, location, "", false, false, 301)) WebFileNotFound(socket, path, true, keep, 404);
          *keep = 0;
          break;
        }
        SendBinFile(socket, path, kind, keep);
        break;
      }
    }
    if (capture >= 0) {
      // Closed after the exit's flush below.
    }
  }
  // Exit: a reply always gets its header, then the area goes out.
  if (!GetThreadContentAlreadySent()) {
    int status = int(GetThreadHTTPResponseStatus());
    if (status <= 0) status = 200;
    m4area* pending = SlotArea(socket);
    HoldNextHeader(socket);
    WebSendContentType(socket, ThreadWebReply().kind, pending ? int64_t(M4AreaGetSize(pending)) : 0, keep, status,
                       time(nullptr), true);
  }
  FlushSlotReply(socket);
  if (int* cell = GetThreadWebDebugFilep()) {
    if (*cell >= 0) close(*cell);
    *cell = -1;
  }
  SetThreadSlotno(entrySlot);
}
