#include "forms/g4repgenseams.h"

#include "accounting/a4runs.h"
#include "forms/g4checkrep.h"
#include "forms/g4docprint.h"
#include "forms/g4repgendef.h"
#include "forms/g4repgencrit.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenreq.h"

void InstallRepGenSeams() {
  gRepGenHooks.generateReport = GenerateReport;
  gRepGenHooks.checkReport = CheckReport;
  gRepGenHooks.openSpecWindow = OpenRepGenSpecWindow;
  gReceiveGenerateReport = ReceiveGenerateReport;
  InstallRepGenAreaSteps();
  RegisterCExport("RepGenDefEn", DoRepGenDefExport);
  InstallDocumentPrinting();
}
