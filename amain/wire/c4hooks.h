// What the message codec needs of the layers above it: the records layer's
// encoding of record, row and block images (the codec's readers and
// writers of them hand over to it), and the report output layer's medium
// of the calling thread (where flushed report objects go). Each member is
// set by the init of the layer that owns the operation, run by the
// start-up sequence and the test set-ups before any other thread starts;
// afterwards it is only read. A member nobody set keeps a harmless
// default: images read as refused (the item skipped by its length, the
// reader marked damaged), rows and blocks sent as none, report objects kept.
#pragma once

#include <cstdint>

struct BlockDesc;
struct FileDesc2;
struct handle_dummy_struct;
struct m4area;
struct mem_reader;

// Where the calling thread's flushed report objects go.
enum ReportObjectRoute : int {
  kReportObjectsKept = 0,    // its report runs here or writes screen text
  kReportObjectsToFile = 1,  // the report-object file
  kReportObjectsToPeer = 2,  // the report client, through the send sink
};

// A sized item the codec cannot decode without the records layer: skipped
// by its length, the reader marked damaged. Returns false.
bool RefuseSizedItem(mem_reader& reader, const char* what);

struct WireHooks {
  // ---- Record, row and block images (records) ----
  // mem_reader::get_post, get_row and get_bln, as documented there.
  bool (*getPost)(mem_reader& reader, FileDesc2* reg, void* image, unsigned char lenient) =
      [](mem_reader& reader, FileDesc2*, void*, unsigned char) {
        return RefuseSizedItem(reader, "mem_reader::get_post: no record codec");
      };
  void* (*getRow)(mem_reader& reader, FileDesc2* reg, BlockDesc* block, handle_dummy_struct** rows) =
      [](mem_reader& reader, FileDesc2*, BlockDesc*, handle_dummy_struct** rows) -> void* {
        RefuseSizedItem(reader, "mem_reader::get_row: no record codec");
        return rows ? *rows : nullptr;
      };
  void* (*getBln)(mem_reader& reader, BlockDesc* block, handle_dummy_struct** out, int* size) =
      [](mem_reader& reader, BlockDesc*, handle_dummy_struct**, int* size) -> void* {
        if (size) *size = 0;
        RefuseSizedItem(reader, "mem_reader::get_bln: no record codec");
        return nullptr;
      };
  // ROSendRow, as documented in wire/c4writers.h; unset: the no-row marker.
  void (*sendRow)(m4area* area, FileDesc2* reg, BlockDesc* block, void* rowImage, int32_t size) = nullptr;
  // ROSendBln2, as documented there; unset: the no-block marker.
  void (*sendBlock)(m4area* area, BlockDesc* block, void* data, int len) = nullptr;

  // ---- The report output's medium (output) ----
  // Where the calling thread's flushed report objects go.
  ReportObjectRoute (*reportObjectRoute)() = [] { return kReportObjectsKept; };
  // Whether the thread's medium is produced as report objects, for a
  // report sent to a client (remote) or for local output.
  bool (*mediumTakesObjects)(bool remote) = [](bool) { return false; };

  // ---- The company table (records) ----
  // Whether the thread's company is a live-sync copy of its server's.
  bool (*threadCompanyLiveSync)() = [] { return false; };
};

inline WireHooks gWireHooks;
