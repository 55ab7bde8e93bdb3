// The live-state reports of the Asterisk-kind exchanges, printed from
// what the telephony layer collected for the report's thread: per queue
// its members and waiting callers, per exchange its SIP peers.
#include "accounting/a4astreports.h"

#include <time.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/m4datetypes.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4fatal.h"
#include "engine/d4types.h"
#include "output/r4outops.h"
#include "phone/p4astreports.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"

namespace {

void Cell(int16_t column, const std::string& text) {
  OutCell cell;
  cell.column = column;
  OutStr(cell, text);
}

void TextCell(int16_t column, int32_t textNumber) { OpM42i(column, nullptr, textNumber, false); }

void WholeNumber(int16_t column, int32_t value) { OpM42(column, nullptr, &value, M4Long, false); }

// Columns by their place on the page (points from the left).
void Columns(std::initializer_list<int16_t> positions) {
  int16_t column = 0;
  for (int16_t position : positions) SetRepCol(column++, position);
}

void Row() { End2Format(); }
void EmptyRow() {
  StartFormat(0);
  End2Format();
}

void StartReport(int textNumber) {
  StartReportJob(textNumber);
  EndHeader2();
}

bool StartsRefused(AstReportKind table, const record& spec, std::shared_ptr<AstReportRequest>* r) {
  if (IsMainThread()) {
    M4Trace("This report can't run on the main thread", nullptr, M4NoType);
    return true;
  }
  bool sent = false, timedOut = false;
  *r = AskAstExchanges(table, spec, &sent, &timedOut);
  if (!*r) return true;
  StartReport(table == kAstQueueReport ? 37300 : 38300);
  Columns({20});
  if (!sent) {
    StartFormat(0);
    TextCell(0, 37319);
    Row();
  } else if (timedOut) {
    StartFormat(0);
    TextCell(0, 37321);
    Row();
  }
  return false;
}

std::string QueueTitle(const AstQueueRecord& q) {
  const std::string code = q.queue.size() > 7 ? q.queue.substr(7) : std::string();
  FileDesc2* reg = NameToVc(gdefsp, "PBXQueueVc");
  if (reg && reg->recLength > 0 && !code.empty()) {
    record r(reg);
    SetFieldText(r, "Code", code);
    if (m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr) && HasField(r, "Comment")) {
      const std::string comment = FieldText(r, "Comment");
      if (!comment.empty()) return comment;
    }
  }
  return q.queue;
}

bool Busy(const AstQueueRecord& q) {
  for (const AstQueueMember& m : q.members)
    if (m.status == 1 || m.status == 2 || m.status == 6 || m.status == 7 || m.status == 8) return true;
  return false;
}

}  // namespace

void AsteriskQueueStatusRn(const record& spec) {
  std::shared_ptr<AstReportRequest> r;
  if (StartsRefused(kAstQueueReport, spec, &r)) return;
  const bool detailed = spec.field_number("ArtMode") >= 0 && spec.get_integer("ArtMode") != 0;
  const int16_t onlyIdle = AstReportFlag(spec, 0), everyMember = AstReportFlag(spec, 1);
  for (const AstQueueRecord& q : r->queues) {
    if (onlyIdle && Busy(q)) continue;
    Columns({20});
    StartFormat(0);
    Cell(0, QueueTitle(q) + " - " + q.host);
    Row();
    Gray_Divider(0, 1);
    EmptyRow();
    if (!q.members.empty()) {
      if (detailed) Columns({20, 100, 180, 240, 285, 330});
      else Columns({20, 100});
      const int16_t statusColumn = detailed ? 5 : 1;
      StartFormat(0);
      TextCell(0, 37306);
      if (detailed) {
        TextCell(1, 37307);
        TextCell(2, 37308);
        TextCell(3, 37309);
      }
      TextCell(statusColumn, 37322);
      Row();
      Gray_Divider(0, 1);
      for (const AstQueueMember& m : q.members) {
        if (!m.knownUser && !everyMember) continue;
        StartFormat(0);
        Cell(0, m.name);
        if (detailed) {
          Cell(1, m.location);
          WholeNumber(2, m.callsTaken);
          if (m.lastCall > 0) {
            const time_t when = time_t(m.lastCall);
            tm parts{};
            gmtime_r(&when, &parts);
            m4date date{int16_t(parts.tm_mday), int16_t(parts.tm_mon + 1), int16_t(parts.tm_year + 1900), 0};
            OpM42(3, nullptr, &date, M4Date, false);
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
            Cell(4, clock);
          }
        }
        TextCell(statusColumn, 37310 + m.status);
        Row();
      }
    }
    EmptyRow();
    if (!q.callers.empty()) {
      Columns({20, 180});
      StartFormat(0);
      TextCell(0, 37304);
      TextCell(1, 37305);
      Row();
      Gray_Divider(0, 1);
      for (const AstQueueCaller& c : q.callers) {
        StartFormat(0);
        Cell(0, c.caller);
        WholeNumber(1, c.wait);
        Row();
      }
    }
    EmptyRow();
    Black_Divider(0, 1);
  }
  End2Job();
  DisposeAstQueueRequestData(r);
}

void AsteriskPeersRn(const record& spec) {
  std::shared_ptr<AstReportRequest> r;
  if (StartsRefused(kAstPeerReport, spec, &r)) return;
  const bool detailed = spec.field_number("ArtMode") >= 0 && spec.get_integer("ArtMode") != 0;
  const int16_t onlyAnswering = AstReportFlag(spec, 0);
  for (const AstHostRecord& h : r->hosts) {
    if (!h.peers.empty()) {
      Columns({20});
      StartFormat(0);
      Cell(0, h.host);
      Row();
      if (detailed) Columns({20, 70, 140, 190, 250, 280, 320, 360});
      else Columns({20, 180});
      StartFormat(0);
      if (detailed) {
        int16_t column = 0;
        for (const char* word : {"Channeltype", "ObjectName", "ChanObjectType", "IPaddress", "IPport", "Dynamic", "ACL",
                                 "Status"})
          Cell(column++, word);
      } else {
        TextCell(0, 38301);
        TextCell(1, 38302);
      }
      Row();
      Gray_Divider(0, 1);
      for (const AstPeerRecord& p : h.peers) {
        if (onlyAnswering && p.status.compare(0, 2, "OK") != 0 && p.status.compare(0, 6, "LAGGED") != 0) continue;
        StartFormat(0);
        if (detailed) {
          Cell(0, p.channelType);
          Cell(1, p.objectName);
          Cell(2, p.chanObjectType);
          Cell(3, p.ipAddress);
          WholeNumber(4, p.ipPort);
          Cell(5, p.dynamic);
          Cell(6, p.acl);
          Cell(7, p.status);
        } else {
          Cell(0, p.objectName);
          Cell(1, p.status);
        }
        Row();
      }
    }
    EmptyRow();
    Black_Divider(0, 1);
  }
  End2Job();
  DisposeAstPeerRequestData(r);
}
