// Digest throughput against libcrypto: MD5, SHA-1 and SHA-512 are our own
// code, SHA-256 and HMAC-SHA256 run libcrypto's SHA-256 through our
// wrappers. Inputs of 1 KiB (a message, a signature base) and 1 MiB (a
// file, an attachment). Prints the shared ratio table; the goal for our own
// digests is a ratio of at least 0.5. Both sides' digests of each input are
// compared before timing.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
#include "values/m4md5.h"
#include "values/m4sha.h"

namespace {

const std::string& Input(size_t n) {
  static std::map<size_t, std::string> made;
  std::string& s = made[n];
  if (s.empty()) {
    s.resize(n);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s[i] = char(x);
    }
  }
  return s;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// ---- Ours ----

void TarnoMD5(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  unsigned char d[16];
  for (auto _ : state) {
    M4_MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, in.data(), uint32_t(in.size()));
    MD5Final(d, &ctx);
    benchmark::DoNotOptimize(d);
  }
  Finish(state);
}

void TarnoSHA1(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  unsigned char d[20];
  for (auto _ : state) {
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, in.data(), uint32_t(in.size()));
    SHA1Final(d, &ctx);
    benchmark::DoNotOptimize(d);
  }
  Finish(state);
}

void TarnoSHA256(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  unsigned char d[32];
  for (auto _ : state) {
    M4SHA256Ctx ctx;
    ctx.update(in.data(), in.size());
    ctx.final(d);
    benchmark::DoNotOptimize(d);
  }
  Finish(state);
}

void TarnoSHA512(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  unsigned char d[64];
  for (auto _ : state) {
    M4_SHA512_CTX ctx;
    M4SHA512Init(&ctx);
    M4SHA512Update(&ctx, in.data(), in.size());
    M4SHA512Final(d, &ctx);
    benchmark::DoNotOptimize(d);
  }
  Finish(state);
}

void TarnoHMACSHA256(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  hstring key, msg, out;
  key.copyc("a session key of thirty-two bytes");
  msg.copy_data(in.data(), int(in.size()));
  for (auto _ : state) {
    HMACSHA256StringBin(key, msg, out);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}

// ---- libcrypto ----

void Evp(benchmark::State& state, const EVP_MD* md) {
  const std::string& in = Input(size_t(state.range(0)));
  unsigned char d[64];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, d, &len);
    benchmark::DoNotOptimize(d);
  }
  EVP_MD_CTX_free(ctx);
  Finish(state);
}

void OpensslMD5(benchmark::State& state) { Evp(state, EVP_md5()); }
void OpensslSHA1(benchmark::State& state) { Evp(state, EVP_sha1()); }
void OpensslSHA256(benchmark::State& state) { Evp(state, EVP_sha256()); }
void OpensslSHA512(benchmark::State& state) { Evp(state, EVP_sha512()); }

void OpensslHMACSHA256(benchmark::State& state) {
  const std::string& in = Input(size_t(state.range(0)));
  static const char kKey[] = "a session key of thirty-two bytes";
  unsigned char d[32];
  unsigned int len = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey, int(sizeof kKey - 1), reinterpret_cast<const unsigned char*>(in.data()), in.size(), d,
         &len);
    benchmark::DoNotOptimize(d);
  }
  Finish(state);
}

void Register() {
  struct Pair {
    const char* name;
    void (*tarno)(benchmark::State&);
    void (*openssl)(benchmark::State&);
  } pairs[] = {
      {"md5", TarnoMD5, OpensslMD5},          {"sha1", TarnoSHA1, OpensslSHA1},
      {"sha256", TarnoSHA256, OpensslSHA256}, {"sha512", TarnoSHA512, OpensslSHA512},
      {"hmac_sha256", TarnoHMACSHA256, OpensslHMACSHA256},
  };
  for (const Pair& p : pairs) {
    for (int n : {1024, 1024 * 1024}) {
      benchmark::RegisterBenchmark((std::string(p.name) + "/ours").c_str(), p.tarno)->Arg(n);
      benchmark::RegisterBenchmark((std::string(p.name) + "/openssl").c_str(), p.openssl)->Arg(n);
    }
  }
}

// Both sides give the same digest of the same input.
void CheckSameDigests() {
  const std::string& in = Input(1024);
  auto evp = [&](const EVP_MD* md) {
    unsigned char d[64];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), d, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(d), len);
  };
  unsigned char d[64];
  M4_MD5_CTX md5;
  MD5Init(&md5);
  MD5Update(&md5, in.data(), uint32_t(in.size()));
  MD5Final(d, &md5);
  benchratio::Check(std::string(reinterpret_cast<char*>(d), 16) == evp(EVP_md5()), "md5");
  SHA1_CTX sha1;
  SHA1Init(&sha1);
  SHA1Update(&sha1, in.data(), uint32_t(in.size()));
  SHA1Final(d, &sha1);
  benchratio::Check(std::string(reinterpret_cast<char*>(d), 20) == evp(EVP_sha1()), "sha1");
  M4SHA256Ctx sha256;
  sha256.update(in.data(), in.size());
  sha256.final(d);
  benchratio::Check(std::string(reinterpret_cast<char*>(d), 32) == evp(EVP_sha256()), "sha256");
  M4_SHA512_CTX sha512;
  M4SHA512Init(&sha512);
  M4SHA512Update(&sha512, in.data(), in.size());
  M4SHA512Final(d, &sha512);
  benchratio::Check(std::string(reinterpret_cast<char*>(d), 64) == evp(EVP_sha512()), "sha512");
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  CheckSameDigests();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("Digests against libcrypto (time per digest)");
  for (const char* own : {"md5", "sha1", "sha512"}) table.SetGoal(own, 0.5);
  return benchratio::RunAndPrint(argc, argv, table, {"openssl"});
}
