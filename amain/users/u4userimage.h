// Password hashes never leave the server: images of the user registers
// ("UserVc", "GlobalUserVc") sent while serving a client carry blank
// "NewPassWord", "PassWordHash" and "PassWordSalt"; a client's update of
// such a record keeps the stored values (the client never had them).
// The same holds for the "Password" of "PollRegWithSyncVc" rows (the
// login of another server this one follows) and the "Passw" of
// "Pop3ServVc" (a POP3 account's login): blank in images sent to a
// client; a client's update with it blank keeps the stored one, a typed
// one replaces it.
#pragma once

#include <string>

struct FileDesc2;

// While it lives, the image's hash fields are blank when the thread
// serves a client and the register is a user register; the destructor
// puts the values back.
class UserImageGuard {
 public:
  UserImageGuard(FileDesc2* reg, void* image);
  ~UserImageGuard();
  UserImageGuard(const UserImageGuard&) = delete;
  UserImageGuard& operator=(const UserImageGuard&) = delete;

 private:
  FileDesc2* reg_ = nullptr;
  void* image_ = nullptr;
  bool active_ = false;
  const char* peerField_ = nullptr;  // the secret text field hidden, if any
  int32_t legacy_ = 0;
  std::string hash_, salt_;
};

// Whether the field (its name) of the register is one of those above,
// whose value never leaves the server: a record list's cell of it is
// blank, on the script threads that build rows too.
bool SecretRecordField(const FileDesc2* reg, const char* field);

// Copies the stored hash fields of the record with oldImage's main key
// into both images (a client's update of a user record). Nothing for
// other registers, a record not found, or a thread not serving a client.
void KeepStoredPasswordFields(FileDesc2* reg, void* newImage, void* oldImage);
