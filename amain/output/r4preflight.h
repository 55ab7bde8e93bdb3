// The walk a print job makes over its report objects before it prints:
// every HTML block of the stream is laid out ahead of time by the native
// HTML renderer (which keeps the view and the pages it spans for the
// print job), and the export-write mode items take effect. Nothing is
// drawn; every other item is read only to stay in step.
//
// The stream comes from a server or a file: an unknown item, an item out
// of step or a block longer than the stream ends the walk (logged), and
// nothing in it stops the program.
#pragma once

#include <cstdint>

// Walks the calling thread's report-object area.
void PreflightRenderHTML();
// Walks the given stream (the same walk; the bytes are not changed).
void PreflightRenderHTMLOf(const void* data, int size);
// Passes over the operands of one item whose code was read (the writers'
// layout of the current stream version): false for an unknown item, one
// out of step or one the stream's end cuts.
struct mem_reader;
bool PassOverReportItem(mem_reader& in, int16_t code);
