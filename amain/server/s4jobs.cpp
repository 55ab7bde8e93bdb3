// Background-job requests: the job status rows (115: reply count (32),
// per row type (16), serial (32), file name and status text (length-byte
// strings), percent (value)), restarting a job (116: serial (32)) and
// starting a backup download (2002, 2003 automatic: file name (string)).
// 116 needs "AdminClient"; a download names one file of the backup
// folder, never a path (refused otherwise, logged).
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "server/s4services.h"
#include "sync/y4jobs.h"
#include "values/m4val.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void SendPString(m4area* out, const std::string& text) {
  unsigned char p[256];
  p[0] = uint8_t(text.size() > 255 ? 255 : text.size());
  std::memcpy(p + 1, text.data(), p[0]);
  ROSendStrp(out, p);
}

}  // namespace

bool IsJobRequest(int16_t type) {
  return type == mpGetStatusRows || type == mpRestartJob || type == mpStartBackupDownload ||
         type == mpStartAutoBackupDownload;
}

int16_t DoJobRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpGetStatusRows: {
      const std::vector<JobStatusRow> rows = DoCreateStatusRows();
      ROSendLong(out, int32_t(rows.size()));
      for (const JobStatusRow& r : rows) {
        ROSendInt(out, r.type);
        ROSendLong(out, r.serial);
        SendPString(out, r.fileName);
        SendPString(out, r.statusText);
        m4val percent{};
        LongIntToBcd(r.percent, &percent);
        ROSendVal(out, &percent);
      }
      return kStatusOK;
    }
    case mpRestartJob: {
      const int32_t serial = in.get_long();
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (!ServiceAdminAllowed(type)) return kStatusNotAllowed;
      DoRestartSelectedJob(serial);
      return kStatusOK;
    }
    default: {
      hstring name;
      in.get_string(name);
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (!DoStartBackupDownload(std::string(name.data() ? name.data() : "", size_t(name.length())),
                                 type == mpStartAutoBackupDownload))
        return kStatusNotAllowed;
      return kStatusOK;
    }
  }
}
