// The built-ins of the planner windows: the to-do list's fill and data,
// and the pipeline's buffer, reload, card look-up and read flag.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "builtins/b4pops_int.h"
#include "controls/w4repaint.h"
#include "planner/p4pipeline.h"
#include "planner/p4todo.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "winmgr/w4window.h"

namespace {

// The bytes of an area.
std::vector<uint8_t> AreaBytes(const m4area* area) {
  hstring h;
  M4AreaToHStr(area, h);
  const auto* p = reinterpret_cast<const uint8_t*>(h.data());
  return p ? std::vector<uint8_t>(p, p + h.length()) : std::vector<uint8_t>();
}

// FillTaskManager(window).
int fill_task_manager(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (WindowDesc(wn)) FillToDoW(wn);
  return 1;
}

// SetWindowTaskManagerData(window as a long, area) and
// PutPipelineArea(window, area): the area's bytes become the window's
// to-do or pipeline buffer.
template <bool LongWindow, void (*Take)(int, const uint8_t*, int32_t)>
int hand_over_area(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int wn = LongWindow ? Pop_long(exec) : Pop_int(exec);
  if (exec->runError) return 0;
  const std::vector<uint8_t> bytes = AreaBytes(area);
  Take(wn, bytes.data(), int32_t(bytes.size()));
  return 1;
}

// ColumnGridGetCell(window, row, column, &record id, &tag): whether the
// cell holds a card; the variables get its record id and tag (empty and 0
// when it does not).
int column_grid_get_cell(glExecType* exec, unsigned char*) {
  stack_atom* tag = Pop_vararg2(exec);
  stack_atom* recid = Pop_vararg2(exec);
  const int column = Pop_int(exec);
  const int row = Pop_int(exec);
  const int wn = Pop_int(exec);
  if (exec->runError) return 0;
  pipeline_item item;
  const bool found = GetPipelineItem(wn, row, column, &item);
  if (!found) item = pipeline_item{};
  if (recid && recid->type == STYP_STR)
    Put_str(reinterpret_cast<const unsigned char*>(item.recid.data()), int(item.recid.size()), recid);
  if (tag && tag->type == STYP_LONGINT) tag->lval = found ? item.tag : 0;
  Push_bool(found, exec);
  return 1;
}

// ReloadColumnGrid(window): the window number comes as its text.
int reload_column_grid(glExecType* exec, unsigned char*) {
  const std::string text = PopText255(exec);
  if (exec->runError) return 0;
  FillPipelineOverviewW(std::atoi(text.c_str()));
  return 1;
}

// UpdateWorkflowOverview(window, record id): the record's cards are read;
// no repaint.
int update_workflow_overview(glExecType* exec, unsigned char*) {
  const std::string id = PopTextWhole(exec);
  const int wn = Pop_int(exec);
  if (exec->runError) return 0;
  hstring h;
  h.copy_data(id.data(), int(id.size()));
  PunchPipelineItem(wn, false, h);
  return 1;
}

// SetPipelineLoading(window) and FinishPipelineLoading(window): an
// asynchronous fill starts and ends; at its end the grid reloads.
int set_pipeline_loading(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (WindowDesc(wn)) SetUpdate(short(wn));
  return 1;
}

int finish_pipeline_loading(glExecType* exec, unsigned char*) {
  const int wn = Pop_int(exec);
  if (exec->runError) return 0;
  if (!WindowDesc(wn)) return 1;
  SetTablesToReload(wn);
  SetUpdate(short(wn));
  return 1;
}

const BuiltinCase kCases[] = {
    {0x86, 114, fill_task_manager},       {0x86, 128, column_grid_get_cell},
    {0x88, 24, reload_column_grid},       {0x88, 152, update_workflow_overview},
    {0x88, 174, hand_over_area<true, SetWindowTaskManagerData>}, {0x88, 191, hand_over_area<false, PutPilelineArea>},
    {0x88, 193, set_pipeline_loading},    {0x88, 194, finish_pipeline_loading},
};

}  // namespace

BuiltinCases PlannerCases() { return {kCases, int(std::size(kCases))}; }
