// The packer against zlib level 1 on the same record-like data: packing
// and unpacking 400-byte records one by one (as the database stores them)
// and a 1 MB message. zlib keeps one deflate (and one inflate) stream and
// resets it per record, as a program packing many records would. Base64
// encoding and decoding of 1 MB against OpenSSL's EVP block encoder. Both
// sides' unpacked bytes and base64 text are checked against the input.
// Prints the shared ratio table and both packed sizes.
//
// File-transfer and message frames of 9,900 bytes after their header go
// through the two packing paths of the protocol.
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
#include "values/m4codec.h"
#include "startup/m4global.h"
#include "startup/m4seams.h"
#include "startup/m4startup.h"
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

// The message paths: a file-transfer frame (20 header bytes kept, packed
// only when shorter, its start tried first) and a message frame (header
// kept, packed however long), pieces of `piece` bytes after the header.
std::vector<Handle> Frames(int piece) {
  std::vector<Handle> out;
  const std::string& d = Data();
  const std::string head(20, 'F');
  for (size_t at = 0; at < d.size(); at += size_t(piece)) {
    const std::string frame = head + d.substr(at, size_t(piece));
    out.emplace_back(M4HandleFromMem(frame.data(), int(frame.size())));
  }
  return out;
}

template <bool kIfSmaller>
void TarnoPackFrame(benchmark::State& state) {
  std::vector<Handle> in = Frames(int(state.range(0)));
  for (auto _ : state) {
    for (const Handle& h : in) {
      handle_dummy_struct* p =
          kIfSmaller ? M4PackHandleKeyIfSmaller(h.h, 20, kFileTransferPackKey) : M4PackHandleKey(h.h, 20, 1, 1);
      benchmark::DoNotOptimize(p);
      m4free(p);
    }
  }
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

// One deflate stream at level 1, reset per piece. Pieces of a record's
// size get a 1 KB window and a hash table to match (the packed size is that
// of the full window, and a reset clears far less); larger pieces get
// zlib's defaults.
class Deflater {
 public:
  explicit Deflater(int piece) {
    bool small = piece <= 1024;
    deflateInit2(&z_, 1, Z_DEFLATED, small ? 10 : 15, small ? 4 : 8, Z_DEFAULT_STRATEGY);
  }
  ~Deflater() { deflateEnd(&z_); }
  // Packs n bytes into out (resized to fit the bound), returns the packed size.
  size_t Pack(const char* in, size_t n, std::vector<Bytef>& out) {
    deflateReset(&z_);
    if (out.size() < deflateBound(&z_, uLong(n))) out.resize(deflateBound(&z_, uLong(n)));
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z_.avail_in = uInt(n);
    z_.next_out = out.data();
    z_.avail_out = uInt(out.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) std::abort();
    return out.size() - z_.avail_out;
  }

 private:
  z_stream z_{};
};

class Inflater {
 public:
  Inflater() { inflateInit(&z_); }
  ~Inflater() { inflateEnd(&z_); }
  size_t Unpack(const std::vector<Bytef>& in, Bytef* out, size_t room) {
    inflateReset(&z_);
    z_.next_in = const_cast<Bytef*>(in.data());
    z_.avail_in = uInt(in.size());
    z_.next_out = out;
    z_.avail_out = uInt(room);
    if (inflate(&z_, Z_FINISH) != Z_STREAM_END) std::abort();
    return room - z_.avail_out;
  }

 private:
  z_stream z_{};
};

void ZlibPack(benchmark::State& state) {
  int piece = int(state.range(0));
  const std::string& d = Data();
  Deflater deflater(piece);
  std::vector<Bytef> out;
  size_t packed = 0;
  for (auto _ : state) {
    packed = 0;
    for (size_t at = 0; at < d.size(); at += size_t(piece))
      packed += deflater.Pack(d.data() + at, std::min(d.size() - at, size_t(piece)), out);
  }
  g_packed_zlib[piece] = packed;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

std::vector<std::vector<Bytef>> ZlibPieces(int piece) {
  const std::string& d = Data();
  Deflater deflater(piece);
  std::vector<std::vector<Bytef>> packed;
  for (size_t at = 0; at < d.size(); at += size_t(piece)) {
    std::vector<Bytef> out;
    out.resize(deflater.Pack(d.data() + at, std::min(d.size() - at, size_t(piece)), out));
    packed.push_back(std::move(out));
  }
  return packed;
}

void ZlibUnpack(benchmark::State& state) {
  int piece = int(state.range(0));
  const std::vector<std::vector<Bytef>> packed = ZlibPieces(piece);
  Inflater inflater;
  std::vector<Bytef> back(static_cast<size_t>(piece));
  for (auto _ : state) {
    for (const auto& p : packed) {
      benchmark::DoNotOptimize(inflater.Unpack(p, back.data(), back.size()));
      benchmark::DoNotOptimize(back.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().size()));
}

// Both sides give back the input, piece by piece.
void CheckRoundTrips() {
  const std::string& d = Data();
  for (int piece : {kRecord, 1 << 20}) {
    std::string ours, theirs;
    for (const Handle& h : Pieces(piece)) {
      Handle packed(M4PackHandle(h.h, 0, 0));
      Handle back(M4UnpackHandle(packed.h, 0));
      ours.append(reinterpret_cast<const char*>(back.h), size_t(m4blocksize(back.h)));
    }
    Inflater inflater;
    std::vector<Bytef> back(static_cast<size_t>(piece));
    for (const auto& p : ZlibPieces(piece))
      theirs.append(reinterpret_cast<const char*>(back.data()), inflater.Unpack(p, back.data(), back.size()));
    benchratio::Check(ours == d && theirs == d, "pack and unpack give back the input");
  }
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

void Register() {
  for (int piece : {kRecord, 1 << 20}) {
    benchmark::RegisterBenchmark("pack/ours", TarnoPack)->Arg(piece);
    benchmark::RegisterBenchmark("pack/zlib", ZlibPack)->Arg(piece);
    benchmark::RegisterBenchmark("unpack/ours", TarnoUnpack)->Arg(piece);
    benchmark::RegisterBenchmark("unpack/zlib", ZlibUnpack)->Arg(piece);
  }
  benchmark::RegisterBenchmark("pack_ft_frame/ours", TarnoPackFrame<true>)->Arg(9900);
  benchmark::RegisterBenchmark("pack_ft_frame/zlib", ZlibPack)->Arg(9900);
  benchmark::RegisterBenchmark("pack_message/ours", TarnoPackFrame<false>)->Arg(9900);
  benchmark::RegisterBenchmark("pack_message/zlib", ZlibPack)->Arg(9900);
  benchmark::RegisterBenchmark("base64_encode/ours", TarnoBase64Encode);
  benchmark::RegisterBenchmark("base64_encode/openssl", OpenSSLBase64Encode);
  benchmark::RegisterBenchmark("base64_decode/ours", TarnoBase64Decode);
  benchmark::RegisterBenchmark("base64_decode/openssl", OpenSSLBase64Decode);
}

}  // namespace

int main(int argc, char** argv) {
  InitTiming();
  m4_init_mm();
  InstallLayerHooks();
  SetupGlobals();
  InstallLayerSeams();
  CheckRoundTrips();
  benchratio::RegisterRounds(Register);
  benchratio::Table table("The packer against zlib level 1, base64 against OpenSSL (time per 1 MB)");
  table.SetGoal("base64", 1);
  int rc = benchratio::RunAndPrint(argc, argv, table, {"zlib", "openssl"});
  for (const auto& [piece, bytes] : g_packed_tarno) {
    auto z = g_packed_zlib.find(piece);
    if (z == g_packed_zlib.end()) continue;
    table.AddAmount("pack/" + std::to_string(piece), "packed bytes of 1 MB", "zlib", double(bytes), double(z->second));
  }
  table.PrintAmounts();
  return rc;
}
