#include "accounting/a4rawexports.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4lang.h"
#include "base/m4langstate.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "engine/d4thread.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "impex/i4fixedformat.h"
#include "impex/i4regexport.h"
#include "impex/i4textout.h"
#include "links/l4archive.h"
#include "output/r4media.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "values/m4round.h"

namespace {

thread_local m4LangState t_lent;

m4LangState* ThreadState() {
  m4LangState* state = CurrentLangState();
  return state ? state : ExecLangState(nullptr);
}

void SetChar(unsigned char* text, char c) {
  text[0] = 1;
  text[1] = static_cast<unsigned char>(c);
  text[2] = 0;
}

char CharOf(const unsigned char* text, char fallback) { return text[0] ? char(text[1]) : fallback; }

}  // namespace

void InitSystemForRawData(fmtsettings* saved, uint32_t order, int) {
  *saved = fmtsettings{};
  m4LangState* state = ThreadState();
  if (!state) {
    ClearLangState(&t_lent);
    SetCurrentLangState(&t_lent);
    state = &t_lent;
    saved->ownState = true;
  }
  saved->decimal = CharOf(state->decimalPt, '.');
  saved->dateSep = CharOf(state->dateSep, '-');
  saved->century = uint8_t(state->centuryShown);
  saved->dateOrder = uint32_t(state->dateOrder);
  saved->systemExport = GetThreadSystemExport() ? 1 : 0;
  // One rule serves every company: it is saved whole whichever company is
  // given, so that the run puts back what every company had.
  saved->amountRule = saved->currencyRule = CompanyRoundoff();
  SetChar(state->decimalPt, '.');
  SetChar(state->dateSep, '-');
  state->dateOrder = int16_t(order);
  state->centuryShown = 1;
  SetCompanyRoundoff(MakeRoundoff(7, 0, 0, 0));
  SetExportMode(true);
}

void RestoreFmtSettings(const fmtsettings* saved, int) {
  if (m4LangState* state = ThreadState()) {
    SetChar(state->decimalPt, saved->decimal);
    SetChar(state->dateSep, saved->dateSep);
    state->dateOrder = int16_t(saved->dateOrder);
    state->centuryShown = saved->century;
  }
  if (saved->ownState) SetCurrentLangState(nullptr);
  SetCompanyRoundoff(saved->amountRule);
  SetExportMode(saved->systemExport != 0);
}

bool DoSyncRegExport(record& criteria, const hstring& registerName) {
  hstring name = registerName;
  if (name.length() <= 0 && criteria.get_fnr() && FieldNameDescC(criteria.get_fnr(), "f1"))
    criteria.get_string("f1", name);
  char text[256];
  name.tocstr(text, 255);
  FileDesc2* reg = NameToVc(gdefsp, text);
  if (!reg || reg->recLength <= 0) {
    LogCText((std::string("SyncRegEn: there is no register ") + text).c_str(), kVerbSilent, nullptr);
    return false;
  }
  ExpField("regseqnr");
  DataBaseVersionType* version = D4Thread().dv ? D4Thread().dv : D4E().MasterDVp;
  ExpField(std::to_string(version ? uint64_t(D4HdrSequence(version)) : 0));
  ExpLineEnd();
  ExpLineEnd();
  DoExpFormat(0);
  ExpLineEnd();
  ExpLineEnd();
  (void)Register2Export(reg, nullptr);
  return true;
}

bool ExpRHist(record&) {
  FileDesc2* history = NameToVc(gdefsp, "RHistVc");
  if (!history || history->recLength <= 0) return true;
  const FieldDesc* fields = FileFields(history);
  record row(history);
  int32_t position = -1, recid = -1;
  while (!GetThreadRepCancel() && m4_LoopMain(history, row.get_dpr(), 0, true, &position, &recid)) {
    // The serial number, date, time and kind of change by their place in
    // the image; "User" and the description of "RecidStr" by name.
    int numeric = 0;
    for (int f = 0; f < history->fieldCount && numeric < 3; f++) {
      const int type = BaseType(fields[f].type);
      if (type != M4Long && type != M4Date && type != M4Time) continue;
      ExpField(ExpValueText(static_cast<char*>(row.get_dpr()) + fields[f].fo, fields[f].type, fields[f].length));
      numeric++;
    }
    hstring user, id, description;
    row.get_string("User", user);
    ExpField(std::string(user.data() ? user.data() : "", size_t(user.length())));
    for (int f = 0, ints = 0; f < history->fieldCount; f++)
      if (BaseType(fields[f].type) == M4Int && ints++ == 0)
        ExpField(ExpValueText(static_cast<char*>(row.get_dpr()) + fields[f].fo, fields[f].type, fields[f].length));
    row.get_string("RecidStr", id);
    std::string text;
    (void)AttachPasteStr(id, description, text);
    ExpField(text);
    ExpLineEnd();
  }
  return true;
}

int16_t BlockImpExpLevel(const BlockDesc* block) {
  if (!block) return -1;
  const std::string name = block->cname;
  return name == "SysFormatBlock" || name == "ClientFormatBlock" ? 4 : 1;
}

void InitAndSaveExportState(glExecType* exec, ExportState* state) {
  state->media = CurrentMedia();
  state->screenText = GetThreadScrTxtHp();
  state->company = GetThreadCompno();
  const int company = state->company > 0 ? state->company : 1;
  if (company != state->company) SetServCompany(company);
  SetExportFormat(exec, &state->format);
  InitSystemForRawData(&state->raw, 2, company);
}

void RestoreExportState(glExecType* exec, ExportState* state) {
  const int company = GetThreadCompno();
  RestoreFmtSettings(&state->raw, company);
  ReSetExportFormat(exec, &state->format);
  if (company != state->company) SetThreadCompno(state->company);
  SetThreadScrTxtHp(state->screenText);
  SetMedia(state->media);
}
