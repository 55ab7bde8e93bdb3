#include "devtools/t4devreports.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "devtools/t4attach.h"
#include "devtools/t4check.h"
#include "devtools/t4codelist.h"
#include "devtools/t4dictreports.h"
#include "devtools/t4winreports.h"
#include "devtools/t4refcheck.h"
#include "devtools/t4settingslist.h"
#include "output/r4outops.h"
#include "records/m4record.h"

namespace {

constexpr DevReport kDevReports[] = {
    {"QSLLinkCheckRn", CheckAllQslFiles},
    {"CodeRn", CodeReport},
    {"LinkListRn", LinkList},
    {"ExpImpRn", ExpImpList},
    {"RecCntRn", RegCountList},
    {"SortOrderRn", SortOrderReport},
    {"SettingsListRn", SettingsList},
    {"WindowsRn", WindowsReport},
    {"QSLSourceRn", QSLSourceReport},
    {"ConectedRecsRn", ConectedRecsRn},
    {"LinkedRecsRn", LinkedRecsRn},
    {"AttachInfoRn", AttachInfoRn},
    {"QslSpecRn", QslSpecRn},
};

}  // namespace

const DevReport* BuiltinDevReport(const char* name) {
  if (!name) return nullptr;
  for (const DevReport& r : kDevReports)
    if (std::strcmp(r.name, name) == 0) return &r;
  return nullptr;
}

bool RunDevReport(const char* name, record& spec) {
  const DevReport* r = BuiltinDevReport(name);
  if (!r) return false;
  r->run(spec);
  return true;
}

bool RunDevReportImage(const char* name, FileDesc2* reg, void* image) {
  const DevReport* r = BuiltinDevReport(name);
  if (!r || !reg || !image) return false;
  record spec(reg, image, nullptr);
  r->run(spec);
  spec.abandon();
  return true;
}

int32_t SpecInt(const record& spec, const char* field) {
  if (spec.field_offset(field) < 0) return 0;
  hstring text;
  spec.get_as_string(field, text);
  std::string t(text.data() ? text.data() : "", size_t(text.length()));
  return int32_t(std::strtol(t.c_str(), nullptr, 10));
}

std::string SpecText(const record& spec, const char* field) {
  if (spec.field_offset(field) < 0) return std::string();
  hstring text;
  spec.get_string(field, text);
  return std::string(text.data() ? text.data() : "", size_t(text.length()));
}

DevRow::DevRow(int16_t height) : height_(height) { StartFormat(height_); }

DevRow::~DevRow() { End2Format(); }

void DevRow::Text(int16_t position, const std::string& text, const char* action) {
  OpM42c(position, action ? action : "", text.c_str(), false);
}

void DevRow::Long(int16_t position, int32_t value) { OpM42(position, "", &value, M4Long, false); }

void DevRow::Next() {
  End2Format();
  StartFormat(height_);
}
