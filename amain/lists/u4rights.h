// Access rights of the current user to modules, registers, window classes
// and reports: the levels the access groups' rows give, combined with the
// registrations of the user-interface definitions (a registration kind of
// 5 marks an entry that is not available). These answers decide what the
// menus and windows offer; the server checks register access on its own.
//
// Levels: 1 full, 2 (reports) screen output only, 5 none, 9 restricted;
// other values are passed through as the rows give them.
#pragma once

#include <cstdint>
#include <string>

struct SlotAccessRec;
struct WcdType;
class record;

constexpr int16_t kLevelFull = 1;
constexpr int16_t kLevelScreenOnly = 2;
constexpr int16_t kLevelNone = 5;

// Access types of the rows.
enum kAccessType : int16_t {
  kAccModule = 1,
  kAccRegister = 2,
  kAccWindow = 3,
  kAccReport = 4,
  kAccDocument = 5,
  kAccExport = 6,
  kAccImport = 7,
  kAccMaintenance = 8,
};

// The level a view gives a name of a type: level to start with (5 for
// "UnOKAll"), every matching row in order overriding the earlier ones.
// With view2 the name is looked up at the same row of view2 (the level
// still taken from view). opening receives the opening kind of the
// matching row (0: the rows carry none).
int16_t ARFuncAccess(const SlotAccessRec* view, const SlotAccessRec* view2, int16_t type, const std::string& name,
                     const std::string& name2, int16_t level, int16_t* opening);
// The level of a module: the view's module rows of that name (the last
// wins), else level (5 when the view closes modules without a row). Sets
// the module-presence flags of the modules named below.
int16_t ARModAccess(const SlotAccessRec* view, const std::string& module, int16_t level, bool flag);
// The current user's level for a module: unregistered modules 1 with flag
// else 5; 1 without an access view.
int16_t ModuleAccess(const std::string& module, bool flag);
// Whether the register may be offered in the user interface.
bool RegisterAccess(const std::string& registerName);
// The registration kind of the register for the current user (0 none).
int16_t UserRegisterAccess(const std::string& registerName);
// Whether the register may be used for an access kind (1 open, 2 insert,
// 3 full, 4 view).
bool UserRegisterAccessTest(const std::string& registerName, int16_t kind);
// Whether a window class may be opened from the user interface; *document
// is set when a document registration allowed it.
bool WNameAccessibleFromUI(const std::string& windowClass, const WcdType* wcd, bool* document);
// Whether the current user may run the report or document a report
// criteria record ("RcVc") describes.
bool CheckReportAccess(const record& spec);
// The current user's level for that report.
int16_t ReportAccessLevel(const record& spec);

// Module-presence flags: set when a module row of one of these names
// matched; kept until the user interface is reloaded.
struct ModulePresence {
  bool dbMain, tc, integ, zms, dy, qslForum, oneFuncMod, ourContracts, oprep, restApi;
};
ModulePresence& ModPresence();
void ClearModulePresence();
