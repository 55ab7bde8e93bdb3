#include "impex/i4attachreport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/osfiles.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"

namespace {

// Numbered texts of the reports, with the words used where the language
// tables have none.
constexpr int kAttachTitle = 8990;
constexpr int kNotLinkedText = 8991;
constexpr int kMissingRecordText = 8992;
constexpr int kStrayFileText = 8993;
constexpr int kLinkTitle = 8997;
constexpr int kContainerTitle = 31220;
constexpr int kContainerPathText = 31221;
constexpr int kContainerSizeText = 31222;
constexpr int kContainerBackupText = 31223;

std::string Text(int number, const char* fallback) {
  hstring text;
  USetStr(text, number);
  if (text.length() == 0) return fallback;
  return std::string(text.data(), size_t(text.length()));
}

void Row(m4area* out, const std::vector<std::string>& columns) {
  if (!out) return;
  std::string line;
  for (size_t i = 0; i < columns.size(); i++) line += (i ? "\t" : "") + columns[i];
  line += "\n";
  AddToM4Area(out, line.data(), int32_t(line.size()));
}

std::string Std(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

bool HasField(const record& r, const char* name) { return r.field_offset(name) >= 0; }

// Whether the record an identifier names exists; false also for an id
// that names no register.
bool TargetExists(const hstring& id, bool* knownRegister) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  *knownRegister = UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image;
  bool found = false;
  if (*knownRegister) {
    const KeyDesc* key = MainKeyKdp(reg);
    const int saved = GetThreadCompno();
    if (company > 0) SetThreadCompno(company);
    found = key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr);
    SetThreadCompno(saved);
  }
  if (reg && image) DisposePost(reg, &image);
  return found;
}

// The UUID texts of the attachments of every company; false when a
// register could not be read whole or an attachment is uploading (then
// nothing may be deleted).
bool AllAttachmentNames(std::set<std::string>* names) {
  FileDesc2* reg = NameToVc(gdefsp, "Attach2Vc");
  if (!reg) return false;
  const int saved = GetThreadCompno();
  bool sound = true;
  const int count = ActiveCompanyCount();
  for (int company = 1; sound && company <= (count > 0 ? count : 1); company++) {
    if (count > 0 && !CompanyEntryOf(company)) continue;
    SetThreadCompno(company);
    record r(reg);
    int32_t position = -1, positionRecid = -1, walked = 0;
    bool more = m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid);
    while (more) {
      walked++;
      if (HasField(r, "Uploading") && r.get_integer("Uploading") != 0) sound = false;
      hstring name;
      GetAttachName(r, name);
      names->insert(Std(name));
      more = m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid);
    }
    // A walk that missed records is no ground for deleting anything.
    if (walked != ViewCKeySize(reg, nullptr)) sound = false;
  }
  SetThreadCompno(saved);
  return sound;
}

}  // namespace

AttachCheckResult Attach2Function(const record& spec, bool report, m4area* out) {
  AttachCheckResult result;
  if (report) Row(out, {Text(kAttachTitle, "Attachments")});
  // "flags[0]": the first value of the field.
  const bool foldersOnly = HasField(spec, "flags") && spec.get_integer("flags") != 0;
  const int32_t only = HasField(spec, "long1") ? spec.get_long("long1") : -1;
  hstring fileName;
  if (HasField(spec, "f1")) spec.get_string("f1", fileName);
  FileDesc2* reg = NameToVc(gdefsp, "Attach2Vc");
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!foldersOnly && reg) {
    record a(reg);
    int32_t position = -1, positionRecid = -1;
    if (only != -1) a.set_long("SerNr", only);
    bool more = m4_LoopMain(reg, a.get_dpr(), only != -1 ? 1 : 0, true, &position, &positionRecid);
    for (; more; more = m4_LoopMain(reg, a.get_dpr(), 0, true, &position, &positionRecid)) {
      if (only != -1 && a.get_long("SerNr") != only) break;
      hstring name;
      if (HasField(a, "FileName")) a.get_string("FileName", name);
      if (fileName.length() > 0 && !name.eq(fileName)) continue;
      result.attachments++;
      hstring id;
      std::string description;
      int linked = 0;
      // Links name the attachment with the current company.
      if (links && BuildRecordIdStrH(reg, GetThreadCompno(), a.get_const_dpr(), id)) {
        record link(links);
        link.set_string("ToRecidStr", id);
        int32_t at = -1, atRecid = -1;
        for (bool l = m4_LoopCKey(links, "ToRecKey", link.get_dpr(), 1, true, &at, &atRecid); l;
             l = m4_LoopCKey(links, "ToRecKey", link.get_dpr(), 1, true, &at, &atRecid)) {
          hstring to, from;
          link.get_string("ToRecidStr", to);
          if (!to.eq(id)) break;
          link.get_string("FromRecidStr", from);
          linked++;
          description = Std(from);
          bool known = false;
          if (report && !TargetExists(from, &known) && known)
            Row(out, {"", Text(kMissingRecordText, "The linked record does not exist")});
        }
      }
      if (report) Row(out, {std::to_string(a.get_long("SerNr")), Std(name), description});
      if (linked == 0) {
        result.unlinked++;
        if (report) Row(out, {"", Text(kNotLinkedText, "No record is linked to the attachment")});
      }
    }
  }
  // The folder check.
  std::set<std::string> known;
  const bool sound = AllAttachmentNames(&known);
  if (!sound && !report) {
    LogCText("Attachment maintenance: the attachments could not all be read or one is uploading; no file deleted",
             kVerbSilent, nullptr);
    return result;
  }
  result.folderChecked = true;
  AttListContext context{&known, out, &result};
  AttListFolderFiles("Attach", report, context);
  return result;
}

int16_t AttListCallBack(const std::string& name, const std::string& path, bool report, AttListContext& context) {
  if (context.known && context.known->count(name) != 0) return -1;
  if (context.result) context.result->strayFiles++;
  if (report) {
    Row(context.out, {name, Text(kStrayFileText, "The file belongs to no attachment")});
    return -1;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return -1;
  const int16_t r = int16_t(unlink(path.c_str()) == 0 ? 0 : errno);
  if (r == 0) {
    if (context.result) context.result->deleted++;
    LogCText(("Attachment maintenance: deleted " + path).c_str(), kVerbSilent, nullptr);
  }
  return r;
}

void AttListFolderFiles(const std::string& folder, bool report, AttListContext& context) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      LogCText(("Failed to resolve file dialog pathname " + path + " " + std::to_string(errno)).c_str(), kVerbSilent,
               nullptr);
      continue;
    }
    (void)AttListCallBack(name, path, report, context);
  }
  closedir(dir);
}

void ListFilesRecursively(m4area* out, const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      std::vector<std::string> entries;
      while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") entries.push_back(name);
      }
      closedir(dir);
      std::sort(entries.begin(), entries.end());
      for (const std::string& name : entries) ListFilesRecursively(out, path + "/" + name);
    }
  }
  Row(out, {path, OSGetOSAutoBackupState(path.c_str()) ? "1" : "0"});
}

void FilesInContainerRn(m4area* out) {
  Row(out, {Text(kContainerTitle, "Files in the working folder")});
  Row(out, {Text(kContainerPathText, "File"), Text(kContainerSizeText, ""), Text(kContainerBackupText, "Excluded from backups")});
  Row(out, {"-"});
  ListFilesRecursively(out, ".");
}


AttachCheckResult Attach2Report(const record& spec, m4area* out) { return Attach2Function(spec, true, out); }

AttachCheckResult Attach2Mn(const record& spec) { return Attach2Function(spec, false, nullptr); }

int32_t RLinkReport(m4area* out) {
  Row(out, {Text(kLinkTitle, "Record links")});
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links) return 0;
  int32_t dangling = 0;
  record link(links);
  int32_t position = -1, positionRecid = -1;
  for (bool more = m4_LoopMain(links, link.get_dpr(), 0, true, &position, &positionRecid); more;
       more = m4_LoopMain(links, link.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring comment;
    if (HasField(link, "Comment")) link.get_string("Comment", comment);
    for (const char* end : {"FromRecidStr", "ToRecidStr"}) {
      hstring id;
      link.get_string(end, id);
      FileDesc2* reg = nullptr;
      int32_t company = 0;
      (void)UnpackRecordIdStrH(id, &reg, nullptr, &company);
      const bool from = end[0] == 'F';
      Row(out, from ? std::vector<std::string>{std::to_string(company), Std(id), Std(comment)}
                    : std::vector<std::string>{std::to_string(company), Std(id)});
      bool known = false;
      if (!TargetExists(id, &known) && known) {
        dangling++;
        Row(out, {"", Text(kMissingRecordText, "The linked record does not exist")});
      }
    }
    Row(out, {"-"});
  }
  return dangling;
}
