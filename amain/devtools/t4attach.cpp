#include "devtools/t4attach.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "base/hstring.h"
#include "builtins/b4table.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "devtools/t4devreports.h"
#include "devtools/t4qobwalk.h"
#include "files/f4filesenv.h"
#include "output/r4outops.h"
#include "records/m4dbread.h"
#include "records/m4record.h"
#include "values/m4textsearch.h"
#include "vm/b4letters.h"

namespace {

// Identifier bytes as the sorted lists compare them.
struct Id {
  m4_uuid_t id;
};
bool IdLess(const Id& a, const Id& b) { return std::memcmp(a.id.bytes, b.id.bytes, sizeof a.id.bytes) < 0; }

Id ParseId(const std::string& text) {
  Id out{};
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  out.id = StringToUUID(h);
  return out;
}

std::string IdText(const Id& id) {
  hstring h;
  h.catuuid(id.id);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

// One section: its title, one row per element (written by element), the
// count at 400 right-aligned and an empty row; nothing for an empty list.
template <typename Element>
void OutArray(const std::vector<std::string>& list, const char* title, Element element) {
  if (list.empty()) return;
  { DevRow row; row.Text(20, title); }
  Gray_Divider(0, -1);
  for (const std::string& item : list) {
    DevRow row;
    element(item);
  }
  Gray_Divider(0, -1);
  {
    DevRow row;
    int32_t n = int32_t(list.size());
    OpM42(400, "", &n, M4Long, true);
  }
  DevRow empty;
}

void OutNames(const std::vector<std::string>& list, const char* title) {
  OutArray(list, title, [](const std::string& name) { OpM42c(20, "", name.c_str(), false); });
}

void OutIds(const std::vector<std::string>& list, const char* title) {
  OutArray(list, title, [](const std::string& text) {
    const Id id = ParseId(text);
    OpM42(20, "", &id.id, M4UUID, false);
  });
}

}  // namespace

bool IsAttachmentName(const std::string& name) {
  if (name.size() != 44) return false;
  for (size_t i = 0; i < 44; i++) {
    const bool dash = i % 9 == 8;
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool AuditAttachFolder(const std::string& folder, const std::vector<std::string>& recordIds, AttachAudit* out) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  std::vector<Id> files;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      // Links are looked at, never followed.
      struct stat st;
      const std::string path = folder + "/" + name;
      if (lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) out->subfolders.push_back(name);
    else if (type == DT_REG && IsAttachmentName(name)) files.push_back(ParseId(name));
    else out->otherFiles.push_back(name);
  }
  closedir(dir);
  std::vector<Id> records;
  records.reserve(recordIds.size());
  for (const std::string& text : recordIds) records.push_back(ParseId(text));
  std::sort(files.begin(), files.end(), IdLess);
  std::sort(records.begin(), records.end(), IdLess);
  std::vector<Id> extra, missing;
  complement_sorted_arrays(files, records, &extra, &missing, IdLess);
  for (const Id& id : extra) out->extraFiles.push_back(IdText(id));
  for (const Id& id : missing) out->missingFiles.push_back(IdText(id));
  return true;
}

void AttachInfoRn(record&) {
  QslStartReportNoHeaderJob("Attachments");
  std::string folder = gfilesp ? std::string(gfilesp->workFolder) : std::string();
  folder += "Attach";
  std::vector<std::string> ids;
  if (FileDesc2* reg = NameToVc(gdefsp, "Attach2Vc")) {
    record r(reg);
    if (r.field_offset("UUID") >= 0) {
      int32_t position = -1, positionRecid = -1;
      while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
        Id id{};
        r.get_uuid("UUID", &id.id);
        ids.push_back(IdText(id));
      }
    }
  }
  AttachAudit audit;
  if (AuditAttachFolder(folder, ids, &audit)) {
    OutNames(audit.otherFiles, "None-attachment files in the Attach folder");
    OutNames(audit.subfolders, "Subfolders in the Attach folder");
    OutIds(audit.extraFiles, "Extra attachment files in the attach folder");
    OutIds(audit.missingFiles, "Missing attachment files from the attach folder");
  }
  End2Job();
}

void QslSpecRn(record&) {
  QslStartReportNoHeaderJob("QSL Primitives");
  { DevRow row; row.Text(20, "Primitive"); }
  Gray_Divider(0, -1);
  // A name declared again is reached by its later row: that row is the
  // one listed.
  std::unordered_map<std::string, int> last;
  for (int i = 0; i < kBuiltinRowCount; i++) last[DevUpper(kBuiltinRows[i].name)] = i;
  for (int i = 0; i < kBuiltinRowCount; i++) {
    const BuiltinRow& b = kBuiltinRows[i];
    if (last[DevUpper(b.name)] != i) continue;
    LetterArg args[256];
    const int n = ReadLetterSignature(b.letters ? b.letters : "", args, 255);
    unsigned char types[257], flags[257];
    bool anyFlag = false;
    for (int k = 0; k < n; k++) {
      types[k] = static_cast<unsigned char>(CharToType(static_cast<unsigned char>(args[k].letter)));
      flags[k] = args[k].flags;
      anyFlag = anyFlag || (args[k].flags & ~kArgPlain) != 0;
    }
    types[n] = 0;
    hstring list;
    TypstringsToText(types, anyFlag ? flags : nullptr, list);
    std::string text = b.updating ? "updating " : "";
    if (b.result != STYP_UNK) text += std::string("function ") + TypeToName(b.result) + " ";
    else text += "procedure ";
    text += b.name;
    text.append(list.data() ? list.data() : "", size_t(list.length()));
    text += ";";
    DevRow row;
    row.Text(20, text);
  }
  End2Job();
}
