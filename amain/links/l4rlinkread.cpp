#include "links/l4rlinkread.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "base/m4langstate.h"
#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"

namespace {

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

// Puts back the thread's company, client slot and (when saved) language
// state on every way out.
class ThreadState {
 public:
  explicit ThreadState(bool language) : company_(GetThreadCompno()), slot_(GetThreadSlotno()), language_(language) {
    if (language_) SaveLanguageState(&lang_);
  }
  ~ThreadState() {
    SetThreadCompno(company_);
    SetThreadSlotno(slot_);
    if (language_) RestoreLanguageState(&lang_, false);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  int company() const { return company_; }

 private:
  int company_;
  m4_slot_id slot_;
  bool language_;
  m4LangState lang_{};
};

// Reads the record an identifier names into image (which holds its key
// values) in the company the identifier names. companyZeroStays: a company
// of 0 (a register kept for all companies) is read in company 0 unless the
// thread's own company is a client of a server.
bool ReadLinked(FileDesc2* reg, void* image, int32_t company, const ThreadState& state, bool companyZeroStays) {
  if (company < 0 || company > NumberOfCompanies()) return false;
  if (company != 0) {
    SetThreadCompno(company);
  } else if (companyZeroStays && CompanyProgMode(state.company(), 0) != 3) {
    SetThreadCompno(0);
  }
  const bool found = m4_ReadFirstLPMain(reg, image, 0, kIxExact, nullptr, nullptr);
  SetThreadCompno(state.company());
  return found;
}

// Walks the links whose field equals the record's identifier, in the
// order of key (null: the main key); other is the identifier field of the
// far end. wanted null: every link counts.
bool Walk(FileDesc2* reg, const void* image, int16_t n, const char* key, const char* field, const char* other,
          FileDesc2* wanted, void* wantedImage, void* linkOut, bool forward) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!reg || !links || n < 1 || !FieldNameDescC(links, field) || !FieldNameDescC(links, other)) return false;
  ThreadState state(forward);
  hstring id;
  if (!BuildRecordIdStrH(reg, state.company(), image, id)) return false;
  ScopedImage link(links);
  SetDBStr(Str(links, link.get(), field), id);
  int32_t position = -1, positionRecid = -1;
  int counted = 0;
  while (m4_LoopCKey(links, key, link.get(), 1, true, &position, &positionRecid) &&
         Str(links, link.get(), field)->eq(id)) {
    if (!wanted) {
      if (++counted < n) continue;
      if (linkOut) CopyPost(links, link.get(), linkOut);
      return true;
    }
    FileDesc2* far = nullptr;
    M4Handle keyImage = nullptr;
    int32_t company = 0;
    UnpackRecordIdStrH(*Str(links, link.get(), other), &far, &keyImage, &company);
    const bool counts = far == wanted;
    if (counts && ++counted == n) {
      if (linkOut) CopyPost(links, link.get(), linkOut);
      CopyPost(wanted, keyImage, wantedImage);
      DisposePost(far, &keyImage);
      return ReadLinked(wanted, wantedImage, company, state, forward);
    }
    if (far) DisposePost(far, &keyImage);
  }
  return false;
}

}  // namespace

bool m4_ReadRecordLink(FileDesc2* reg, const void* image, int16_t n, FileDesc2* target, void* targetImage,
                       void* link) {
  return Walk(reg, image, n, nullptr, "FromRecidStr", "ToRecidStr", target, targetImage, link, true);
}

bool m4_ReadRecordLink(const record& rec, int16_t n, record& target, record* link) {
  return m4_ReadRecordLink(rec.get_fnr(), rec.get_const_dpr(), n, target.get_fnr(), target.get_dpr(),
                           link ? link->get_dpr() : nullptr);
}

bool m4_ReadRecordToLink(FileDesc2* reg, const void* image, int16_t n, FileDesc2* source, void* sourceImage,
                         void* link) {
  if (!source) return false;
  return Walk(reg, image, n, "ToRecKey", "ToRecidStr", "FromRecidStr", source, sourceImage, link, false);
}
