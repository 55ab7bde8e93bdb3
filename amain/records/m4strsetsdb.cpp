#include "records/m4strsetsdb.h"

#include <strings.h>

#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "engine/d4state.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void SendPair(m4area* area, const hstring& code, const hstring& text) {
  if (code.length() == 0 && text.length() == 0) return;
  ROSendStrm(area, code);
  ROSendStrm(area, text);
}

// Every record of the register by its main key, (code, text) fields.
void AddAll(m4area* area, const char* name, const char* codeField, const char* textField) {
  record rec(name);
  if (!rec.get_fnr()) return;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopCKey(rec.get_fnr(), nullptr, rec.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring code, text;
    rec.get_string(codeField, code);
    rec.get_string(textField, text);
    SendPair(area, code, text);
  }
}

}  // namespace

handle_dummy_struct* Do_CreateStrSetsFromDB() {
  m4area* area = NewM4Area();
  ROSendLong(area, 6);
  AddAll(area, "UIReportVc", "Code", "Comment");
  record gen("VelmoraVc");
  record rep("RepGenVc");
  if (gen.get_fnr() && rep.get_fnr()) {
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopCKey(gen.get_fnr(), nullptr, gen.get_dpr(), 0, true, &position, &positionRecid)) {
      m4_uuid_t id;
      gen.get_uuid("UUID", &id);
      unsigned char grouped[256];
      UUIDToPStr(&id, grouped, true);
      const std::string key = "Code:" + std::string(reinterpret_cast<char*>(grouped + 1), grouped[0]);
      rep.clear();
      int32_t at = -1, atRecid = -1;
      while (m4_LoopCKey(rep.get_fnr(), key.c_str(), rep.get_dpr(), 1, true, &at, &atRecid)) {
        hstring code, text;
        rep.get_string("Code", code);
        rep.get_string("Comment", text);
        SendPair(area, code, text);
      }
    }
  }
  record user("UserDefRepVc");
  if (user.get_fnr()) {
    int32_t position = -1, positionRecid = -1;
    while (m4_LoopCKey(user.get_fnr(), nullptr, user.get_dpr(), 0, true, &position, &positionRecid)) {
      hstring shortName, repName;
      user.get_string("shortname", shortName);
      user.get_string("repname", repName);
      if (shortName.length() == 0) continue;
      const std::string s(shortName.data(), size_t(shortName.length()));
      const std::string r(repName.data() ? repName.data() : "", size_t(repName.length()));
      if (strcasecmp(s.c_str(), r.c_str()) == 0) continue;
      SendPair(area, shortName, shortName);
    }
  }
  ROSendStrm(area, hstring());
  ROSendStrm(area, hstring());
  ROSendLong(area, -1);
  handle_dummy_struct* block = M4AreaToHandle(area);
  FreeM4Area(area);
  return block;
}

handle_dummy_struct* CreateStrSetsFromDB() {
  if (!gdefsp->localDBOpen && CompanyProgMode(GetThreadCompno(), 0) != 3) return nullptr;
  if (D4E().rawDataOption) return nullptr;
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return Do_CreateStrSetsFromDB();
  m4area* area = NewM4Area();
  StartMessage();
  handle_dummy_struct* answer = nullptr;
  handle_dummy_struct* block = nullptr;
  mem_reader reader;
  if (SendM4Message(mpCreateStrSetsFromDB, area, &answer, &reader)) reader.get_handle(&block, nullptr);
  if (!EndMessage(reader) && block) {
    m4free(block);
    block = nullptr;
  }
  if (answer) m4free(answer);
  FreeM4Area(area);
  return block;
}
