// The default file names proposed before an export to a file: from the
// script routine of the criteria ("critname" followed by
// "DefaultFileName"), else from the fixed names of the special exports to
// banks, factoring services and authorities.
#pragma once

#include <string>

class record;

// The name the script routine "<critname>DefaultFileName" leaves in its
// first (text) argument, given the criteria record; empty when there is
// no such routine or no criteria record.
std::string GetSpecFileNameQSL(const record* criteria);
// The fixed name of a special export for the criteria ("repname", the
// company's VAT law and factoring service); name is left as it is when no
// rule applies.
void GetSpecFileName(const record& criteria, std::string& name);
