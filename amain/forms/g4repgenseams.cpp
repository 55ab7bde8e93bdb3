#include "forms/g4repgenseams.h"

#include "accounting/a4runs.h"
#include "forms/g4bisums.h"
#include "forms/g4checkrep.h"
#include "forms/g4docprint.h"
#include "forms/g4repgendef.h"
#include "forms/g4repgencrit.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenadd.h"
#include "forms/g4repgenedit.h"
#include "forms/g4repgenlists.h"
#include "forms/g4repgeninsp.h"
#include "forms/g4repgenpaint.h"
#include "forms/g4repgenreq.h"
#include "base/m4thread.h"
#include "winmgr/w4window.h"

void InstallRepGenSeams() {
  gRepGenHooks.generateReport = GenerateReport;
  gRepGenHooks.checkReport = CheckReport;
  gRepGenHooks.openSpecWindow = OpenRepGenSpecWindow;
  gReceiveGenerateReport = ReceiveGenerateReport;
  InstallRepGenAreaSteps();
  InstallBIBuildRunner();
  RegisterCExport("RepGenDefEn", DoRepGenDefExport);
  RepGenHooks& h = gRepGenHooks;
  h.paintDesigner = UpdateRepGenD;
  h.drawDefRow = DisplayRepGenDefRow;
  h.defRowRect = RepGenDefDispRowRect;
  h.drawSectField = MarkRepGenSectField;
  h.drawInput = DisplayRepGenInput;
  h.drawCheckBox = DisplayRepGenCheckBox;
  h.deleteMarked = RepGenDelRow;
  h.moveMarked = MoveRepGenSect;
  h.dropDef = DropRepGenDef;
  h.dropSect = DropRepGenSect;
  h.openRow = RepGenOpenDefOld;
  h.inspectorOK = [](short wn) {
    if (!IsRepGenInspector(wn)) return -1;
    return RepGenVOK(wn) ? 1 : 0;
  };
  h.designerButton = RepGenDAfter;
  h.keySegNames = [](short wn, const hstring& reg, const hstring& key) {
    FillKeySegNames(GetThreadExec(), wn, reg, key);
  };
  h.fillList = [](short wn) {
    if (WindowIsNamedClass(wn, "FieldSClass"))
      DispFieldSClass(wn);
    else if (WindowIsNamedClass(wn, "SortBySClass"))
      DispSortBySClass(wn);
    else if (WindowIsNamedClass(wn, "IndexSClass"))
      DispIndexSClass(wn);
    else if (WindowIsNamedClass(wn, "RepGenSetNameSClass"))
      DispRepGenSetNameSClass(wn);
    else
      return false;
    return true;
  };
  InstallDocumentPrinting();
}
