#include "devtools/t4winreports.h"

#include <set>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "defs/d8lang.h"
#include "devtools/t4devmode.h"
#include "devtools/t4devreports.h"
#include "devtools/t4qobwalk.h"
#include "output/r4outops.h"
#include "records/m4record.h"

void WindowsReport(record&) {
  StartReportJob(18150);
  HdEnd();
  { DevRow row; row.Text(0, "Windows:"); }
  if (DeveloperMode()) {
    int32_t total = 0;
    for (const DevPart& part : DevLoadedParts()) {
      std::vector<DevWindow> list;
      int32_t damage = 0;
      const bool ok = DevWindowList(part.body, part.size, &list, &damage);
      if (!list.empty()) {
        { DevRow row; row.Text(0, part.path); }
        for (const DevWindow& w : list) {
          DevRow row;
          row.Text(30, DevWindowName(w.name), "OpenAnyWindow");
        }
        DevRow row;
        row.Text(0, "Window count");
        row.Long(200, int32_t(list.size()));
        total += int32_t(list.size());
      }
      if (!ok) {
        DevRow row;
        row.Text(0, DevDamageText(damage, part.path));
      }
    }
    {
      DevRow row;
      row.Text(0, "Total windows");
      row.Long(200, total);
    }
    DevRow empty(30);
  }
  End2Job();
}

void QSLSourceReport(record&) {
  StartReportJob(11870);
  HdEnd();
  { DevRow row; row.Text(0, UiText(11871)); }
  Gray_Divider(0, -1);
  std::set<std::string> seen;
  for (const DevPart& part : DevLoadedParts()) {
    if (!seen.insert(part.path).second) continue;
    DevRow row;
    row.Text(0, part.path);
  }
  Gray_Divider(0, -1);
  { DevRow row; row.Text(0, UiText(11872)); }
  End2Job();
}

