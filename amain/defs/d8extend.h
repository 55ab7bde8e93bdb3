// Extending a defined register: a RecordAddBegin ... EndRecordAdd section
// adds fields and keys (and may change or disable existing ones) with the
// ordinary builders. The section works on copies of the register's
// tables; EndRecordAdd publishes a new descriptor in the register's place
// (every existing field keeps its offset), so readers of the old
// descriptor never see it grow.
//
// Everything a section adds carries its tag (cut to 20 characters). A
// section whose cut tag some field, row field or key of the register
// already carries was applied before: it adds nothing.
#pragma once

class hstring;

// Begins a section; an empty tag is refused with the logged line
// "RecordAddBegin needs a unique tag", and like an unknown register makes
// the section do nothing. A register with a matrix has it reopened: row
// fields added in the section follow the old row length.
void RecordAddBegin(const hstring& vcName, const hstring& tag);
void RecordAddBegin(const char* vcName, const char* tag);
// Ends the section and publishes the extended register.
void EndRecordAdd();
