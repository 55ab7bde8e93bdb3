// Settings fields that never leave the server: the company enquiry key
// ("CompaniesBlock"), the TLS private key's password
// ("ProgramStatusBlock"), the local login checksum ("LocalLoginOptBlock")
// and the mail gateway's password ("AutoPassword" of "EmailBlock"). Every
// block image sent to a client has them blank; a client's update that
// leaves one blank keeps the stored value. The SMTP login of "EmailBlock"
// and the passwords of "Pop3ServVc" do go to clients: the mail gateway is
// a client of the server and logs in with them.
#pragma once

#include <cstdint>

struct BlockDesc;

// The secret field of the block; null when it has none.
const char* BlockSecretField(const BlockDesc* block);
// Blanks the secret field in the image (a single block) or in every row
// (a row block of len bytes).
void BlankBlockSecrets(const BlockDesc* block, void* data, int len);
// Where the update (image or rows of len bytes) has the secret field
// blank, the stored value of the company is put back (rows by position).
void KeepBlockSecrets(BlockDesc* block, void* data, int len, int company);
