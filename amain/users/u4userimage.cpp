#include "users/u4userimage.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4runmodes.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "users/u4pwhash.h"

namespace {

bool IsUserImage(FileDesc2* reg, void* image) {
  return reg && image && ServingClient() && IsUserRegisterName(reg->cname);
}

bool Has(const record& r, const char* name) { return r.field_number(name) >= 0; }

// Registers whose records keep the password of a login at another
// server: the rows naming another server this one follows (that server's
// user) and the POP3 accounts mail is fetched from. The password stays on
// this server; the mail gateway gets the accounts' passwords through the
// pipe of its start.
struct SecretText {
  const char* reg;
  const char* field;
};
constexpr SecretText kSecretTexts[] = {
    {"PollRegWithSyncVc", "Password"},
    {"Pop3ServVc", "Passw"},
};

// The secret text field of the image's register when the thread serves a
// client; null otherwise.
const char* PeerRowPassword(FileDesc2* reg, void* image) {
  if (!reg || !image || !ServingClient()) return nullptr;
  for (const SecretText& s : kSecretTexts)
    if (std::strcmp(reg->cname, s.reg) == 0) return s.field;
  return nullptr;
}

}  // namespace

bool SecretRecordField(const FileDesc2* reg, const char* field) {
  if (!reg || !field) return false;
  for (const SecretText& s : kSecretTexts)
    if (std::strcmp(reg->cname, s.reg) == 0 && std::strcmp(field, s.field) == 0) return true;
  if (!IsUserRegisterName(reg->cname)) return false;
  for (const char* hash : {"NewPassWord", "PassWordHash", "PassWordSalt"})
    if (std::strcmp(field, hash) == 0) return true;
  return false;
}

namespace {

void CopyHashFields(const record& from, record& to) {
  hstring h;
  if (Has(from, "NewPassWord")) to.set_long("NewPassWord", from.get_long("NewPassWord"));
  if (Has(from, "PassWordHash")) from.get_string("PassWordHash", h), to.set_string("PassWordHash", h);
  if (Has(from, "PassWordSalt")) from.get_string("PassWordSalt", h), to.set_string("PassWordSalt", h);
  if (Has(from, "PassWordAlgorithm")) to.set_integer("PassWordAlgorithm", from.get_integer("PassWordAlgorithm"));
  if (Has(from, "PassWordCost")) to.set_long("PassWordCost", from.get_long("PassWordCost"));
}

}  // namespace

UserImageGuard::UserImageGuard(FileDesc2* reg, void* image) {
  if (const char* field = PeerRowPassword(reg, image)) {
    record r(reg, image, nullptr);
    if (Has(r, field)) {
      hstring h;
      r.get_string(field, h);
      hash_ = ToStd(h);
      r.set_cstring(field, "");
      reg_ = reg;
      image_ = image;
      peerField_ = field;
      active_ = true;
    }
    r.abandon();
    return;
  }
  if (!IsUserImage(reg, image)) return;
  record r(reg, image, nullptr);
  hstring h;
  if (Has(r, "NewPassWord")) legacy_ = r.get_long("NewPassWord");
  if (Has(r, "PassWordHash")) r.get_string("PassWordHash", h), hash_ = ToStd(h);
  if (Has(r, "PassWordSalt")) r.get_string("PassWordSalt", h), salt_ = ToStd(h);
  BlankPasswordFields(r);
  r.abandon();
  reg_ = reg;
  image_ = image;
  active_ = true;
}

UserImageGuard::~UserImageGuard() {
  if (!active_) return;
  record r(reg_, image_, nullptr);
  hstring h;
  if (peerField_) {
    r.set_string(peerField_, h.copy_data(hash_.data(), int(hash_.size())));
    r.abandon();
    return;
  }
  if (Has(r, "NewPassWord")) r.set_long("NewPassWord", legacy_);
  if (Has(r, "PassWordHash")) r.set_string("PassWordHash", h.copy_data(hash_.data(), int(hash_.size())));
  if (Has(r, "PassWordSalt")) r.set_string("PassWordSalt", h.copy_data(salt_.data(), int(salt_.size())));
  r.abandon();
}

void KeepStoredPasswordFields(FileDesc2* reg, void* newImage, void* oldImage) {
  if (const char* field = oldImage ? PeerRowPassword(reg, newImage) : nullptr) {
    // A blank password is the one the client was shown: the stored one
    // stays. A typed one replaces it.
    record to(reg, newImage, nullptr);
    hstring typed;
    if (Has(to, field)) to.get_string(field, typed);
    record stored(reg);
    stored.copy(oldImage);
    if (Has(to, field) && typed.length() <= 0 && m4_ReadFirstLPMain(reg, stored.get_dpr(), 1, 1, nullptr, nullptr)) {
      hstring h;
      stored.get_string(field, h);
      to.set_string(field, h);
      record old(reg, oldImage, nullptr);
      old.set_string(field, h);
      old.abandon();
    }
    to.abandon();
    return;
  }
  if (!IsUserImage(reg, newImage) || !oldImage) return;
  record stored(reg);
  stored.copy(oldImage);
  if (!m4_ReadFirstLPMain(reg, stored.get_dpr(), 1, 1, nullptr, nullptr)) return;
  record to(reg, newImage, nullptr);
  CopyHashFields(stored, to);
  to.abandon();
  record old(reg, oldImage, nullptr);
  CopyHashFields(stored, old);
  old.abandon();
}
