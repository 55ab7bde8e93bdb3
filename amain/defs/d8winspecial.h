// The special views of window definitions: view finder, web page, chart,
// background image, report view, form editor, scribbler, module list,
// locationer, window lines, the title bar, search fields, control labels,
// the ad view, record-list cell labels, flexible space, glass bars,
// restaurant tables, data lists and their columns, the workflow manager,
// control groups and grid buttons; and the active fields on New and OK.
// Rectangles are given left, top, right, bottom.
#pragma once

#include <cstdint>
#include <string>

struct Cdesc;

Cdesc* AddViewFinder(int l, int t, int r, int b);
// label: the address; the title (at most 60 characters) is text 2.
Cdesc* AddWebPage(int l, int t, int r, int b, const char* url, const char* title);
Cdesc* AddChartArea(int l, int t, int r, int b, const char* name);
Cdesc* AddBackgroundImage(int l, int t, int r, int b, const char* name);
Cdesc* AddReportView(int l, int t, int r, int b);
Cdesc* AddFormEditor(int l, int t, int r, int b);
Cdesc* AddScribbler(int l, int t, int r, int b);
Cdesc* ModuleList(int l, int t, int r, int b);
// A map bound to a text field ("Locationer wrong type" for another type),
// with its show button (command 117) below it.
Cdesc* AddLocationer(int l, int t, int width, int height, const char* field);
Cdesc* WindowLine(int l, int t, int r, int b, int lineType);
// The title-bar values and text (at most 60 characters) and its control
// on tile -4.
Cdesc* WindowTitleBar(int first, int second, int third, const char* text);
// The name of the list-search edit field (empty: none is named); a look-up
// of the last edit field may leave that field out (controls/w4labels.h).
std::string ListSearchFieldName();
void SetListSearchFieldName(const std::string& name);
// A search field by device, window kind and class; null where none.
Cdesc* SearchField(const char* label, int left, int top, bool onToolbar);
Cdesc* ControlLabel(int l, int t, int r, int b, const char* label, const char* text1, int size, int32_t style,
                    int alignment, int32_t colour);
Cdesc* AddAdView();
Cdesc* RLCellLabel(int l, int t, int r, int b, const char* label, int third, int command, int alignment);
Cdesc* FlexibleSpace();
Cdesc* GlassBar(int l, int t, int r, int b, int command);
Cdesc* RestaurantTableView(int l, int t, int r, int b);
Cdesc* DataList(int l, int t, int r, int b, const char* name);
Cdesc* WorkflowManager(int l, int t, int r, int b, const char* name);
Cdesc* ControlGroupBegin(const char* name);
Cdesc* EndControlGroup();
Cdesc* GridButton(int number, int32_t colour, int32_t colour2, int32_t style, const char* label, const char* name,
                  int second, int extra);

// One column of the data list added last (in the list-columns table):
// the texts are kept inline, so the entry's size (a multiple of 8) follows
// from its stored field name and label.
struct ListColumn {
  int16_t size;
  int16_t dataListControl;
  int16_t p1, zero, p2, p3, p4;
  int16_t pad;
  int32_t alignment;
  int32_t fieldType;
  unsigned char pFieldName[62];
  unsigned char pLabel[2];  // length byte; the label's bytes follow
};
constexpr int kListColumnFixed = int(__builtin_offsetof(ListColumn, pLabel));
void DataListColumn(int p1, int p2, int p3, int p4, int alignment, const char* fieldName, const char* label,
                    int32_t type);
// Column n (0-based) of a block's list-columns table; null outside.
const ListColumn* GetListColumnp(const uint8_t* block, int n);

// The field offset focused after New / after OK (-1: none). On New a
// kind-8 window's settings block is searched first.
void SetActiveFieldOnNew(const char* name);
void SetActiveFieldOnOK(const char* name);
