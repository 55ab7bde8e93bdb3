// Records, matrix rows, record arrays and settings blocks on the wire (the
// layouts: wire/c4records.cpp). The message codec's readers get_post,
// get_row and get_bln and the writers ROSendRow and ROSendBln2 reach this
// layer through the codec's hooks (InstallRecordCodec); mem_reader's get_vipost,
// get_record_array, get_sblock and get_hblock are defined here.
#pragma once

#include <cstdint>
#include <vector>

class record;
struct m4area;
struct FileDesc2;
template <class T>
class harray2;

// Fills the message codec's hooks with this layer's encoding of record,
// row and block images: run by the records layer's init at start-up.
void InstallRecordCodec();

// The text-backup form of a record image, made by the layer that keeps it
// (registered at start-up): false when there is none.
using RecordTextExporter = bool (*)(const std::vector<uint8_t>& image, const char* name, std::vector<uint8_t>* out);
// Sets the exporter and returns the one it replaces.
RecordTextExporter SetRecordTextExporter(RecordTextExporter exporter);
// Reads a record's text-backup form (the register's tag line first) into
// the image, registered at start-up as well: false when it does not read.
using RecordTextImporter = bool (*)(const uint8_t* text, int32_t n, FileDesc2* reg, void* image);
RecordTextImporter SetRecordTextImporter(RecordTextImporter importer);
// The record in its text-backup form; FF FF FF FF (logged) when there is
// none (or no exporter).
void ROVISendPost(m4area* area, const record& rec);
void ROSendRecordArray(m4area* area, const harray2<record>& array);
