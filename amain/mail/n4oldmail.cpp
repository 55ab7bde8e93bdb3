#include "mail/n4oldmail.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4codepage.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "mail/n4mailcodec.h"
#include "mail/n4mailthreads.h"
#include "mail/n4pop3.h"
#include "mail/n4rfc822.h"
#include "mail/n4sgml.h"
#include "net/s4net.h"
#include "net/s4socket.h"
#include "values/m4codec.h"

// The RFC 822 parsers' token table (not the MIME reader's) names the
// content types here.
namespace {

constexpr int kEntries = 10;

// The Content-Type of an entry, and whether one of its boundary lines came
// (a multipart without one holds its parts in lines the reader drops).
struct PartType {
  ContentType contentType;
  bool has = false;
  bool opened = false;
};

void set_date(const DateM4TimeZoneRec& d, ExtMessage::Date* out) {
  *out = {d.year, d.month, d.day, d.hour, d.minute, d.second, d.zone};
}

bool date_field(const char* value, ExtMessage::Date* out) {
  const char* cursor = value;
  DateM4TimeZoneRec d;
  if (!date_time(&cursor, &d)) return false;
  set_date(d, out);
  return true;
}
constexpr int64_t kHtmlFileCap = 25000000;
constexpr size_t kBodyCap = 30720;

void log3(const std::string& text) { LogText(hstring().copyc(text.c_str()), kVerbSilent, nullptr); }
void dbg(const std::string& text) { MailDBG(text.c_str()); }

bool quitting() { return gbasep && (gbasep->quitState != 0 || gbasep->restartRequest != 0); }

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}


// ---- The line source: the connection, or bytes in memory ----

struct LineSource {
  byte_stream stream;
  Pop3Conn* conn = nullptr;
  std::string chunk;
  int64_t lastData = 0;
  bool failed = false;
  // Every byte taken from the connection, up to the cap: the message as
  // sent, kept whole should the reader cut something of it.
  std::string taken;
  int64_t takenCap = 0;
  bool takenOver = false;
};

// Refills from the connection: what it buffered first, then up to 8192
// bytes, waiting 20 s at a time while nothing comes (at most 180 s of
// silence in all); -3 once the connection failed.
int refill_from_conn(byte_stream* stream) {
  auto* src = static_cast<LineSource*>(stream->user);
  src->chunk.clear();
  if (!src->conn->buffered.empty()) {
    src->chunk.swap(src->conn->buffered);
  } else {
    for (;;) {
      int got = Pop3ReadSome(*src->conn, src->chunk, 20000);
      if (got > 0) break;
      if (got < 0 || quitting() || NetNowMs() - src->lastData > 180000) {
        src->failed = true;
        src->conn->failed = true;
        stream->count = 0;
        return -3;
      }
    }
    if (src->chunk.size() > 8192) {
      src->conn->buffered = src->chunk.substr(8192);
      src->chunk.resize(8192);
    }
  }
  src->lastData = NetNowMs();
  if (!src->takenOver && int64_t(src->taken.size() + src->chunk.size()) <= src->takenCap) {
    src->taken += src->chunk;
  } else {
    src->takenOver = true;
    src->taken.clear();
  }
  stream->next = reinterpret_cast<const unsigned char*>(src->chunk.data());
  stream->count = int32_t(src->chunk.size()) - 1;
  return *stream->next++;
}

// ---- The decoder ----

class Decoder {
 public:
  explicit Decoder(byte_stream* stream) : stream_(stream), e_(kEntries), t_(kEntries) {
    std::strcpy(t_[0].contentType.charset, "us-ascii");
    t_[0].has = true;
    t_[0].contentType.type = HdrToken("text");
    t_[0].contentType.subtype = HdrToken("plain");
  }
  ~Decoder() { DisposeHeader(kEntries, e_.data(), true); }

  // Reads the message into entry 0 and hands it over.
  void Run(ExtMessage* out) {
    int r = ReadHeaders(0);
    if (r > 0) {
      SetUp(0);
      Body();
    }
    // Entries still open (no closing boundary) go without passing up.
    if (depth_ >= 1) cut_ = true;
    for (int k = depth_; k >= 1; k--) DisposeHeader(1, &e_[k], true);
    depth_ = 0;
    Finish(e_[0]);
    if (Unopened(0)) cut_ = true;
    ExtMessage& m = e_[0];
    bool plainAscii = true;
    for (char c : m.body) plainAscii = plainAscii && static_cast<unsigned char>(c) < 0x80;
    if (!utf8_ && !plainAscii) {
      const uint8_t* map = FindBestMapToUtf8(lastCharset_.empty() ? "us-ascii" : lastCharset_.c_str());
      std::string out(m.body.size() * 4 + 4, '\0');
      int n = CpToUtf8(m.body.data(), int(m.body.size()), out.data(), int(out.size()), map);
      out.resize(size_t(n > 0 ? n : 0));
      m.body.swap(out);
    }
    *out = std::move(m);
    out->cut = cut_;
    e_[0] = ExtMessage();
  }

 private:
  // Next raw line (without its line end): false at the end of the data.
  bool RawLine(std::string* line, bool* crlf) {
    if (!lookahead_.empty() || haveLookahead_) {
      *line = lookahead_;
      *crlf = lookaheadCrlf_;
      lookahead_.clear();
      haveLookahead_ = false;
      return true;
    }
    int n = get_line(stream_, 0, false, buffer_, crlf);
    if (n < 0) return false;
    line->assign(buffer_.data(), size_t(n));
    return true;
  }

  // A header line, continuation lines joined with one blank; the "."
  // line is never read past.
  bool HeaderLine(std::string* line, bool* crlf) {
    if (!RawLine(line, crlf)) return false;
    if (line->empty() || *line == ".") return true;
    for (;;) {
      std::string next;
      bool nextCrlf = false;
      if (!RawLine(&next, &nextCrlf)) return true;
      if (!next.empty() && (next[0] == ' ' || next[0] == '\t')) {
        size_t at = next.find_first_not_of(" \t");
        *line += ' ';
        if (at != std::string::npos) *line += next.substr(at);
        continue;
      }
      lookahead_ = next;
      lookaheadCrlf_ = nextCrlf;
      haveLookahead_ = true;
      return true;
    }
  }

  // 1 headers read, 0 the message ended ("." line), -1 the data ended.
  int ReadHeaders(int k) {
    ExtMessage& m = e_[k];
    for (;;) {
      std::string line;
      bool crlf = false;
      if (!HeaderLine(&line, &crlf)) return -1;
      if (line.empty()) return 1;
      if (line == ".") {
        ended_ = true;
        return 0;
      }
      if (k == 0) m.header += line + "\r\n";
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      Field(m, t_[k], name, line.c_str() + colon + 1);
    }
  }

  static void AddressList(const char* value, int minimum, std::vector<std::string>* list) {
    const char* cursor = value;
    std::vector<std::string> found;
    if (addresses(&cursor, minimum, &found))
      for (std::string& a : found)
        if (!a.empty()) list->push_back(a);
  }

  static std::string Decoded(const char* value, size_t limit) {
    std::string out(std::strlen(value) * 4 + 64, '\0');
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(value);
    encoded_text(&cursor, true, out.data(), int(out.size()), hstring());
    out.resize(std::strlen(out.c_str()));
    if (out.size() > limit) out.resize(limit);
    return out;
  }

  void Field(ExtMessage& m, PartType& t, const std::string& name, const char* value) {
    if (name == "from" || name == "reply-to" || name == "resent-reply-to") {
      AddressList(value, 1, &m.senders);
    } else if (name == "to" || name == "resent-to") {
      AddressList(value, 1, &m.to);
    } else if (name == "received") {
      if (const char* open = std::strchr(value, '<')) AddressList(open, 1, &m.to);
    } else if (name == "cc" || name == "bcc" || name == "resent-cc" || name == "resent-bcc" ||
               name == "x-delivered-to" || name == "x-envelope-to" || name == "x-rcpt-to" || name == "x-recipient") {
      AddressList(value, 1, &m.others);
    } else if (name == "subject") {
      m.subject = Decoded(value, 255);
    } else if (name == "message-id") {
      while (*value == ' ' || *value == '\t') value++;
      m.messageId = std::string(value).substr(0, 255);
    } else if (name == "date" || name == "resent-date") {
      date_field(value, &m.date);
    } else if (name == "content-type") {
      const char* cursor = value;
      ContentType ct;
      if (get_ContentType(&cursor, &ct)) {
        t.contentType = ct;
        t.has = true;
      }
    } else if (name == "content-disposition") {
      Disposition(m, value);
    } else if (name == "content-transfer-encoding") {
      std::string word = lower(value);
      size_t a = word.find_first_not_of(" \t"), b = word.find_last_not_of(" \t;");
      word = a == std::string::npos ? "" : word.substr(a, b - a + 1);
      if (word == "7bit" || word == "8bit" || word == "binary" || word == "base64" || word == "quoted-printable" ||
          word == "x-uuencode")
        m.encoding = word;
    } else if (name == "content-length") {
      m.contentLength = std::strtoll(value, nullptr, 10);
    } else if (name == "mime-version") {
      std::sscanf(value, " %d.%d", &m.mimeMajor, &m.mimeMinor);
    } else if (name == "host") {
      unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
      if (std::sscanf(value, " %u.%u.%u.%u:%u", &a, &b, &c, &d, &port) >= 4) {
        m.hostAddress = (a & 255) << 24 | (b & 255) << 16 | (c & 255) << 8 | (d & 255);
        m.hostPort = uint16_t(port);
      }
    }
  }

  static void Disposition(ExtMessage& m, const char* value) {
    std::string text(value);
    size_t semi = text.find(';');
    std::string word = lower(text.substr(0, semi));
    size_t a = word.find_first_not_of(" \t"), b = word.find_last_not_of(" \t");
    m.disposition = a == std::string::npos ? "" : word.substr(a, b - a + 1);
    while (semi != std::string::npos) {
      size_t next = semi + 1;
      size_t eq = text.find('=', next);
      if (eq == std::string::npos) break;
      std::string key = lower(text.substr(next, eq - next));
      key.erase(0, key.find_first_not_of(" \t"));
      while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
      size_t at = eq + 1;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
      std::string v;
      if (at < text.size() && text[at] == '"') {
        size_t close = text.find('"', at + 1);
        v = text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        semi = close == std::string::npos ? close : text.find(';', close);
      } else {
        semi = text.find(';', at);
        v = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
      }
      if (key == "filename") {
        m.fileName = v.find("=?") != std::string::npos ? Decoded(v.c_str(), 255) : v.substr(0, 255);
      } else if (key == "creation-date" || key == "modification-date" || key == "read-date") {
        date_field(v.c_str(), key[0] == 'c' ? &m.created : key[0] == 'm' ? &m.modified : &m.readDate);
      }
    }
  }

  bool IsType(const ExtMessage& m, const char* type, const char* subtype = nullptr) const {
    const ContentType& ct = t_[size_t(&m - e_.data())].contentType;
    return ct.type == HdrToken(type) && (!subtype || ct.subtype == HdrToken(subtype));
  }

  // What the part's lines become, once its headers are read.
  void SetUp(int k) {
    ExtMessage& m = e_[k];
    for (int j = k; j >= 0; j--)
      if (t_[j].has) {
        if (j != k) {
          t_[k] = t_[j];
          t_[k].opened = false;
        }
        break;
      }
    for (int j = k; j >= 0; j--)
      if (!e_[j].disposition.empty()) {
        m.disposition = e_[j].disposition;
        break;
      }
    for (int j = k; j >= 0; j--)
      if (!e_[j].encoding.empty()) {
        m.encoding = e_[j].encoding;
        break;
      }
    m.attachment = m.disposition == "attachment";
    const ContentType& ct = t_[k].contentType;
    const bool named = ct.name[0] != 0;
    const bool text = IsType(m, "text");
    m.storeAsFile = m.bodyLines = m.dropLines = false;
    bool byDisposition = false;
    if (IsType(m, "text", "html")) {
      m.bodyKind = 1;
      m.storeAsFile = true;
    } else if (IsType(m, "text", "plain")) {
      if (named || !m.fileName.empty()) {
        m.storeAsFile = true;
      } else {
        m.bodyKind = 2;
      }
    } else if (IsType(m, "text", "rfc822") || IsType(m, "text", "richtext")) {
      m.bodyKind = 3;
      m.storeAsFile = byDisposition = m.attachment;
    } else if (IsType(m, "application")) {
      m.storeAsFile = true;
    } else {
      m.storeAsFile = byDisposition = m.attachment;
      if (!m.storeAsFile && !IsType(m, "message")) {
        m.dropLines = true;
        // A multipart's own lines, before its first boundary and after its
        // last, hold nothing of the mail; its parts come through its
        // boundaries (Unopened marks it cut when none came).
        if (!IsType(m, "multipart")) cut_ = true;
      }
    }
    if (IsType(m, "message") && m.bodyKind < 0) m.bodyKind = 3;
    m.bodyLines = (text || IsType(m, "message")) && !m.attachment && !named && !m.dropLines;
    if (m.bodyLines || m.storeAsFile) {
      std::string charset(ct.charset, strnlen(ct.charset, sizeof ct.charset));
      if (charset == "utf-8" || charset == "UTF-8" || charset == "utf8" || charset == "UTF8") utf8_ = true;
      if (m.bodyLines) lastCharset_ = charset;
    }
    if (!m.storeAsFile) return;
    // The part's name: its own file name or type name, else the nearest
    // enclosing part's type name; else a made-up one.
    std::string name = m.fileName;
    for (int j = k; name.empty() && j >= 0; j--) name = t_[j].contentType.name;
    if (name.find("=?") != std::string::npos) name = Decoded(name.c_str(), 255);
    if (name.empty())
      name = (byDisposition ? "x" : "a") + std::to_string(++unnamed_) +
             (IsType(m, "text", "html") ? ".htm" : "");
    m.displayName = name;
    if (m.encoding != "x-uuencode") OpenFile(m);
  }

  void OpenFile(ExtMessage& m) {
    if (m.fd >= 0) return;
    int fd = -1;
    std::string path = OpenAttachmentFile(m.displayName, &m.attachments, &fd);
    if (path.empty()) {
      m.storeAsFile = false;  // dropped and logged
      cut_ = true;
      return;
    }
    m.fd = fd;
    m.path = path;
    m.written = 0;
  }

  void Write(ExtMessage& m, const std::string& bytes) {
    if (m.fd < 0 || bytes.empty()) return;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t w = write(m.fd, p, left);
      if (w <= 0) {
        cut_ = true;
        return;
      }
      p += w;
      left -= size_t(w);
    }
    m.written += int64_t(bytes.size());
  }

  static void CloseFile(ExtMessage& m) {
    if (m.fd >= 0) close(m.fd);
    m.fd = -1;
  }

  // The body grew past its cap: it goes on in a part file of its own.
  void Overflow(ExtMessage& m) {
    CloseFile(m);
    ExtMessage spill;
    spill.displayName = m.displayName.empty() ? "mailbody.txt" : m.displayName;
    int fd = -1;
    std::string path = OpenAttachmentFile(spill.displayName, &m.attachments, &fd);
    std::string body = m.body;
    m.body = "The Mailbody has been stored as an attachment.\r\n";
    m.overflowed = true;
    if (path.empty()) {
      cut_ = true;
      return;
    }
    m.fd = fd;
    m.path = path;
    m.storeAsFile = true;
    Write(m, body);
  }

  static std::string QpDecoded(const std::string& text) {
    std::string out(text.size() + 4, '\0');
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.c_str());
    int n = decode_quoted_printable(&cursor, 0, reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
    out.resize(size_t(n > 0 ? n : 0));
    return out;
  }

  void Line(ExtMessage& m, const std::string& raw, bool crlf) {
    if (m.dropLines) return;
    std::string line;
    bool binary = false;
    if (m.encoding == "base64") {
      std::string out(raw.size() + 4, '\0');
      const unsigned char* cursor = reinterpret_cast<const unsigned char*>(raw.c_str());
      int n = decode_base64(&cursor, reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
      line = out.substr(0, size_t(n > 0 ? n : 0));
      binary = true;
    } else if (m.encoding == "quoted-printable") {
      if (!raw.empty() && raw.back() == '=') {
        m.qpCarry += raw.substr(0, raw.size() - 1);
        return;
      }
      line = QpDecoded(m.qpCarry + raw);
      m.qpCarry.clear();
    } else if (m.encoding == "x-uuencode") {
      if (raw.compare(0, 6, "begin ") == 0) {
        const char* p = raw.c_str() + 6;
        while (*p >= '0' && *p <= '7') p++;
        while (*p == ' ' || *p == '\t') p++;
        m.displayName = *p ? std::string(p).substr(0, 255) : "?";
        CloseFile(m);
        m.storeAsFile = true;
        OpenFile(m);
        return;
      }
      if (raw == "end") {
        CloseFile(m);
        return;
      }
      std::string out(raw.size(), '\0');
      const unsigned char* cursor = reinterpret_cast<const unsigned char*>(raw.c_str());
      int n = uudecode(&cursor, reinterpret_cast<unsigned char*>(out.data()), int(out.size()));
      if (n > int(out.size())) n = int(out.size());
      if (m.fd >= 0) Write(m, out.substr(0, size_t(n > 0 ? n : 0)));
      else cut_ = true;
      return;
    } else {
      line = raw;
    }
    Emit(m, line, binary, crlf, true);
  }

  // One decoded line into the part's text or file; ended is false for the
  // last line of a quoted-printable part that ended in a soft break.
  void Emit(ExtMessage& m, const std::string& line, bool binary, bool crlf, bool ended) {
    const bool broken = !binary && ended;
    const bool html = IsType(m, "text", "html");
    if (html) {
      if (m.fd >= 0 && m.written < kHtmlFileCap) Write(m, line + (broken ? "\r" : ""));
      else if (m.fd >= 0) cut_ = true;
      if (m.bodyLines && !m.overflowed) m.html += line + (broken ? "\n" : "");
      return;
    }
    if (m.overflowed) {
      Write(m, line + (broken ? "\r" : ""));
      return;
    }
    if (m.bodyLines) {
      m.body += line;
      if (broken && line.size() != 80) m.body += "\r\n";
      if (m.body.size() > kBodyCap) Overflow(m);
      return;
    }
    // A plain text file takes CR line ends; any other stored part (a
    // forwarded message, a text-like application part) keeps its lines as
    // they came.
    std::string end;
    if (broken) end = IsType(m, "text", "plain") ? (crlf ? "\r" : "") : (crlf ? "\r\n" : "\n");
    if (m.fd >= 0) Write(m, line + end);
  }

  // A multipart entry none of whose boundaries came: the lines it dropped
  // were the mail's.
  bool Unopened(int k) const {
    const ExtMessage& m = e_[size_t(k)];
    return m.dropLines && IsType(m, "multipart") && !t_[size_t(k)].opened;
  }

  // An HTML part's text (or a rich text's) once it is read.
  void Finish(ExtMessage& m) {
    // A quoted-printable part whose last line ended in a soft break.
    if (!m.qpCarry.empty()) {
      const std::string line = QpDecoded(m.qpCarry);
      m.qpCarry.clear();
      Emit(m, line, false, true, false);
    }
    if (!m.html.empty()) {
      sgml state;
      InitSGML(&state);
      std::string text;
      if (ProcessSGML(&state, m.html, text) >= 0) m.body += text;
      m.html.clear();
    }
    CloseFile(m);
  }

  // Closes the entries deeper than k, passing text and files up.
  void CloseTo(int k) {
    for (int c = depth_; c > k; c--) {
      ExtMessage& child = e_[c];
      ExtMessage& parent = e_[c - 1];
      Finish(child);
      if (Unopened(c)) cut_ = true;
      if (IsType(parent, "multipart", "alternative")) {
        if (child.bodyKind > parent.bodyKind) {
          parent.body = child.body;
          parent.bodyKind = child.bodyKind;
        }
      } else if (IsType(parent, "multipart")) {
        parent.body += child.body;
      }
      for (MailAttachment& a : child.attachments) parent.attachments.push_back(a);
      child.attachments.clear();
      DisposeHeader(1, &child);
      child = ExtMessage();
      t_[size_t(c)] = PartType();
    }
    depth_ = k;
  }

  // True when the line is a boundary of an open entry (handled).
  bool Boundary(const std::string& line) {
    for (int k = depth_; k >= 0; k--) {
      const ContentType& ct = t_[k].contentType;
      if (!t_[k].has || !ct.boundary[0]) continue;
      std::string boundary(ct.boundary, strnlen(ct.boundary, sizeof ct.boundary));
      if (line.compare(2, boundary.size(), boundary) != 0) continue;
      std::string rest = line.substr(2 + boundary.size());
      const bool last = rest.compare(0, 2, "--") == 0;
      if (rest.find_first_not_of(" \t", last ? 2 : 0) != std::string::npos) continue;
      t_[size_t(k)].opened = true;
      CloseTo(k);
      if (last) return true;
      if (k + 1 >= kEntries) {
        // Deeper than the entries go: the part folds into the deepest
        // entry, whose lines are dropped.
        cut_ = true;
        ExtMessage scratch;
        PartType scratchType;
        std::swap(scratch, e_[kEntries - 1]);
        std::swap(scratchType, t_[kEntries - 1]);
        ReadHeaders(kEntries - 1);
        DisposeHeader(1, &e_[kEntries - 1], true);
        std::swap(scratch, e_[kEntries - 1]);
        std::swap(scratchType, t_[kEntries - 1]);
        return true;
      }
      e_[k + 1] = ExtMessage();
      t_[size_t(k + 1)] = PartType();
      depth_ = k + 1;
      if (ReadHeaders(k + 1) > 0) SetUp(k + 1);
      return true;
    }
    return false;
  }

  void Body() {
    while (!ended_) {
      std::string line;
      bool crlf = false;
      if (!RawLine(&line, &crlf)) return;
      if (line.compare(0, 2, "--") == 0 && Boundary(line)) continue;
      if (line == "." && crlf) {
        ended_ = true;
        return;
      }
      if (!line.empty() && line[0] == '.') line.erase(0, 1);
      Line(e_[depth_], line, crlf);
    }
  }

  byte_stream* stream_;
  std::vector<ExtMessage> e_;
  std::vector<PartType> t_;
  std::vector<char> buffer_;
  std::string lookahead_;
  bool haveLookahead_ = false, lookaheadCrlf_ = false;
  int depth_ = 0;
  bool ended_ = false;
  bool utf8_ = false;
  bool cut_ = false;
  std::string lastCharset_;
  int unnamed_ = 0;
};

// The pattern's next byte at j: its value, whether it must match exactly,
// and how many pattern bytes it takes.
bool pattern_byte_matches(const std::string& p, size_t j, unsigned char c, size_t* width) {
  unsigned char want = static_cast<unsigned char>(p[j]);
  *width = 1;
  if (want == '\\' && j + 1 < p.size()) {
    *width = 2;
    return c == static_cast<unsigned char>(p[j + 1]);
  }
  if (want == '?') return true;
  return std::tolower(c) == std::tolower(want);
}

int match_from(const char* text, int n, int start, const std::string& p, bool anchored) {
  int i = start;
  size_t j = 0;
  long star_j = -1;
  int star_i = 0;
  for (;;) {
    if (j == p.size()) {
      if (!anchored || i == n) return i;
      if (star_j < 0) return -1;
      i = ++star_i;
      j = size_t(star_j);
      continue;
    }
    if (p[j] == '*') {
      if (j + 1 == p.size()) return anchored ? n : i;
      star_j = long(j + 1);
      star_i = i;
      j++;
      continue;
    }
    if (i >= n) return -1;
    size_t width = 1;
    if (pattern_byte_matches(p, j, static_cast<unsigned char>(text[i]), &width)) {
      i++;
      j += width;
      continue;
    }
    if (star_j < 0) return -1;
    i = ++star_i;
    j = size_t(star_j);
  }
}

}  // namespace

bool (*gInsertPOP3mail)(ExtMessage* message) = InsertPOP3mail;

void DisposeHeader(int count, ExtMessage* messages, bool discard) {
  for (int i = 0; i < count; i++) {
    ExtMessage& m = messages[i];
    if (m.fd >= 0) close(m.fd);
    m.fd = -1;
    if (discard) {
      for (const MailAttachment& a : m.attachments) unlink(a.path.c_str());
      if (!m.rawFile.empty()) unlink(m.rawFile.c_str());
    }
    m.attachments.clear();
    m.rawFile.clear();
    m.header.clear();
    m.senders.clear();
    m.to.clear();
    m.others.clear();
    m.body.clear();
    m.html.clear();
  }
}

int strpmatch(const char* text, int length, const std::string& pattern, bool anchored) {
  if (pattern.empty() || length < 0) return -1;
  for (int start = 0; start <= length; start++) {
    int at = match_from(text, length, start, pattern, anchored);
    if (at >= 0) return at;
    if (anchored) break;
  }
  return -1;
}

bool DecodeOldMessage(Pop3Conn& conn, ExtMessage* out) {
  LineSource src;
  src.conn = &conn;
  src.lastData = NetNowMs();
  src.stream.refill = refill_from_conn;
  src.stream.user = &src;
  src.takenCap = MailSettings().pop3MaxMessageBytes;
  {
    Decoder decoder(&src.stream);
    decoder.Run(out);
  }
  // Bytes read past the message's end stay for the next reply.
  std::string rest;
  if (src.stream.pending >= 0) rest += char(src.stream.pending);
  if (src.stream.count > 0) rest.append(reinterpret_cast<const char*>(src.stream.next), size_t(src.stream.count));
  conn.buffered = rest + conn.buffered;
  if (out->cut && !src.failed && !src.takenOver && src.taken.size() >= rest.size()) {
    // The message as sent: without what followed it and its "." line.
    std::string wire = src.taken.substr(0, src.taken.size() - rest.size());
    if (wire.size() >= 3 && wire.compare(wire.size() - 3, 3, ".\r\n") == 0) wire.resize(wire.size() - 3);
    out->rawFile = KeepWholeMessageFile(Pop3Unstuff(wire), out->messageId);
  }
  return !src.failed;
}

bool DecodeOldMessageText(const std::string& raw, ExtMessage* out) {
  byte_stream stream;
  stream.next = reinterpret_cast<const unsigned char*>(raw.data());
  stream.count = int32_t(raw.size());
  {
    Decoder decoder(&stream);
    decoder.Run(out);
  }
  if (out->cut) {
    std::string wire = raw;
    if (wire.size() >= 3 && wire.compare(wire.size() - 3, 3, ".\r\n") == 0) wire.resize(wire.size() - 3);
    out->rawFile = KeepWholeMessageFile(Pop3Unstuff(wire), out->messageId);
  }
  return true;
}

int ReadPOP3mailOld(const char* code, const char* user, const char* password, int mode, Pop3Conn& conn,
                    bool direct) {
  int count = 0, bytes = 0;
  if (!Pop3OpenMailbox(user, password, mode, conn, &count, &bytes)) return 0;
  dbg("POP3 Found " + std::to_string(count) + " mails with total size of " + std::to_string(bytes) +
      " bytes waiting");
  int wanted = count;
  if (!MailDebugOn() && gbasep && gbasep->cmd.maxPop3 > 0 && wanted > gbasep->cmd.maxPop3)
    wanted = gbasep->cmd.maxPop3;
  if (gbasep && gbasep->sw.popOneAtATime && wanted > 1) wanted = 1;
  email_queue queue;
  if (!direct) RegisterEmailQueue(&queue, true);
  int n = 1;
  for (; n <= wanted && !conn.failed && !quitting(); n++) {
    MailDBG("About to POP number", n);
    if (Pop3KnownUnstorable(code, user, conn, n)) continue;
    if (conn.failed) break;
    std::string status;
    const int retrieved = Pop3Retrieve(conn, n, 8192, &status);
    if (retrieved < 0) break;
    if (retrieved == 0) continue;
    dbg(status.substr(3, status.size() >= 5 ? status.size() - 5 : 0));
    auto message = std::make_shared<ExtMessage>();
    const bool whole = DecodeOldMessage(conn, message.get());
    message->account = std::string(code ? code : "").substr(0, 30);
    if (!whole || (message->cut && message->rawFile.empty())) {
      // What did not come whole, or cannot be kept whole, is not stored.
      log3("POP3 message " + std::to_string(n) + (whole ? " was cut and cannot be kept whole" : " ended early") +
           ", left on the server");
      // Read whole, it would cost its whole size again in every round.
      if (whole) Pop3RememberUnstorable(code, user, conn, n, message->messageId);
      DisposeHeader(1, message.get(), true);
      continue;
    }
    if (direct) {
      // Deleted only once stored.
      const std::string id = message->messageId;
      ExtMessage* m = message.get();
      if (gInsertPOP3mail(m) && !conn.failed) {
        Pop3SendLine(conn, "DELE " + std::to_string(n));
        Pop3ReadLine(conn, 255, 30);
      } else {
        log3("Fetched mail " + id + " was not stored, left on the server");
      }
      continue;
    }
    auto* mail = new incoming_email;
    mail->messageId = message->messageId;
    mail->accountCode = message->account;
    mail->old = message;
    pop3enqueue(mail, n - 1, conn, &queue);
  }
  EndPop3Session(conn, &queue, direct);
  return count - (n - 1) > 0 ? count - (n - 1) : 0;
}
