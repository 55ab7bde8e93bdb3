// The wire encoding against Protocol Buffers on the same values, buffers
// reused on both sides: (a) a request of 12 scalars, 4 strings, 2 dates, a
// time and a 16-byte decimal; (b) a pool of 40 mixed variables against a
// repeated message; (c) a 16-item dictionary against a map; (d) 100 packed
// records of about 300 bytes against repeated bytes. Encode and decode are
// timed apart; what each side decodes is checked against what was sent.
// Prints the shared ratio table (protobuf time / our time) and the bytes
// of each message.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vm/m4areas.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "base/m4dictionary.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "vm/m4atom.h"
#include "wire/c4pools.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"
#include "wirebench.pb.h"

namespace {

using benchratio::Check;

constexpr int kRounds = 3;

const char* const kTexts[4] = {"Customer AB Ltd", "Main street 12", "Invoice for March", "EUR"};

// Runs f n times and returns the time of one run.
template <typename F>
double TimeOf(int n, F f) {
  const double start = benchratio::Now();
  for (int i = 0; i < n; i++) f();
  return (benchratio::Now() - start) / n;
}

std::string Flat(const m4area* a) {
  hstring s;
  M4AreaToHStr(a, s);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

// ---- (a) request ----

void OursRequest(m4area* a) {
  M4AreaSetSize(a, 0);
  for (int i = 0; i < 12; i++) ROSendLong(a, i * 1000 + 7);
  for (const char* t : kTexts) ROSendCStr(a, t);
  m4date from{1, 3, 2025, 0}, to{31, 3, 2025, 0};
  M4TimeRec at{13, 5, 9, 50};
  m4val v{};
  v.b[15] = 42;
  ROSendDate(a, &from);
  ROSendDate(a, &to);
  ROSendTime(a, &at);
  ROSendVal(a, &v);
}

bool OursReadRequest(const std::string& m, hstring* texts) {
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  int64_t sum = 0;
  for (int i = 0; i < 12; i++) sum += r.get_long();
  for (int i = 0; i < 4; i++) r.get_string(texts[i]);
  m4date from, to;
  M4TimeRec at;
  m4val v;
  r.get_date(&from);
  r.get_date(&to);
  r.get_time(&at);
  r.get_val(&v);
  return r.complete() && sum == 66000 + 84 && to.day == 31 && at.hundredths == 50 && v.b[15] == 42;
}

void ProtoRequest(wirebench::Request* q, std::string* out) {
  q->Clear();
  for (int i = 0; i < 12; i++) q->add_scalars(i * 1000 + 7);
  for (const char* t : kTexts) q->add_texts(t);
  auto* from = q->mutable_from();
  from->set_year(2025), from->set_month(3), from->set_day(1);
  auto* to = q->mutable_to();
  to->set_year(2025), to->set_month(3), to->set_day(31);
  auto* at = q->mutable_at();
  at->set_hour(13), at->set_minute(5), at->set_second(9), at->set_hundredths(50);
  char dec[16] = {};
  dec[15] = 42;
  q->set_decimal(dec, 16);
  q->SerializeToString(out);
}

bool ProtoReadRequest(const std::string& m, wirebench::Request* q) {
  if (!q->ParseFromString(m)) return false;
  int64_t sum = 0;
  for (int v : q->scalars()) sum += v;
  return sum == 66000 + 84 && q->texts_size() == 4 && q->to().day() == 31 && q->at().hundredths() == 50 &&
         q->decimal()[15] == 42;
}

// ---- (b) pool ----

VarPool* MakePool() {
  VarPool* pool = NewVarPool();
  hstring none;
  for (int i = 0; i < 40; i++) {
    char name[16];
    std::snprintf(name, sizeof name, "Var%d", i);
    hstring n;
    n.copyc(name);
    static const stack_type kTypes[5] = {STYP_LONGINT, STYP_STR, STYP_VAL, STYP_DATE, STYP_ULONG64};
    stack_atom& c = AddVpVar(pool, n, kTypes[i % 5], none)->cell;
    switch (i % 5) {
      case 0: c.lval = i; break;
      case 1: Put_str(reinterpret_cast<const unsigned char*>("a text value"), 12, &c); break;
      case 2: c.val.b[15] = uint8_t(i); break;
      case 3: c.date = m4date{int16_t(1 + i % 28), 5, 2025, 0}; break;
      case 4: c.u64 = 1ull << i; break;
    }
  }
  return pool;
}

void ProtoPool(wirebench::Pool* p, std::string* out) {
  p->Clear();
  for (int i = 39; i >= 0; i--) {
    auto* v = p->add_vars();
    v->set_name("Var" + std::to_string(i));
    v->set_type(i % 5);
    switch (i % 5) {
      case 0: v->set_int_value(i); break;
      case 1: v->set_text("a text value"); break;
      case 2: {
        char dec[16] = {};
        dec[15] = char(i);
        v->set_decimal(dec, 16);
        break;
      }
      case 3: {
        auto* d = v->mutable_date();
        d->set_year(2025), d->set_month(5), d->set_day(1 + i % 28);
        break;
      }
      case 4: v->set_wide(1ull << i); break;
    }
  }
  p->SerializeToString(out);
}

// ---- (c) dictionary ----

const char* const kKeys[16] = {"errorcode", "signature", "language", "email_login_flag", "user", "name",
                               "mailbox", "group", "access", "company", "server", "session",
                               "pwhash_cost", "salt", "auto_login", "client_type"};

void FillDictionary(dictionary& d) {
  for (int i = 0; i < 16; i++) {
    d[kKeys[i]].ival = i;
    d[kKeys[i]].sval.copyc("value text");
  }
}

void ProtoDictionary(wirebench::Dictionary* d, std::string* out) {
  d->Clear();
  auto* items = d->mutable_items();
  for (int i = 0; i < 16; i++) {
    wirebench::Item& item = (*items)[kKeys[i]];
    item.set_number(i);
    item.set_text("value text");
  }
  d->SerializeToString(out);
}

// ---- (d) records ----

std::vector<std::string> Records() {
  std::vector<std::string> records;
  for (int i = 0; i < 100; i++) {
    std::string r(290 + i % 20, '\0');
    for (size_t k = 0; k < r.size(); k++) r[k] = char((k * 7 + size_t(i)) & 0xFF);
    records.push_back(r);
  }
  return records;
}

}  // namespace

int main() {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  benchratio::Table table("The wire encoding against Protocol Buffers (time per message)");
  table.SetGoal("", 1.0);
  m4area* area = NewM4Area();
  std::string proto;
  const int n = 20000;

  // (a)
  wirebench::Request request;
  OursRequest(area);
  const std::string ourRequest = Flat(area);
  ProtoRequest(&request, &proto);
  const std::string protoRequest = proto;
  hstring texts[4];
  Check(OursReadRequest(ourRequest, texts) && texts[3].eqc("EUR"), "our request reads back");
  wirebench::Request parsed;
  Check(ProtoReadRequest(protoRequest, &parsed), "the protobuf request reads back");
  // (b)
  VarPool* pool = MakePool();
  ROSendVarpool(area, pool);
  M4AreaSetSize(area, 0);
  ROSendVarpool(area, pool);
  const std::string ourPool = Flat(area);
  wirebench::Pool protoPoolMsg;
  ProtoPool(&protoPoolMsg, &proto);
  const std::string protoPool = proto;
  {
    VarPool* back = NewVarPool();
    mem_reader r;
    r.set(ourPool.data(), int32_t(ourPool.size()), 0);
    Check(r.get_varpool(back, 0) && back->count == 40, "our pool reads back");
    FreeVarPool(&back);
  }
  // (c)
  dictionary dict;
  FillDictionary(dict);
  M4AreaSetSize(area, 0);
  ROSendDictionary(area, dict);
  const std::string ourDict = Flat(area);
  wirebench::Dictionary protoDictMsg;
  ProtoDictionary(&protoDictMsg, &proto);
  const std::string protoDict = proto;
  // (d)
  const std::vector<std::string> records = Records();
  M4AreaSetSize(area, 0);
  for (const std::string& r : records) ROSendSzBlock(area, r.data(), int32_t(r.size()));
  ROSendLong(area, 0);
  const std::string ourRecords = Flat(area);
  wirebench::Records protoRecordsMsg;
  for (const std::string& r : records) protoRecordsMsg.add_records(r);
  protoRecordsMsg.SerializeToString(&proto);
  const std::string protoRecords = proto;

  std::string recordBuffer;
  for (int round = 0; round < kRounds; round++) {
    table.AddTime("request encode", "ours", TimeOf(n, [&] { OursRequest(area); }));
    table.AddTime("request encode", "protobuf", TimeOf(n, [&] { ProtoRequest(&request, &proto); }));
    table.AddTime("request decode", "ours", TimeOf(n, [&] { Check(OursReadRequest(ourRequest, texts), "a"); }));
    table.AddTime("request decode", "protobuf",
                  TimeOf(n, [&] { Check(ProtoReadRequest(protoRequest, &parsed), "a"); }));

    table.AddTime("pool encode", "ours", TimeOf(n / 4, [&] {
                    M4AreaSetSize(area, 0);
                    ROSendVarpool(area, pool);
                  }));
    table.AddTime("pool encode", "protobuf", TimeOf(n / 4, [&] { ProtoPool(&protoPoolMsg, &proto); }));
    table.AddTime("pool decode", "ours", TimeOf(n / 4, [&] {
                    VarPool* back = NewVarPool();
                    mem_reader r;
                    r.set(ourPool.data(), int32_t(ourPool.size()), 0);
                    Check(r.get_varpool(back, 0) && back->count == 40, "b");
                    FreeVarPool(&back);
                  }));
    table.AddTime("pool decode", "protobuf", TimeOf(n / 4, [&] {
                    Check(protoPoolMsg.ParseFromString(protoPool) && protoPoolMsg.vars_size() == 40, "b");
                  }));

    table.AddTime("dictionary encode", "ours", TimeOf(n, [&] {
                    M4AreaSetSize(area, 0);
                    ROSendDictionary(area, dict);
                  }));
    table.AddTime("dictionary encode", "protobuf", TimeOf(n, [&] { ProtoDictionary(&protoDictMsg, &proto); }));
    table.AddTime("dictionary decode", "ours", TimeOf(n, [&] {
                    mem_reader r;
                    r.set(ourDict.data(), int32_t(ourDict.size()), 0);
                    r.get_dictionary(dict);
                    Check(r.complete() && dict["salt"].ival == 13, "c");
                  }));
    table.AddTime("dictionary decode", "protobuf", TimeOf(n, [&] {
                    Check(protoDictMsg.ParseFromString(protoDict) && protoDictMsg.items().at("salt").number() == 13,
                          "c");
                  }));

    table.AddTime("records encode", "ours", TimeOf(n / 10, [&] {
                    M4AreaSetSize(area, 0);
                    for (const std::string& r : records) ROSendSzBlock(area, r.data(), int32_t(r.size()));
                    ROSendLong(area, 0);
                  }));
    table.AddTime("records encode", "protobuf", TimeOf(n / 10, [&] {
                    protoRecordsMsg.Clear();
                    for (const std::string& r : records) protoRecordsMsg.add_records(r);
                    protoRecordsMsg.SerializeToString(&proto);
                  }));
    table.AddTime("records decode", "ours", TimeOf(n / 10, [&] {
                    mem_reader r;
                    r.set(ourRecords.data(), int32_t(ourRecords.size()), 0);
                    // Each record into the one reused buffer, as the
                    // reused protobuf message keeps its strings.
                    size_t bytes = 0;
                    for (;;) {
                      const int32_t size = r.get_long();
                      if (size <= 0 || size > r.length - r.pos) break;
                      if (recordBuffer.size() < size_t(size)) recordBuffer.resize(size_t(size));
                      r.read(recordBuffer.data(), size);
                      if (r.pos & 1) r.pos++;
                      bytes += size_t(size);
                    }
                    Check(bytes == 29950 && r.complete(), "d");
                  }));
    table.AddTime("records decode", "protobuf", TimeOf(n / 10, [&] {
                    Check(protoRecordsMsg.ParseFromString(protoRecords) && protoRecordsMsg.records_size() == 100,
                          "d");
                  }));
  }
  table.AddAmount("request", "bytes per message", "protobuf", double(ourRequest.size()), double(protoRequest.size()));
  table.AddAmount("pool", "bytes per message", "protobuf", double(ourPool.size()), double(protoPool.size()));
  table.AddAmount("dictionary", "bytes per message", "protobuf", double(ourDict.size()), double(protoDict.size()));
  table.AddAmount("records", "bytes per message", "protobuf", double(ourRecords.size()),
                  double(protoRecords.size()));
  table.Print();
  FreeVarPool(&pool);
  FreeM4Area(area);
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}
