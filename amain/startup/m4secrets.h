// Secrets of the command line (the automatic login's password and key,
// the object-storage key, the cloud controller's API key) taken from
// places other local users cannot read: the environment, an owner-only
// file, or standard input (a pipe from the parent).
//
// Sources, each "name=value" lines where a file or stream is read:
//   TARNO_AUTOPASSWORD, TARNO_AUTOKEY, TARNO_S3_KEY, TARNO_CLOUD_API_KEY
//     in the environment;
//   "--secrets-file=<path>": a file only its owner (this user) may read;
//   "--secrets-stdin": standard input, read to its end.
// Names: autopassword, autokey, s3key, cloudapikey; a mail gateway's
// smtppassword and pop3password (mail/n4mailthreads.h). A positional secret
// given as "-" (the S3 key, the API key) is taken from these sources. A
// secret written on the command line itself still works, with a warning
// that never shows the value.
#pragma once

#include <cstdio>
#include <string>

// Logs that the option's secret was given as an argument.
void WarnSecretOnCommandLine(const char* option);
// Sets the secrets named in the text ("name=value" lines).
void TakeSecretsFromText(const std::string& text);
// Reads the whole stream as secrets.
void TakeSecretsFromStream(FILE* stream);
// Reads the file when only its owner, this user, can read or write it;
// false (logged) otherwise.
bool TakeSecretsFromFile(const char* path);
// Fills the secrets still empty (or "-") from the environment, and logs
// the warnings for those that came as arguments. Run after the parse.
void FinishCommandLineSecrets();
