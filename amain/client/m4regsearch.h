// The register search settings of a company ("RegSearchBlock"): how a
// register's browse lists are searched. 1 through a filtered set, 0 as the
// system-wide browse-filtering switch says, any other value not filtered.
// Registers without a setting have mode 0. Main thread only.
#pragma once

int RegSearchMode(int company, const char* registerName);
// Sets (mode 0 removes) a register's mode; company 0 empties every setting.
void SetRegSearchMode(int company, const char* registerName, int mode);
