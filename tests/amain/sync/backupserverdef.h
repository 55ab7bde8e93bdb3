// The backup server's data definition: its customers, each with a code,
// a password and an open flag.
#pragma once

inline constexpr char kBackupServerDataDef[] =
    "RecordBegin(\"BackupClientVc\", \"-\", \"backupclientvc\");\n"
    "RecordField(\"Code\", 1, 60, \"\");\n"
    "RecordField(\"Password\", 1, 120, \"\");\n"
    "RecordField(\"Openf\", 10, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";
