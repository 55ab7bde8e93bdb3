#include "forms/g4digidoc.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "engine/d4slots.h"

namespace {

// The default back end: no signing library in this build.
class UnavailableDigiDoc final : public DigiDocBackEnd {
 public:
  void initialize(const std::string&) override {}
  std::unique_ptr<DigiDocSigner> newPkcs11Signer(const std::string&) override {
    throw DigiDocException{"the signing library is not available in this build", 0, {}};
  }
  std::unique_ptr<DigiDocContainer> createContainer(const std::string&) override {
    throw DigiDocException{"the signing library is not available in this build", 0, {}};
  }
};

UnavailableDigiDoc g_unavailableDigiDoc;
std::atomic<DigiDocBackEnd*> g_digiDocBackEnd{nullptr};
std::atomic<bool> g_digiDocInitialised{false};
std::mutex g_digiDocPathMutex;
std::string g_digiDocModule = "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so";

DigiDocBackEnd* DigiDoc() {
  DigiDocBackEnd* b = g_digiDocBackEnd.load();
  return b ? b : &g_unavailableDigiDoc;
}

std::string LibText(const hstring& h) {
  const char* d = h.data() ? h.data() : "";
  return std::string(d, strnlen(d, size_t(h.length())));
}

void LogDigiDocMessage(int number, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  LogText(number, h, kVerbSilent, nullptr);
}

void LogOneException(const DigiDocException& e) {
  const std::string line = "DigiDoc Error: " + e.message + " (" + std::to_string(e.code) + ")";
  LogCText(line.c_str(), kVerbSilent, nullptr);
}

// A new signer over the module, or null (logged).
std::unique_ptr<DigiDocSigner> GetPKCS11Signer() {
  const std::string module = DigiDocModulePath();
  try {
    std::unique_ptr<DigiDocSigner> s = DigiDoc()->newPkcs11Signer(module);
    if (!s) LogDigiDocMessage(41762, module);
    return s;
  } catch (const DigiDocException& e) {
    LogDigiDocMessage(41762, module);
    LogException(e);
  } catch (...) {
    LogDigiDocMessage(41762, module);
  }
  return nullptr;
}

}  // namespace

void SetDigiDocBackEnd(DigiDocBackEnd* backEnd) { g_digiDocBackEnd.store(backEnd); }

void SetDigiDocModulePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_digiDocPathMutex);
  g_digiDocModule = path;
}

std::string DigiDocModulePath() {
  std::lock_guard<std::mutex> lock(g_digiDocPathMutex);
  return g_digiDocModule;
}

void ResetDigiDocInitialised() { g_digiDocInitialised = false; }

void LogException(const DigiDocException& e) {
  LogOneException(e);
  for (const DigiDocException& c : e.causes) LogOneException(c);
}

membuf::membuf(const char* data, size_t size) {
  char* p = const_cast<char*>(data);
  setg(p, p, p + size);
}

imemstream::imemstream(const char* data, size_t size) : membuf(data, size), std::istream(static_cast<membuf*>(this)) {}

imemstream::~imemstream() = default;

std::streambuf::pos_type imemstream::seekoff(std::streambuf::off_type offset, std::ios_base::seekdir direction,
                                             std::ios_base::openmode) {
  char* at = gptr();
  if (direction == std::ios_base::beg) at = eback() + offset;
  else if (direction == std::ios_base::cur) at = gptr() + int32_t(offset);
  else if (direction == std::ios_base::end) at = egptr() + offset;
  // Reads never leave the copy: a position outside it is refused.
  if (at < eback() || at > egptr()) return std::streambuf::pos_type(std::streambuf::off_type(-1));
  setg(eback(), at, egptr());
  return std::streambuf::pos_type(at - eback());
}

std::streambuf::pos_type imemstream::seekpos(std::streambuf::pos_type position, std::ios_base::openmode mode) {
  return seekoff(std::streambuf::off_type(position), std::ios_base::beg, mode);
}

bool CreateSignedDigiDocFileWithCard(const m4area* data, const hstring& fileName, const hstring& mediaType,
                                     const hstring& pin, const hstring& containerPath, int16_t* errorCode) {
  const std::string path = LibText(containerPath);
  hstring copy;
  if (data) M4AreaToHStr(data, copy);
  if (copy.length() <= 0) {
    LogDigiDocMessage(41767, path);
    *errorCode = 1000;
    return false;
  }
  auto stream = std::make_unique<imemstream>(copy.data(), size_t(copy.length()));
  if (!g_digiDocInitialised) {
    bool ok = false;
    try {
      DigiDoc()->initialize("libdigidocpp");
      ok = GetPKCS11Signer() != nullptr;
    } catch (const DigiDocException& e) {
      LogException(e);
    }
    if (!ok) {
      LogDigiDocMessage(41761, path);
      *errorCode = 1;
      return false;
    }
    LogDigiDocMessage(41760, "");
    g_digiDocInitialised = true;
  }
  std::unique_ptr<DigiDocSigner> signer = GetPKCS11Signer();
  if (!signer) return false;
  std::unique_ptr<DigiDocContainer> container;
  int step = 1001;
  try {
    container = DigiDoc()->createContainer(path);
    if (!container) throw DigiDocException{"no container made", 0, {}};
    step = 1002;
    container->addDataFile(stream.release(), LibText(fileName), LibText(mediaType));
    step = 1003;
    signer->setPin(LibText(pin));
    signer->setProfile("EPES/time-mark");
    std::unique_ptr<DigiDocSignature> signature = container->sign(signer.get());
    if (signature) {
      step = 1005;
      signature->validate();
      step = 1004;
      container->save("");
    }
  } catch (const DigiDocException& e) {
    const int message = step == 1001 ? 41763 : step == 1002 ? 41764 : step == 1003 ? 41765 : step == 1005 ? 41768
                                                                                                            : 41766;
    LogDigiDocMessage(message, path);
    LogException(e);
    *errorCode = int16_t(step);
    return false;
  }
  return true;
}
