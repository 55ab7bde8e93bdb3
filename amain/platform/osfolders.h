// Where the program and its data are: the program's own path, the folder
// that holds it, the data folder (a folder named "<name>.qdf" holding the
// database, the journal, attachments, logs and backups), the QOB folder and
// the parameters file.
//
// On this platform the program stands where an application bundle would:
// its path is the bundle path, the folder holding the executable is the
// start-up (application) folder, and "resources/" beside it is the bundle's
// resource folder. The new package layout (a "qob" folder among the
// resources) keeps the data in a ".qdf" folder beside the program, or, for
// a program installed under /usr or /opt, in the user's data folder
// ("$XDG_DATA_HOME/Korvelheim", else "~/.local/share/Korvelheim"); the old
// layout keeps everything in the application folder.
//
// A data folder chosen at start-up (--workdir, or one handed to the
// application to open) replaces the default for the work folder and the
// parameters file.
//
// Start-up order (CommonMain): OSSetStartupDir; the chosen data folder and
// OSGetParametersTxtPath before the command line is parsed; then
// OSSetWorkDirectory and OSSetQobDir; OSCreateWorkDirectory when the data
// folder does not exist yet. The paths then stay fixed for the run.
#pragma once

class hstring;

// The program's name in data-folder names.
constexpr const char* kBundleName = "Korvelheim";

// Sets the bundle path: the executable's own path (the installed one when
// the running copy is a translocated one).
void DoGetAppBundlePath();
// True when url is a copy the system moved the program to on its first
// start (installed is then the installed location). This platform moves
// no program: always false, installed untouched.
bool IsTranslocatedURL(const char* url, hstring* installed);
// Sets the start-up folder from the program path (the first command-line
// word; a relative one is taken from the current folder) and the bundle
// path.
void OSSetStartupDir(const char* programPath);
void OSGetAppBundlePath(hstring& out);
// The bundle path without its last component.
void OSGetProgramFolder(hstring& out);
// The bundle path cut back to and including its last '/'.
void GetAppFolder(hstring& out);
// The start-up folder followed by "/Backup".
void GetCurBackupFolder(hstring& out);
// The program's private library folder: the application folder + "lib".
void OSGetFrameworksFolder(hstring& out);

// True when the resource folder holds a folder "qob"; the first answer
// holds for the whole run.
bool NewPackageLayout();
// Forgets the remembered answer (tests change the resource folder).
void OSResetPackageLayout();
// True when the bundle uses the new package layout and --qobfolder was not
// given.
bool ShouldCopyQobsToDataFolder();

// Whether the running program is one of the tools (whose default data
// folder, in the old layout, is in the user's data folder): the records
// layer registers its test at start-up; without one, no program is a tool.
void SetToolProductTest(bool (*isToolProduct)());

// The data folder chosen at start-up, ending with '/'; empty: none.
void OSSetChosenDataFolder(const char* folder);
const char* OSChosenDataFolder();

// The default data folder, a C string of at most 255 bytes ending with
// '/' (path needs 256 bytes).
void DefaultDatabaseFolder(char* path, bool toolFlag);
// Sets the work folder (the chosen data folder, else the default) and
// enters it; true when the process's working folder could be changed to
// it, that is, when it existed.
bool OSSetWorkDirectory();
// Sets the work folder to the platform's default: the default data folder
// (a folder at the file system's root, as elsewhere, is one no user may
// write here). The process's working folder is not changed.
void OSSetDefaultWorkDirectory();
// Creates the work folder with its missing parents, then sets and enters
// it; false when it could not be entered.
bool OSCreateWorkDirectory();
// Sets the QOB folder: in the new layout the data folder's "qob/" when the
// shipped objects are copied there, else the resource folder's "qob/"; in
// the old layout "qob/" relative to the working folder unless one is set.
void OSSetQobDir();
// The file name in name (a C string of at most 255 bytes, 256 bytes of
// room) becomes the parameters file's full path: in the data folder when
// the file exists there, else in the resource folder.
void OSGetParametersTxtPath(char* name);
