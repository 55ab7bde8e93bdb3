// The report-criteria register as a data definition declares it (its
// report name and medium), for tests and benchmarks that run reports
// through the tarno binary.
#pragma once

constexpr const char kRcVcDataDef[] =
    "RecordBegin(\"RcVc\", \"-\", \"rcvc\");\n"
    "RecordField(\"repname\", 1, 20, \"\");\n"
    "RecordField(\"Media\", 10, 0, \"\");\n"
    "MainKeyBegin(\"repname\", 0);\n"
    "KeySegment(\"repname\");\n"
    "EndRecord;\n";
