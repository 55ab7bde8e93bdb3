// Customised script sources kept as a zip attached to a record: the
// installation's "qslcust/" and "qslpatch/" folders (of the working
// folder) installed from such a zip, or compared with it.
//
// A record's attachments are the "Attach2Vc" records its record links
// point to. A zip is unpacked only inside its work folder ("tmp/installqsl/"
// or "tmp/diffqsl/", emptied first): an entry with "..", an absolute name
// or a path through a link is refused, and a zip holding such an entry is
// neither installed nor compared. Links unpacked from a zip are never
// read or copied. Sources are compared by running "diff" from an argument
// vector (no shell).
#pragma once

#include <cstdint>

class hstring;
class record;
struct m4area;

constexpr const char* kInstallQslFolder = "tmp/installqsl/";
constexpr const char* kDiffQslFolder = "tmp/diffqsl/";
// Where install keeps the files it replaces until all are in place.
constexpr const char* kInstallBackupFolder = "tmp/installqsl.bak/";
// A zip that holds more entries or unpacks to more bytes is refused.
constexpr int64_t kMaxZipEntries = 10000;
constexpr int64_t kMaxZipBytes = int64_t(64) << 20;

// The single attachment of the record whose "FileName" ends with suffix
// (letters in any case) into found. False, with the message ("No " suffix
// " files attached, will do nothing." or "More than one " suffix " file is
// attached, can not select, will do nothing.") logged, otherwise.
bool FindAttachedFile(const record& owner, const char* suffix, record* found, hstring& message);

// Installs the sources of the record's single ".zip": unpacked into
// kInstallQslFolder, which must hold a "qslcust" or "qslpatch" folder;
// every source found there must compile; then the sources are copied over
// the installed ones and the main object is rebuilt. True when installed.
bool Do_InstallAttachedQslcust(const record& owner, hstring& message);
// Packs the installed sources of "qslcust/" and "qslpatch/" (copied into
// "tmp/attachqsl/" first) into a zip attached to the record as
// "qslfiles.zip" (a new attachment linked from the record); the 16-bit
// value is not used. True when a zip was attached.
bool Do_AttachQslcust(record& owner, int16_t value, hstring& message);
// Compares the record's single ".zip" with the installed sources: per
// source, "diff -u --unidirectional-new-file" of the installed file and the
// unpacked one, or "new file: " with the text of a source not installed,
// each section ended by " ==================== EOF ==================== ".
// True when it compared.
bool Do_DiffAttachedQslcust(const record& owner, hstring& message, m4area* text);

// The same operations as a user reaches them: on a client of a remote
// server the record goes to the server (requests 152, 155 and 154), which
// runs them on its own files; elsewhere the local ones run.
bool InstallAttachedQslcust(const record& owner, hstring& message);
bool DiffAttachedQslcust(const record& owner, hstring& message, m4area* text);
bool AttachQslcust(record& owner, int16_t value, hstring& message);

// The rebuild of the main object after an install (tests replace it);
// returns the previous one.
using QslcustRebuild = bool (*)();
QslcustRebuild SetQslcustRebuild(QslcustRebuild rebuild);
