// Settings fields that never leave the server: the company enquiry key
// ("CompaniesBlock"), the TLS private key's password
// ("ProgramStatusBlock"), the local login checksum ("LocalLoginOptBlock"),
// the mail gateway's password ("AutoPassword" of "EmailBlock") and the
// SMTP server's password ("Password" of "EmailBlock"). Every block image
// sent to a client has them blank; a client's update that leaves one
// blank keeps the stored value, a typed one replaces it. The mail gateway,
// a client of the server, gets the passwords it logs in with through the
// pipe of its start (startup/m4gateway.h); the SMTP login name ("User")
// is no secret and stays visible.
#pragma once

#include <cstdint>

struct BlockDesc;

// Whether the block has a secret field, and whether the field named is one.
bool BlockHasSecrets(const BlockDesc* block);
bool IsBlockSecretField(const BlockDesc* block, const char* field);
// Blanks the secret fields in the image (a single block) or in every row
// (a row block of len bytes).
void BlankBlockSecrets(const BlockDesc* block, void* data, int len);
// Where the update (image or rows of len bytes) has a secret field
// blank, the stored value of the company is put back (rows by position).
void KeepBlockSecrets(BlockDesc* block, void* data, int len, int company);
