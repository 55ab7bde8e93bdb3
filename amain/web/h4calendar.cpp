#include "web/h4calendar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "values/m4datenames.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "winmgr/w4window.h"

namespace {

thread_local std::vector<ActDisp2Type> t_webItems;

std::string Pstr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

int32_t NumberAt(const FieldDesc& f, const void* image) {
  const char* at = static_cast<const char*>(image) + f.fo;
  if (BaseType(f.type) == M4Long) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
  }
  int16_t v;
  std::memcpy(&v, at, 2);
  return v;
}

bool IsNumber(int type) { return BaseType(type) == M4Long || BaseType(type) == M4Int; }

// A 16-bit or 32-bit number field of the criteria by its exact name; 0
// when the register has none.
int CriteriaNumber(const record& criteria, const char* name) {
  const FileDesc2* desc = criteria.get_fnr();
  FieldDesc* f = desc ? FieldFdescC(desc, name) : nullptr;
  if (!f || !IsNumber(f->type)) return 0;
  return NumberAt(*f, criteria.get_const_dpr());
}

m4date CriteriaDate(const record& criteria, const char* name) {
  m4date d{};
  const FileDesc2* desc = criteria.get_fnr();
  FieldDesc* f = desc ? FieldFdescC(desc, name) : nullptr;
  if (f && BaseType(f->type) == M4Date) criteria.get_date(name, d);
  return d;
}

// The names in the language's user-interface texts; where the language
// has none, the English ones (a calendar never shows a blank name).
constexpr const char* kDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthShortNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string DayName(const m4date& d) {
  unsigned char out[256] = {0};
  CalGetDateName(0, 0, &d, out, false);
  const int weekday = GetDateNameId(0, &d);
  if (out[0] == 0 && weekday >= 1 && weekday <= 7) return kDayNames[weekday - 1];
  return Pstr(out);
}

// The month view's heading of weekday i (0 Monday): texts 2793 to 2799.
std::string WeekdayHeading(int i) {
  hstring name;
  USetStr(name, 2793 + i);
  if (name.length() == 0) return kDayNames[i];
  return std::string(name.data(), size_t(name.length()));
}

std::string MonthShort(const m4date& d) {
  unsigned char out[256] = {0};
  CalGetMonthShortName(&d, out, false);
  if (out[0] == 0 && d.month >= 1 && d.month <= 12) return kMonthShortNames[d.month - 1];
  return Pstr(out);
}

std::string IsoDate(const m4date& d) {
  hstring h;
  h.catdate(&d);
  return std::string(h.data() ? h.data() : "", size_t(h.length()));
}

std::string Quoted(const std::string& v) { return "\"" + v + "\""; }

// Hours 7 to 19 span the box: a percentage of the cell height.
int BoxEdge(const M4TimeRec& t) {
  const double at = (t.hour - 7) * 7.143 + t.minute * 7.143 / 60;
  return int(std::floor(std::min(86.0, std::max(0.0, at)) + 7));
}

// The opening of an item's box up to its attributes' end, without ">".
void BoxOpening(std::string& out, const ActDisp2Type& item, size_t position, int view, bool withStyle) {
  out += "<div class=\"";
  if (item.kind == 7) out += "k4IV";
  else if (item.kind == 8) out += "k4OR";
  else if (item.kind == 9) out += "k4SH";
  else out += view == 0 ? "k4CalMonthTimeBox" : "k4CalTimeBox";
  if (item.profile == 2) out += " CalProfile";
  out += "\"";
  if (withStyle && item.kind == 0) {
    const int top = BoxEdge(item.startTime), bottom = BoxEdge(item.endTime);
    M4Rgb fill{}, second{}, outline{};
    SetTimeColors(item.colour, &fill, &second, &outline);
    const M4Rgb& c = item.profile == 2 ? second : fill;
    out += " style=\"top: " + std::to_string(top) + "%; height: " + std::to_string(bottom - top) + "%;";
    out += view == 0 ? "background-color: rgb(" : "border: 1px solid #BBB; border-left: 5px solid rgb(";
    out += std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + ");\"";
  }
  out += " adnr=" + Quoted(std::to_string(position)) + " vc=" + Quoted(std::to_string(item.kind)) +
         " recnr=" + Quoted(std::to_string(item.recnr)) + ">";
}

bool SameDay(const m4date& a, const m4date& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }

void WriteToReply(m4area* area, const std::string& text) {
  if (!area || text.empty()) return;
  AddToM4Area(area, text.data(), int(text.size()));
  UpdateHttpTransferChunk(area, int(text.size()));
}

}  // namespace

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

ActDisp2Type CalendarItemFromRecord(const record& item) {
  ActDisp2Type a;
  const FileDesc2* desc = item.get_fnr();
  const void* image = item.get_const_dpr();
  FieldDesc* fields = desc ? FileFields(desc) : nullptr;
  if (!fields || !image) return a;
  int numbers = 0, dates = 0, times = 0, texts = 0;
  bool colourTaken = false, profileTaken = false;
  for (int n = 0; n < desc->fieldCount; n++) {
    const FieldDesc& f = fields[n];
    const int base = BaseType(f.type);
    const char* at = static_cast<const char*>(image) + f.fo;
    if (IsNumber(f.type)) {
      if (dates == 0 && numbers < 2) {
        (numbers == 0 ? a.recnr : a.kind) = NumberAt(f, image);
        numbers++;
      } else if (times >= 2 && texts == 0 && !colourTaken) {
        a.colour = int16_t(NumberAt(f, image));
        colourTaken = true;
      } else if (texts >= 2 && !profileTaken) {
        a.profile = int16_t(NumberAt(f, image));
        profileTaken = true;
      }
    } else if (base == M4Date && dates < 2) {
      std::memcpy(dates == 0 ? &a.startDate : &a.endDate, at, sizeof(m4date));
      dates++;
    } else if (base == M4Time && times < 2) {
      std::memcpy(times == 0 ? &a.startTime : &a.endTime, at, sizeof(M4TimeRec));
      times++;
    } else if (base == M4Str && texts < 2) {
      hstring h;
      item.get_as_string(n, h);
      (texts == 0 ? a.text : a.text2) = std::string(h.data() ? h.data() : "", size_t(h.length()));
      texts++;
    }
  }
  return a;
}

namespace {

// The calendar entries of the desktop's windows 1..100 (main thread only),
// tagged with the opening of the window they were made for.
struct WindowItems {
  uint32_t serial = 0;
  std::vector<ActDisp2Type> items;
};
std::map<int, WindowItems>& WindowItemStore() {
  static std::map<int, WindowItems> store;
  return store;
}

}  // namespace

std::vector<ActDisp2Type>* WindowCalendarItems(int wn) {
  if (wn == -1) return &t_webItems;
  const WindDesc* d = wn >= 1 && wn <= 100 ? WindowDesc(wn) : nullptr;
  if (!d) return nullptr;
  WindowItems& w = WindowItemStore()[wn];
  if (w.serial != d->serial) w = WindowItems{d->serial, {}};
  return &w.items;
}

void ClearWindowCalendarItems(int wn) {
  if (wn == -1) ClearWebCalendarItems();
  else WindowItemStore().erase(wn);
}

ActDisp2Type* DisplayCalendarItem(int wn, const ActDisp2Type& item) {
  std::vector<ActDisp2Type>* list = WindowCalendarItems(wn);
  if (!list) return nullptr;
  list->push_back(item);
  return &list->back();
}

void FixCalendarOverlap(std::vector<ActDisp2Type>& items) {
  for (ActDisp2Type& item : items) item.column = -1;
  std::vector<DateM4TimeRec> starts(items.size()), ends(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    DateAndTimeToDateTime(&items[i].startDate, &items[i].startTime, &starts[i]);
    DateAndTimeToDateTime(&items[i].endDate, &items[i].endTime, &ends[i]);
  }
  for (size_t j = 0; j < items.size(); ++j) {
    int16_t highest = -1;
    int16_t overlapping = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      if (k == j) continue;
      if (DateTimeComp(&starts[j], &ends[k]) < 0 && DateTimeComp(&starts[k], &ends[j]) < 0) {
        overlapping++;
        if (items[k].column >= highest) highest = items[k].column;
      }
    }
    items[j].column = int16_t(highest + 1);
    items[j].overlap = int16_t(overlapping + 1);
  }
}

void FixCalendarOverlap(int wn) {
  if (std::vector<ActDisp2Type>* list = WindowCalendarItems(wn)) FixCalendarOverlap(*list);
}

std::vector<ActDisp2Type>& WebCalendarItems() { return t_webItems; }

void ClearWebCalendarItems() { std::vector<ActDisp2Type>().swap(t_webItems); }

int CurrentBrowserType(kBrowserFormFactor* factor) {
  const hstring& raw = GetThreadWebAgentRef();
  std::string agent(raw.data() ? raw.data() : "", size_t(raw.length()));
  std::transform(agent.begin(), agent.end(), agent.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  auto has = [&](const char* what) { return agent.find(what) != std::string::npos; };
  int type = 0;
  kBrowserFormFactor f = kBrowserOther;
  if (has("ipad")) type = 1, f = kBrowserTablet;
  else if (has("safari")) type = 2, f = kBrowserSafari;
  else if (has("android") && has("mobile")) type = 4, f = kBrowserAndroidPhone;
  else if (has("android")) type = 3, f = kBrowserTablet;
  if (factor) *factor = f;
  return type;
}

std::string DoSendWebCalendarData(const std::vector<ActDisp2Type>& list, const record& criteria) {
  const int view = CriteriaNumber(criteria, "flags[10]");
  const m4date start = CriteriaDate(criteria, "sStartDate");
  const m4date end = CriteriaDate(criteria, "sEndDate");
  int32_t diff = 0;
  DateDiff(&end, &start, &diff);
  const int days = (start.year == 0 || end.year == 0) ? 0 : int(diff) + 1;
  std::string out = "<div></div><table cellpadding=\"0\" cellspacing=\"0\" class=\"k4CalMonthDaynames\"><tbody><tr>";
  m4date d = start;
  if (view == 2) {
    out += "<th class=\"k4CalMonthDayname\">" + HtmlEscaped(DayName(d)) + ", " + HtmlEscaped(MonthShort(d)) + " " +
           std::to_string(d.day) + "</th>";
  } else {
    const int n = GetDateNameId(0, &d);
    if (n > 1) AddDate(&start, -(n - 1), &d);
    for (int i = 0; i < 7; i++) {
      out += "<th class=\"k4CalMonthDayname\">";
      if (view == 0) {
        out += HtmlEscaped(WeekdayHeading(i));
      } else {
        const std::string name = DayName(d);
        out += HtmlEscaped(name.substr(0, name.empty() ? 0 : 1)) + ", " + HtmlEscaped(MonthShort(d)) + " " +
               std::to_string(d.day);
        m4date next{};
        AddDate(&d, 1, &next);
        d = next;
      }
      out += "</th>";
    }
  }
  out += "</tr></tbody></table><div class='k4CalContents'>";
  const char* rowClass = view == 2 ? "k4CalDayRow" : view == 1 ? "k4CalWeekRow" : "k4CalMonthRow";
  const char* daysClass = view == 2 ? "k4CalDayDays" : view == 1 ? "k4CalWeekDays" : "k4CalMonthDays";
  bool rowOpen = false;
  int lastMonth = -1, n = 0;
  for (int i = 0; i < days; i++) {
    AddDate(&start, i, &d);
    n = GetDateNameId(DateOrder(), &d);
    if (!rowOpen || n == 1) {
      if (rowOpen) out += "</tr></tbody></table></div>";
      out += std::string("<div class='") + rowClass + "'><table cellpadding=\"0\" cellspacing=\"0\" class=\"" +
             daysClass + "\"><tbody><tr>";
      rowOpen = true;
      if (view != 2)
        for (int k = 1; k < n; k++)
          out += "<td class=\"k4CalMonthDay\" date=\"" + IsoDate(d) + "\"><div class=\"k4DayNumber\"></div></td>";
    }
    out += "<td class=\"k4CalMonthDay\" date=\"" + IsoDate(d) + "\">";
    if (view == 0) {
      out += "<div class=\"k4DayNumber\">";
      if (d.month != lastMonth) out += HtmlEscaped(MonthShort(d)) + " ";
      lastMonth = d.month;
      out += std::to_string(d.day) + "</div>";
    }
    for (size_t j = 0; j < list.size(); j++) {
      const ActDisp2Type& item = list[j];
      if (!SameDay(item.startDate, d)) continue;
      BoxOpening(out, item, j, view, true);
      if (item.kind == 9) out += "L";
      else if (item.kind == 8) out += "O";
      else if (item.kind == 7) out += "F";
      else if (view != 0) out += HtmlEscaped(item.text);
      out += "</div>";
    }
    out += "</td>";
  }
  if (days > 0 && rowOpen) {
    if (view != 2)
      for (int k = n; k < 7; k++) out += "<td class=\"k4CalMonthDay\"><div class=\"k4DayNumber\"></div></td>";
    out += "</tr></tbody></table></div>";
  }
  out += "</div>";
  return out;
}

void DoSendWebCalendarData(m4area* area, const std::vector<ActDisp2Type>& list, const record& criteria) {
  WriteToReply(area, DoSendWebCalendarData(list, criteria));
}

std::string WebDayPlannerText(const std::vector<ActDisp2Type>& list, int view) {
  std::string out;
  for (size_t j = 0; j < list.size(); j++) {
    const ActDisp2Type& item = list[j];
    BoxOpening(out, item, j, view, false);
    if (item.kind == 9) out += "Leverans " + std::to_string(item.recnr);
    else if (item.kind == 8) out += "Order " + std::to_string(item.recnr);
    else if (item.kind == 7) out += "Faktura " + std::to_string(item.recnr);
    else if (view != 0) out += HtmlEscaped(item.text);
    out += "</div>";
  }
  return out;
}

void SendWebsiteCalendar(record& criteria) {
  m4area* area = ThreadReplyArea(true);
  if (area) {
    kBrowserFormFactor factor = kBrowserOther;
    CurrentBrowserType(&factor);
    const std::string tablet = factor == kBrowserTablet ? " Tablet" : "";
    WriteToReply(area, "<div class=\"k4Calendar" + tablet + "\">");
    DoSendWebCalendarData(area, t_webItems, criteria);
    WriteToReply(area, "</div><div class=\"k4DayPlanner" + tablet + "\">day planner</div>");
  }
  ClearWebCalendarItems();
}

void SendWebsiteDayPlanner(record& criteria) {
  if (m4area* area = ThreadReplyArea(true))
    WriteToReply(area, WebDayPlannerText(t_webItems, CriteriaNumber(criteria, "flags[10]")));
  ClearWebCalendarItems();
}
