// The registration tables of the user interface: reports, documents,
// exports, imports, maintenance runs, settings, registers and modules,
// kept per language structure (each language has its own titles), and the
// accessors that choose the language a reader sees.
//
// Writers add to the calling thread's current language structure (the
// definitions being run); readers read the thread's language, else the
// main language, else the default one (the first that has entries).
//
// Lock: one mutex over all tables. Readers get copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct LangStructType;

// Function kinds (stored in entries; frozen).
enum kFunctionType : int32_t {
  kFunctionReport = 0,
  kFunctionMaintenanceShown = 1,
  kFunctionMaintenance = 2,
  kFunctionImport = 3,
  kFunctionExport = 4,
  kFunctionDocument = 5,
};

// Capacities of the texts, in characters (one byte is the terminator).
constexpr size_t kFuncClassMax = 41;
constexpr size_t kFuncNameMax = 41;
constexpr size_t kFuncThirdMax = 41;
constexpr size_t kFuncModuleMax = 61;
constexpr size_t kRegTitleMax = 100;

// Reports, documents, exports, imports and maintenance runs.
struct Rp2Desc {
  std::string windowClass;
  std::string name;
  std::string third;
  std::string module;
  int16_t state = 0;  // 5: left out of the lists
  kFunctionType kind = kFunctionReport;
  std::string title;
};

struct StDesc {
  std::string registerName;  // from the list class; empty for other classes
  std::string windowClass;
  std::string module;
  int16_t state = 0;
  std::string title, secondTitle;
};

struct RegisterEntry {
  std::string registerName;  // at most 60 characters
  std::string module;
  std::string firstTitle, secondTitle, windowTitle;  // at most 100 each
  int32_t state = 0;
  int16_t openType = 0;  // 2: opened as a record window on a new record
};

// kModuleType: 0 module, 2 role module.
struct ModDesc {
  int16_t number = 0;
  std::string name, iconName;  // at most 100 each
  std::string code;
  std::string roleText;  // at most 60
  int16_t state = 0;
  int32_t type = 0;
};

// ---- Builders (into the current language structure) ----

void RegReport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& third, const std::string& module);
void RegDocument(const std::string& title, const std::string& windowClass, const std::string& name,
                 const std::string& third, const std::string& module);
// A window class "0" is none.
void RegExport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& module);
void RegImport(const std::string& title, const std::string& windowClass, const std::string& name,
               const std::string& module);
void AddMaintenanceToUI(const std::string& title, const std::string& windowClass, const std::string& name,
                        const std::string& module, kFunctionType kind);
// Always appended.
void RegSettingWS(const std::string& title, const std::string& secondTitle, const std::string& windowClass,
                  const std::string& module);
// Titles over 100 characters are reported and nothing is registered.
void RegRegisterWS(const std::string& firstTitle, const std::string& secondTitle, const std::string& windowTitle,
                   const std::string& windowClass, const std::string& module);
// A name or icon name over 100 characters is reported and nothing is
// registered; the same code replaces the earlier entry.
void RegModule(const std::string& name, const std::string& iconName, int number, const std::string& code,
               int type, const std::string& roleText);

// ---- Accessors (the language the calling thread reads) ----

std::vector<Rp2Desc> GetRepRecp();
// Raised by every change of the tables: a copy read at one value is still
// the table while the value stays.
uint64_t RegTablesGeneration();
std::vector<Rp2Desc> GetDocRecp();
std::vector<Rp2Desc> GetEcwRecp();
std::vector<Rp2Desc> GetIcwRecp();
std::vector<Rp2Desc> GetMcwRecp();
std::vector<StDesc> GetStRecp();
std::vector<RegisterEntry> GetRegsRecp();
std::vector<ModDesc> GetModsRecp();
// The number of entries of the document, import and setting tables the
// calling thread reads (as the accessors above find them), without
// copying a table.
int16_t documentCount();
int16_t importCount();
int16_t settingCount();
// The first title of the first register entry named registerName (or
// orName, when given), and the title of the first setting entry of the
// window class, in the tables GetRegsRecp and GetStRecp give; none when
// no entry matches. No table is copied: for look-ups made per row.
std::optional<std::string> RegisterFirstTitle(const std::string& registerName, const char* orName = nullptr);
std::optional<std::string> SettingTitleOfClass(const std::string& windowClass);
// The first entry named name of the table GetRepRecp gives (not copying
// the table), or none.
std::optional<Rp2Desc> ReportNamed(const std::string& name);

// The access levels of the current user written into the level ("state")
// of each entry of the table the calling thread reads, in the order the
// accessor gave them (a table whose length changed meanwhile is left).
void SetReportLevels(const std::vector<int32_t>& levels);
void SetDocumentLevels(const std::vector<int32_t>& levels);
void SetExportLevels(const std::vector<int32_t>& levels);
void SetImportLevels(const std::vector<int32_t>& levels);
void SetMaintenanceLevels(const std::vector<int32_t>& levels);
void SetSettingLevels(const std::vector<int32_t>& levels);
void SetRegisterLevels(const std::vector<int32_t>& levels);
void SetModuleLevels(const std::vector<int32_t>& levels);

// The module entry whose code equals code exactly (the language the
// calling thread reads); none when there is no such module.
std::optional<ModDesc> GetModuleMdp(const char* code);
// Whether a module of the code is registered and may be selected (its
// state is not 5).
bool ModuleExists(const std::string& code);
// The report's name registered for a window class (without regard to
// case); empty when none.
std::string ReportNameOfClass(const std::string& windowClass);
// Whether the class is the window class of a registered document (the
// current language's table, without regard to case).
bool IsDocumentClass(const std::string& windowClass);

// Forgets the tables of one language (null: of every language).
void ClearRegTables(LangStructType* lang);

// ---- Display names of registers for titles, file names and log lines,
// from the registrations of the language the calling thread reads ----
// Cuts a title to max bytes, never inside a UTF-8 character.
std::string CutNames(const std::string& text, size_t max);
// The register's display name: the menu text of the first register
// registration of that name ("IVCashVc" also matches "NPTSIVCashVc");
// else the title of the first setting registration whose window class is
// the register's list class (the name less its last two characters, then
// "LClass"; "IVCashLClass" also tries "NPTSIVCashLClass"); else for
// "MailVc" user-interface text 27515, and for any other name the name
// itself.
std::string FindNameFromVc(const std::string& registerName);

// The display name of a settings block: the class is the block name less
// its last five characters ("Block") followed by "TClass"; the menu text
// of the first register registration of that name, else the title of the
// first setting registration of that window class (at most 255 bytes);
// empty when neither.
std::string FindNameFromBln(const std::string& blockName);
// The register or block name for a display name in the current language:
// a register registration's menu text gives its register; a setting
// registration's title gives its class less the last six characters
// followed by "Block" (classes under seven characters give nothing).
std::string FindBlnFromName2(const std::string& name);
// FindBlnFromName2 in the thread's language, then in each other installed
// language (three-letter codes); the thread keeps its own language.
std::string FindBlnFromName(const std::string& name);
// The title of the first document registration whose document name ends
// name (at most 100 characters); empty when none.
std::string GetDocName(const std::string& name);
