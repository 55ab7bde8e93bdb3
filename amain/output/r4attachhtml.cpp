#include "output/r4attachhtml.h"

#include <string>

#include "platform/osmainthread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8usererr.h"
#include "engine/d4slots.h"
#include "links/l4rlinks.h"
#include "output/r4media.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "records/m4record.h"

namespace {

std::string AhText(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

// User-interface texts of this file: why an HTML report was not attached
// (it ran from no record; its record did not take it).
constexpr int kTextHtmlNoRecord = 40125;
constexpr int kTextHtmlNotAttached = 40126;

}  // namespace

namespace {

// The HTML of a medium-21 report on its way to the main thread.
struct AttachHtmlMessage {
  std::string name;
  std::string recordId;
  handle_dummy_struct* html = nullptr;
};

}  // namespace

void FinishDestructiveMediasLower(void* message) {
  auto* m = static_cast<AttachHtmlMessage*>(message);
  if (!m) return;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!m->recordId.empty()) {
    hstring id;
    id.copy_data(m->recordId.data(), int(m->recordId.size()));
    (void)UnpackRecordIdStrH(id, &reg, &image, &company);
  }
  const bool attached = gAttachNamedFileHook && gAttachNamedFileHook(reg, image, company, m->name, m->html);
  if (!attached) {
    LogCText(("report: the HTML " + m->name + " was not attached to " + m->recordId).c_str(), kVerbSilent, nullptr);
    // The person chose the attachment: a report that attached nothing
    // says so, with the reason.
    Error1(m->recordId.empty() ? kTextHtmlNoRecord : kTextHtmlNotAttached, m->name.c_str());
  }
  if (image) DisposePost(reg, &image);
  if (m->html) m4free(m->html);
  delete m;
}

void FinishDestructiveMedias() {
  if (CurrentMedia() != 21) return;
  handle_dummy_struct* html = GetThreadScrTxtH();
  if (!html || html == NotLoadedMarker()) return;
  auto* m = new AttachHtmlMessage;
  const record* criteria = ThreadReportCriteria();
  std::string repname;
  if (criteria && criteria->field_offset("repname") >= 0) {
    hstring h;
    criteria->get_string("repname", h);
    repname = AhText(h);
  }
  m->name = repname + ".html";
  if (criteria && criteria->field_offset("RecidStr") >= 0) {
    hstring h;
    criteria->get_string("RecidStr", h);
    m->recordId = AhText(h);
  }
  // The thread gives its text up: the record is written on the main
  // thread.
  m->html = html;
  SetThreadScrTxtH(nullptr);
  OSPerformOnMainThread(FinishDestructiveMediasLower, m, false);
}
