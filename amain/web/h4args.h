// Reading what a request carries: named arguments of a query or form text,
// header values of a request text, and rewriting request paths (the
// parameter conversion register, appended arguments, a session segment).
//
// Values are decoded byte by byte: '%' and two hexadecimal digits give one
// byte, '+' a blank. The entities that screening writes ("&quot;",
// "&apos;", "&amp;", "&lt;", "&gt;") never split arguments.
#pragma once

#include <string>
#include <vector>

#include "base/hstring.h"

// Position of the first '&' that separates arguments; -1 when none.
int WebAmpersandInString(const char* text, int length);
// Whether text (length bytes) begins with one of the entities a screened
// request holds ("&quot;", "&apos;", "&amp;", "&lt;", "&gt;").
bool WebEntityAt(const char* text, int length);
// The value of the argument name in text (name compared without case; a
// match counts at the start or after CR, LF, '&' or '?'), decoded; empty
// when absent.
std::string GetCodeArgumentText(const std::string& text, const std::string& name);
void GetCodeArgument(const char* text, int length, const hstring& name, hstring& out);
// The value of a header line "Name:" of a request text (name with its
// colon, without case), the one character after the colon skipped,
// decoded and cut to max bytes.
std::string GetCodeArgumentWeb(const std::string& request, const char* name, int max);

struct http_argument {
  hstring name;
  hstring value;
};
// The arguments of a text split at '?', '&', CR and LF (undecoded).
std::vector<http_argument> GetHTTPArguments(const std::string& text);

// path + the arguments: "&x" and "x" as "?x", "?x" as it is.
void AppendArgsToPath(const std::string& arguments, std::string& path);
// Takes "/session-<id>" out of the path; the id, empty when none.
std::string ExtractSession(std::string& path);
// The segment with its first "___" (after its first character) read as
// "=", or its conversion from the register; unchanged otherwise.
std::string ReplaceParameterConversion(const std::string& segment);
// The "Parameter" of the "WebParamConvVc" record whose "Converted" is the
// text and whose "Paramf" is 0 (read in company 1); empty when none.
std::string ConvertedToParameter(const std::string& converted);
// Rewrites the path of a request into its first segment and extra
// arguments ("&" + each further segment, within 253 characters).
void ConvertParameter(std::string& path, std::string& extra);
