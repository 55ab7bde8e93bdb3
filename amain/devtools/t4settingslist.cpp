#include "devtools/t4settingslist.h"

#include <string>
#include <vector>

#include "base/hstring.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfind.h"
#include "devtools/t4devreports.h"
#include "engine/d4desc.h"
#include "engine/d4slots.h"
#include "output/r4outops.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"

namespace {

struct ModuleName {
  int text;
  const char* code;
};
constexpr ModuleName kModuleNames[] = {
    {16201, "modCAL"},  {16202, "modCL"},      {16203, "modCheck"},      {16204, "modCons"},
    {16205, "modCO"},   {16206, "modCRM"},     {16207, "modCustom"},     {16208, "modDBMain"},
    {16209, "modEDI"},  {16210, "modEmail"},   {16211, "modExp"},        {16212, "modAT2"},
    {16213, "modHotel"}, {16214, "modIntStock"}, {16215, "modTS"},       {16216, "modCuAcc"},
    {16217, "modNL"},   {16218, "modPOS"},     {16219, "modPOSOffLine"}, {16220, "modDI"},
    {16245, "modProdSched"}, {16222, "modPL"}, {16223, "modPO"},         {16224, "modPOProg"},
    {16225, "modQT"},   {16226, "modRent"},    {16227, "modRepGen"},     {16228, "modRsrt"},
    {16229, "modPP"},   {16230, "modRest"},    {16231, "modSL"},         {16232, "modSO"},
    {16233, "modSVO"},  {16234, "modIN"},      {16235, "modSY"},         {16236, "modTASK"},
    {16237, "modTC"},   {16238, "modTel"},     {16239, "modUserSet"},    {16240, "modWebShop"},
    {16241, "modWHM"},  {16242, "modBA"},      {16243, "modWorldBankRep"}, {16244, "modHRM"},
    {16258, "modIntProjMan"}, {16259, "modIC"}, {16200, "modDS"},
};

bool StringType(int32_t type) { return type == M4Str || type == 17 || type == 25 || type == 33 || type == 42; }

struct Column {
  std::string title;
  int16_t fo;
  int32_t type;
};

// The matrix columns of the class's definition; false without a matrix.
bool MatrixColumns(const std::string& windowClass, std::vector<Column>* out) {
  r3desc* entry = WNameR3desc(windowClass.c_str(), 1, nullptr, 0, false, false);
  if (!entry) return false;
  WindowDefHold(entry);
  const uint8_t* block = R3Block(entry);
  const MatrixDesc* matrix = block ? GetMatrixDescp(block, 0) : nullptr;
  if (matrix) {
    // The column templates from the first, of its row type, as the window
    // opens (flip page 1; page 0 is on every page).
    const int templates = WdCnt(block, kR4MatrixColumns);
    const Cdesc* first = templates > 0 ? GetMcdescp(block, 0) : nullptr;
    for (int k = 0; first && k < templates && int(out->size()) < matrix->columnCount; k++) {
      const Cdesc* c = GetMcdescp(block, k);
      if (!c || c->columnNumber != first->columnNumber || (c->flipPage != 0 && c->flipPage != 1)) continue;
      std::string title = c->label ? c->label : std::string(reinterpret_cast<const char*>(c->pText1 + 1), c->pText1[0]);
      out->push_back({title, c->fieldOffset, c->fieldType});
    }
  }
  WindowDefRelease(entry);
  return matrix != nullptr;
}

// One settings registration: its title, column titles and rows.
void SettingsBlock(const StDesc& s) {
  if (s.windowClass.size() < 6) return;
  const std::string blockName = s.windowClass.substr(0, s.windowClass.size() - 6) + "Block";
  BlockDesc* block = NameToBlock(blockName.c_str());
  if (!block || block->kind == 1) return;
  std::vector<Column> columns;
  const bool mx = MatrixColumns(s.windowClass, &columns);
  if (!mx || columns.empty()) return;
  M4Handle rows = nullptr;
  (void)HBlockNGet(&rows, block);
  const int count = rows ? BlockRowCnt(block, rows) : 0;
  if (count > 0) {
    // The first n - 1 columns; past seven of them the string columns go.
    std::vector<Column> shown(columns.begin(), columns.end() - 1);
    if (shown.size() > 7) {
      std::vector<Column> kept;
      for (const Column& c : shown)
        if (!StringType(c.type)) kept.push_back(c);
      shown = kept;
    }
    if (shown.size() > 8) shown.resize(8);
    { DevRow row; row.Text(15, s.title); }
    {
      DevRow row;
      for (size_t k = 0; k < shown.size(); k++) row.Text(int16_t(30 + 70 * k), shown[k].title);
    }
    const int32_t rowSize = block->length;
    for (int r = 0; r < count; r++) {
      ::row image(block);
      BlockRowGet(block, rows, r, image.get_dpr());
      const char* data = static_cast<const char*>(image.get_dpr());
      DevRow out;
      for (size_t k = 0; k < shown.size(); k++) {
        if (shown[k].fo < 0 || shown[k].fo >= rowSize) continue;
        const void* value = data + shown[k].fo;
        if (shown[k].type == M4Str) {
          // A text field of a row image holds its text as a string.
          hstring text;
          GetDBStr(static_cast<const hstring*>(value), text);
          out.Text(int16_t(30 + 70 * k), std::string(text.data() ? text.data() : "", size_t(text.length())));
        } else {
          out.Text(int16_t(30 + 70 * k), ReportValueText(value, M4Type(shown[k].type)));
        }
      }
    }
    Gray_Divider(0, -1);
    Gray_Divider(0, -1);
  }
  if (rows) DisposeBlock(block, &rows);
}

}  // namespace

std::string SettingsModuleCode(const std::string& text) {
  for (const ModuleName& m : kModuleNames)
    if (UiText(m.text) == text) return m.code;
  return text;
}

void SettingsList(record& spec) {
  StartReportJob(14102);
  HdEnd();
  SetRepCol(2, 30);
  SetRepCol(3, 350);
  {
    DevRow row;
    row.Text(0, UiText(14103));
    row.Text(2, UiText(14104));
    row.Text(3, UiText(14105));
  }
  Gray_Divider(0, -1);
  const std::string f1 = SpecText(spec, "f1");
  const std::string only = f1.empty() ? std::string() : SettingsModuleCode(f1);
  const std::vector<StDesc> settings = GetStRecp();
  std::string previous;
  bool first = true;
  for (const ModDesc& m : GetModsRecp()) {
    if (!only.empty() && m.code != only) continue;
    if (first || m.code != previous) {
      if (!first) Black_Divider(0, -1);
      DevRow row;
      row.Text(0, m.name);
    }
    first = false;
    for (const StDesc& s : settings) {
      if (s.module == m.code) SettingsBlock(s);
    }
    previous = m.code;
  }
  End2Job();
}
