// Record links and the current user's record, for families 0x83, 0x85,
// 0x86 and 0x88: following links both ways, creating one, unpacking a
// record identifier into a record, and filling a user record.
//
// Members that fill a record of one fixed register (the link of a link
// read, the user record) check the register of the record they are given:
// an image of another register has another length and layout, so writing
// the fixed register's image into it would overrun it.
#include <cstring>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "builtins/b4rec_int.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "links/l4rlinkread.h"
#include "links/l4rlinks.h"
#include "builtins/b4filehooks.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "users/u4curuser.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

bool (*gRecordLinkFileHook)(const std::string& path, FileDesc2* reg, const void* image, int company,
                           const std::string& name) = nullptr;

namespace {

bool Ok(glExecType* exec) { return !exec->runError; }

// The image of a link record argument: only a record of "RLinkVc" may
// receive a link (null otherwise, and the link is not copied).
void* LinkImage(const RecArg& rec) {
  const FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  return links && rec.reg == links ? rec.image : nullptr;
}

// READRECORDLINK and READRECORDTOLINK (record, n, record, link record).
template <bool kBackwards>
int read_record_link(glExecType* exec, unsigned char*) {
  RecArg link;
  if (!link.Pop(exec)) return 0;
  RecArg other;
  if (!other.Pop(exec)) return 0;
  const int n = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  bool found = false;
  if (rec.reg && rec.image && other.reg && other.image) {
    found = kBackwards ? m4_ReadRecordToLink(rec.reg, rec.image, int16_t(n), other.reg, other.image, LinkImage(link))
                       : m4_ReadRecordLink(rec.reg, rec.image, int16_t(n), other.reg, other.image, LinkImage(link));
  }
  Push_bool(found, exec);
  return 1;
}

// ReadAnyRecordLink (record, n, link record): the n-th link from the record
// of whatever register it leads to, copied into the link record.
int read_any_record_link(glExecType* exec, unsigned char*) {
  RecArg link;
  if (!link.Pop(exec)) return 0;
  const int n = Pop_int(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  void* target = LinkImage(link);
  Push_bool(rec.reg && rec.image && target && m4_ReadRecordLink(rec.reg, rec.image, int16_t(n), nullptr, nullptr, target),
            exec);
  return 1;
}

// CreateRecordLink (record, company, record, company): a link of kind 0
// without a comment from the first record to the second, each named in its
// company.
int create_record_link(glExecType* exec, unsigned char*) {
  const int toCompany = Pop_int(exec);
  RecArg to;
  if (!to.Pop(exec)) return 0;
  const int fromCompany = Pop_int(exec);
  RecArg from;
  if (!from.Pop(exec)) return 0;
  if (!from.reg || !from.image || !to.reg || !to.image) return 1;
  hstring fromId, toId;
  if (BuildRecordIdStrH(from.reg, fromCompany, from.image, fromId) && BuildRecordIdStrH(to.reg, toCompany, to.image, toId))
    RLinkPost(fromId, toId, hstring(), 0);
  return 1;
}

// UNPACKRECORDLINK (link text, record): the main-key values the link names
// go into the record when it names the record's register; yields the
// company the link names, -1 for a record without a register.
int unpack_record_link(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  const std::string text = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  int32_t result = -1;
  if (rec.reg && rec.image) {
    hstring id;
    id.copy_data(text.data(), int(text.size()));
    FileDesc2* reg = nullptr;
    M4Handle image = nullptr;
    UnpackRecordIdStrH(id, &reg, &image, &result);
    if (reg == rec.reg && image) CopyPost(reg, image, rec.image);
    if (image) DisposePost(reg, &image);
  }
  Push_int(int16_t(result), exec);
  return 1;
}

// The current user's record into a record of the user register; false for
// a record of any other register.
bool FillCurrentUser(const RecArg& rec) {
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  if (!users || rec.reg != users || !rec.image) return false;
  record user(users);
  if (!GetCurUser(user)) return false;
  CopyPost(users, user.get_dpr(), rec.image);
  return true;
}

// DoGetCurUser (record) → whether it was filled.
int do_get_cur_user(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  Push_bool(FillCurrentUser(rec), exec);
  return 1;
}

// GetCurrentUser (record): the same without a result.
int get_current_user(glExecType* exec, unsigned char*) {
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  FillCurrentUser(rec);
  return 1;
}

// GetRecordLinkFields (link text, &register name): the register the link
// names (empty for none) into the variable; yields the company it names.
int get_record_link_fields(glExecType* exec, unsigned char*) {
  stack_atom* name = Pop_vararg2(exec);
  std::string link = PopTextWhole(exec);
  if (link.size() > 255) link.resize(255);
  if (!Ok(exec)) return 0;
  FileDesc2* reg = nullptr;
  int32_t company = 0;
  UnpackRecordIdStr(link, &reg, &company);
  if (name && name->type == STYP_STR) {
    const char* text = reg ? reg->cname : "";
    Put_str(reinterpret_cast<const unsigned char*>(text), int(std::strlen(text)), name);
  }
  Push_long(company, exec);
  return 1;
}

// COPYRECORDLINKS (source, copy): the copy gets the source's links and an
// HTML body of its own.
int copy_record_links(glExecType* exec, unsigned char*) {
  RecArg copy, source;
  if (!copy.Pop(exec) || !source.Pop(exec)) return 0;
  if (source.reg && source.image && copy.reg && copy.image)
    CopyRecordLinks(source.reg, source.image, copy.reg, copy.image);
  return 1;
}

// RECORDLINKFILE (path, number, record, company): the file at the path
// attached to a register record under the path's last part; the number is
// not used. False for anything but a register record.
int record_link_file(glExecType* exec, unsigned char*) {
  const int company = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  (void)Pop_long(exec);
  std::string path = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  for (char& c : path)
    if (c == '\\') c = '/';
  bool ok = false;
  if (rec.reg && rec.image && !path.empty() && gRecordLinkFileHook)
    ok = gRecordLinkFileHook(path, rec.reg, rec.image, company, path);
  Push_bool(ok ? 1 : 0, exec);
  return 1;
}

// CREATEARCHIVELINK (record id, record, company, comment): a link from the
// id to the register record.
int create_archive_link(glExecType* exec, unsigned char*) {
  std::string comment = PopTextWhole(exec);
  const int company = Pop_long(exec);
  RecArg rec;
  if (!rec.Pop(exec)) return 0;
  std::string id = PopTextWhole(exec);
  if (!Ok(exec)) return 0;
  if (rec.reg && rec.image && !id.empty()) {
    hstring from, text;
    from.copy_data(id.data(), int(id.size()));
    text.copy_data(comment.data(), int(comment.size()));
    (void)RLinkArchive(from, rec.reg, company, rec.image, text);
  }
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x84, 52, record_link_file},
    {0x84, 55, create_archive_link},
    {0x84, 57, copy_record_links},
    {0x83, 130, read_record_link<false>},
    {0x83, 131, read_record_link<true>},
    {0x83, 180, create_record_link},
    {0x85, 152, unpack_record_link},
    {0x86, 106, read_any_record_link},
    {0x86, 121, do_get_cur_user},
    {0x88, 109, get_current_user},
    {0x86, 129, get_record_link_fields},
};

}  // namespace

BuiltinCases RecordLinkCases() { return {kCases, int(std::size(kCases))}; }
