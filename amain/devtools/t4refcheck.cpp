#include "devtools/t4refcheck.h"

#include <cstring>
#include <string>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "devtools/t4devreports.h"
#include "engine/d4desc.h"
#include "links/l4recid.h"
#include "output/r4outops.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4record.h"

namespace {

void BrokenRow(int text, const std::string& registerName, const std::string& code) {
  DevRow row;
  row.Text(0, UiText(text));
  row.Text(200, registerName);
  row.Text(350, code);
}

// One link end: no row when the record it names exists.
void CheckLinkEnd(const hstring& raw) {
  hstring id;
  id.copy_data(raw.data(), raw.length() > 255 ? 255 : raw.length());
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  const bool found = id.length() > 0 && UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image;
  if (!found) {
    // An empty id or one that names no register here: nowhere to look.
    if (reg && image) DisposePost(reg, &image);
    std::string written;
    if (id.length() > 0) {
      std::string debug;
      GetRLinkDebugString(id, debug);
      const size_t bar = debug.find('|');
      const size_t bar2 = bar == std::string::npos ? bar : debug.find('|', bar + 1);
      if (bar != std::string::npos && bar2 != std::string::npos) written = debug.substr(bar + 1, bar2 - bar - 1);
    }
    BrokenRow(30261, written.empty() ? "?" : written, std::string(id.data() ? id.data() : "", size_t(id.length())));
    return;
  }
  unsigned char code[256] = {0};
  FirstFieldRecordIdStr(id, code);
  if (!m4_ReadFirstLPMain(reg, image, 0, kIxExact, nullptr, nullptr))
    BrokenRow(30261, reg->cname, std::string(reinterpret_cast<const char*>(code + 1), code[0]));
  DisposePost(reg, &image);
}

// A register or field the check reads that the application does not
// define: the report says so rather than ending empty, which would read
// as every reference resolving.
void MissingRow(const std::string& what) {
  DevRow row;
  row.Text(0, what + " is not defined: nothing was checked");
}

}  // namespace

void ConectedRecsRn(record&) {
  StartReportJob(30265);
  HdEnd();
  FileDesc2* invoices = NameToVc(gdefsp, "IVVc");
  FileDesc2* accounts = NameToVc(gdefsp, "AccVc");
  if (!invoices) {
    MissingRow("The register IVVc");
  } else if (!accounts) {
    MissingRow("The register AccVc");
  } else if (!FieldNameDescC(accounts, "AccNumber")) {
    MissingRow("The field AccNumber of AccVc");
  } else {
    record iv(invoices);
    const FieldDesc* fields = FileFields(invoices);
    int32_t position = -1, positionRecid = -1;
    while (fields && m4_LoopMain(invoices, iv.get_dpr(), 0, true, &position, &positionRecid)) {
      for (int i = 0; i < invoices->fieldCount; i++) {
        const FieldDesc& f = fields[i];
        if (f.type == M4Matrix || f.type == M4StatMat || f.type == M4TextField) continue;
        if (std::strcmp(f.linkVc, "AccVc") != 0) continue;
        hstring value;
        iv.get_as_string(i, value);
        if (value.length() == 0) continue;
        record acc(accounts);
        acc.set_string("AccNumber", value);
        if (!m4_ReadFirstLPMain(accounts, acc.get_dpr(), 1, kIxExact, nullptr, nullptr))
          BrokenRow(30266, accounts->cname, std::string(value.data(), size_t(value.length())));
      }
    }
  }
  End2Job();
}

void LinkedRecsRn(record&) {
  StartReportJob(30260);
  HdEnd();
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links) {
    MissingRow("The register RLinkVc");
  } else {
    record link(links);
    if (link.field_offset("FromRecidStr") < 0 || link.field_offset("ToRecidStr") < 0) {
      MissingRow("The field FromRecidStr or ToRecidStr of RLinkVc");
    } else {
      int32_t position = -1, positionRecid = -1;
      while (m4_LoopMain(links, link.get_dpr(), 0, true, &position, &positionRecid)) {
        hstring from, to;
        link.get_string("FromRecidStr", from);
        link.get_string("ToRecidStr", to);
        CheckLinkEnd(from);
        CheckLinkEnd(to);
      }
    }
  }
  End2Job();
}
