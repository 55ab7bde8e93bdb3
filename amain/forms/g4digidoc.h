// Signed document containers made with an identity card: a script's bytes
// become a data file in a new container, signed through the card reader's
// PKCS#11 module, validated and saved. The signing library sits behind
// DigiDocBackEnd; this build has none, so the default back end answers
// that signing is unavailable (the run fails with code 1).
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

struct m4area;
class hstring;

// What the signing library throws: a message, a code and its causes.
struct DigiDocException {
  std::string message;
  int code = 0;
  std::vector<DigiDocException> causes;
};

class DigiDocSigner {
 public:
  virtual ~DigiDocSigner() = default;
  virtual void setPin(const std::string& pin) = 0;
  virtual void setProfile(const std::string& profile) = 0;
};

class DigiDocSignature {
 public:
  virtual ~DigiDocSignature() = default;
  virtual void validate() = 0;
};

class DigiDocContainer {
 public:
  virtual ~DigiDocContainer() = default;
  // The container owns the stream from this call on.
  virtual void addDataFile(std::istream* stream, const std::string& fileName, const std::string& mediaType) = 0;
  // The new signature, or null when none was made.
  virtual std::unique_ptr<DigiDocSignature> sign(DigiDocSigner* signer) = 0;
  // An empty path writes to the path the container was created with.
  virtual void save(const std::string& path) = 0;
};

// The signing library. Each call may throw DigiDocException.
class DigiDocBackEnd {
 public:
  virtual ~DigiDocBackEnd() = default;
  virtual void initialize(const std::string& appName) = 0;
  virtual std::unique_ptr<DigiDocSigner> newPkcs11Signer(const std::string& modulePath) = 0;
  virtual std::unique_ptr<DigiDocContainer> createContainer(const std::string& path) = 0;
};

// Installs the back end (null: the default that is unavailable).
void SetDigiDocBackEnd(DigiDocBackEnd* backEnd);
// The card reader's PKCS#11 module (default
// /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so).
void SetDigiDocModulePath(const std::string& path);
std::string DigiDocModulePath();
// Forgets that the library was initialised (tests).
void ResetDigiDocInitialised();

// A read-only stream over bytes the caller keeps alive.
class membuf : public std::streambuf {
 public:
  membuf(const char* data, size_t size);
};
class imemstream : public virtual membuf, public std::istream {
 public:
  imemstream(const char* data, size_t size);
  ~imemstream() override;

 protected:
  std::streambuf::pos_type seekpos(std::streambuf::pos_type position, std::ios_base::openmode mode) override;
  std::streambuf::pos_type seekoff(std::streambuf::off_type offset, std::ios_base::seekdir direction,
                                   std::ios_base::openmode mode) override;
};

// The signing run: true when the container was signed and saved; false
// with *errorCode set on every failure (1000 no data, 1 no library or
// card module, 1001 container, 1002 data file, 1003 PIN or signing, 1005
// validation, 1004 saving); no signer for the run leaves the code alone.
bool CreateSignedDigiDocFileWithCard(const m4area* data, const hstring& fileName, const hstring& mediaType,
                                     const hstring& pin, const hstring& containerPath, int16_t* errorCode);
// Logs the exception, then each of its direct causes.
void LogException(const DigiDocException& e);
