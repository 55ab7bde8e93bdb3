// The packer against zlib level 1 on the same record-like data: packing
// and unpacking 400-byte records one by one (as the database stores them)
// and a 1 MB message. Base64 encoding and decoding of 1 MB against
// OpenSSL's EVP block encoder. Prints, at the end, the throughput of each
// case in MB/s, ours divided by the reference's, and the packed sizes.
//
// Our pack and unpack run through the handle operations (each makes its
// result handle); zlib and OpenSSL write into buffers made beforehand.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "benchratio.h"
#include "mail/n4mailcodec.h"
#include "startup/m4global.h"
#include "values/m4pack.h"

namespace {

// Database-record-like bytes: fixed fields of length-byte names padded
// with zeros, big-endian amounts and dates.
std::string Records(size_t n) {
  static const char* const kNames[] = {"Invoice",   "Customer AB Ltd", "Stockholm",   "EUR",
                                       "Net 30",    "Item 1000-A",     "Main street", "Sales"};
  std::mt19937 rng(12345);
  std::string s;
  while (s.size() < n) {
    for (int f = 0; f < 8; f++) {
      std::string name = kNames[rng() % 8];
      std::string field(30, '\0');
      field[0] = char(name.size());
      field.replace(1, name.size(), name);
      s += field;
    }
    for (int v = 0; v < 10; v++) {
      uint32_t amount = rng() % 1000000;
      for (int i = 3; i >= 0; i--) s += char(amount >> (8 * i));
    }
    s += std::string("\x07\xE9\x03", 3) + char(1 + rng() % 28);
  }
  s.resize(n);
  return s;
}

const std::string& Data() {
  static const std::string data = Records(1 << 20);
  return data;
}

constexpr int kRecord = 400;

struct Handle {
  handle_dummy_struct* h;
  explicit Handle(handle_dummy_struct* p) : h(p) {}
  Handle(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  ~Handle() { m4free(h); }
};

// The data cut into pieces of `piece` bytes, each as a handle.
std::vector<Handle> Pieces(int piece) {
  std::vector<Handle> out;
  const std::string& d = Data();
  for (size_t at = 0; at < d.size(); at += size_t(piece))
    out.emplace_back(M4HandleFromMem(d.data() + at, int(std::min(d.size() - at, size_t(piece)))));
  return out;
}

std::map<int, size_t> g_packed_tarno, g_packed_zlib;

void TarnoPack(benchmark::State& state) {
  std::vector<Handle> in = Pieces(int(state.range(0)));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (const Handle& h : in) {
      handle_dummy_struct* p = M4PackHandle(h.h, 0, 0);
      packed += size_t(m4blocksize(p));
      m4free(p);
    }
  }
  g_packed_tarno[int(state.range(0))] = packed;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void TarnoUnpack(benchmark::State& state) {
  std::vector<Handle> packed;
  for (const Handle& h : Pieces(int(state.range(0)))) packed.emplace_back(M4PackHandle(h.h, 0, 0));
  for (auto _ : state) {
    for (const Handle& h : packed) {
      handle_dummy_struct* u = M4UnpackHandle(h.h, 0);
      benchmark::DoNotOptimize(u);
      m4free(u);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void ZlibPack(benchmark::State& state) {
  int piece = int(state.range(0));
  const std::string& d = Data();
  std::vector<Bytef> out(compressBound(uLong(piece)));
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (size_t at = 0; at < d.size(); at += size_t(piece)) {
      uLongf n = uLongf(out.size());
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(d.data() + at), uLong(std::min(d.size() - at, size_t(piece))), 1);
      packed += n;
    }
  }
  g_packed_zlib[piece] = packed;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void ZlibUnpack(benchmark::State& state) {
  int piece = int(state.range(0));
  const std::string& d = Data();
  std::vector<std::vector<Bytef>> packed;
  for (size_t at = 0; at < d.size(); at += size_t(piece)) {
    std::vector<Bytef> out(compressBound(uLong(piece)));
    uLongf n = uLongf(out.size());
    compress2(out.data(), &n, reinterpret_cast<const Bytef*>(d.data() + at), uLong(std::min(d.size() - at, size_t(piece))), 1);
    out.resize(n);
    packed.push_back(std::move(out));
  }
  std::vector<Bytef> back(static_cast<size_t>(piece));
  for (auto _ : state) {
    for (const auto& p : packed) {
      uLongf n = uLongf(back.size());
      uncompress(back.data(), &n, p.data(), uLong(p.size()));
      benchmark::DoNotOptimize(back.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void TarnoBase64Encode(benchmark::State& state) {
  const std::string& d = Data();
  std::vector<char> out(d.size() / 3 * 4 + 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(encode_base64(reinterpret_cast<const unsigned char*>(d.data()), int(d.size()), out.data(), 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void OpenSSLBase64Encode(benchmark::State& state) {
  const std::string& d = Data();
  std::vector<unsigned char> out(d.size() / 3 * 4 + 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(d.data()), int(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

const std::string& Encoded() {
  static std::string text = [] {
    const std::string& d = Data();
    std::string t(d.size() / 3 * 4 + 8, '\0');
    t.resize(size_t(encode_base64(reinterpret_cast<const unsigned char*>(d.data()), int(d.size()), t.data(), 0)));
    return t;
  }();
  return text;
}

void TarnoBase64Decode(benchmark::State& state) {
  const std::string& t = Encoded();
  std::vector<unsigned char> out(t.size());
  for (auto _ : state) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(t.c_str());
    benchmark::DoNotOptimize(decode_base64(&p, out.data(), int(out.size())));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

void OpenSSLBase64Decode(benchmark::State& state) {
  const std::string& t = Encoded();
  std::vector<unsigned char> out(t.size());
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(t.data()), int(t.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

// Prints, after the ratios, how small each piece size packs against zlib.
void PrintPackedSizes() {
  for (const auto& [piece, bytes] : g_packed_tarno) {
    auto z = g_packed_zlib.find(piece);
    if (z == g_packed_zlib.end()) continue;
    printf("packed size of 1 MB in pieces of %d bytes: tarno %zu, zlib %zu (%.2f)\n", piece, bytes, z->second,
           double(bytes) / double(z->second));
  }
}

void Register() {
  for (int piece : {kRecord, 1 << 20}) {
    benchmark::RegisterBenchmark("pack/tarno", TarnoPack)->Arg(piece);
    benchmark::RegisterBenchmark("pack/reference", ZlibPack)->Arg(piece);
    benchmark::RegisterBenchmark("unpack/tarno", TarnoUnpack)->Arg(piece);
    benchmark::RegisterBenchmark("unpack/reference", ZlibUnpack)->Arg(piece);
  }
  benchmark::RegisterBenchmark("base64_encode/tarno", TarnoBase64Encode);
  benchmark::RegisterBenchmark("base64_encode/reference", OpenSSLBase64Encode);
  benchmark::RegisterBenchmark("base64_decode/tarno", TarnoBase64Decode);
  benchmark::RegisterBenchmark("base64_decode/reference", OpenSSLBase64Decode);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  SetupGlobals();
  benchmark::Initialize(&argc, argv);
  Register();
  // Cases pair "/tarno" and "/reference" runs by throughput; ratio = our MB/s / reference MB/s.
  benchratio::PairReporter reporter("/tarno", "/reference", "", benchratio::Measure::kMegabytesPerSecond);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios({"case (MB/s)", 32, "tarno", "reference", "ratio", 1, false,
                        "ratio = tarno MB/s / reference MB/s (above 1: tarno faster); references: zlib level 1, OpenSSL EVP"});
  PrintPackedSizes();
  benchmark::Shutdown();
  return 0;
}
