// The HTTP client on 127.0.0.1 against nginx-light (1 worker, no access
// log), libcurl as the peer (one easy handle reused, same process,
// verified against the same test CA), plain and HTTPS, the sides
// alternating:
// - 2,000 GETs of 1 KiB through SendWebRequest on its cached keep-alive
//   connection against as many on curl's kept connection; every reply must
//   be the served KiB. Ratio = curl time / ours; goal 0.8.
// - 100 MiB to a file through our blocking HTTP/1.0 client
//   (DoHttpFileDownload3, verified HTTPS with the digest); each side's file
//   must match the served bytes. Ratio = curl time / ours; goal 0.9.
#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "mail/n4httpdl.h"
#include "mail/n4webscript.h"
#include "net/s4tls.h"
#include "netbench.h"
#include "startup/m4global.h"

namespace {

constexpr size_t kFileBytes = size_t(100) << 20;

size_t write_file(char* data, size_t size, size_t count, void* user) {
  return fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

double curl_download(CURL* curl, const std::string& url, const std::string& path, const std::string& ca) {
  FILE* out = fopen(path.c_str(), "wb");
  benchratio::Check(out != nullptr, "curl's file opens");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_file);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  const double start = benchratio::Now();
  const CURLcode code = curl_easy_perform(curl);
  fclose(out);
  const double took = benchratio::Now() - start;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  benchratio::Check(code == CURLE_OK && status == 200, "curl downloads " + url);
  return took;
}

double our_download(const std::string& url, const std::string& path) {
  HttpTransferControl control;
  int status = 0;
  const double start = benchratio::Now();
  const bool ok = DoHttpFileDownload3(url, path, &status, nullptr, 0, &control);
  const double took = benchratio::Now() - start;
  benchratio::Check(ok && status == 200 && control.bytes == int64_t(kFileBytes), "ours downloads " + url);
  return took;
}

constexpr int kGets = 2000;
constexpr size_t kSmallBytes = 1024;

size_t append_text(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// kGets GETs of the KiB on curl's kept connection; each reply is checked.
double curl_gets(CURL* curl, const std::string& url, const std::string& ca, const std::string& want) {
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  const double start = benchratio::Now();
  for (int i = 0; i < kGets; i++) {
    body.clear();
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    benchratio::Check(code == CURLE_OK && status == 200 && body == want, "curl gets " + url);
  }
  return benchratio::Now() - start;
}

// kGets GETs of the KiB through SendWebRequest; each reply is checked.
double our_gets(int port, bool tls, const std::string& want) {
  m4area* reply = NewM4Area();
  WebCall call;
  call.host = "127.0.0.1";
  call.port = port;
  call.tls = tls;
  call.method = "GET";
  call.path = "/small.bin";
  call.reply = reply;
  call.timeoutSeconds = 10;
  const double start = benchratio::Now();
  for (int i = 0; i < kGets; i++) {
    const bool ok = SendWebRequest(call);
    benchratio::Check(ok && size_t(M4AreaGetSize(reply)) == want.size(), "ours gets the KiB");
  }
  const double took = benchratio::Now() - start;
  hstring got;
  M4AreaToHStr(reply, got);
  benchratio::Check(std::string(got.data(), size_t(got.length())) == want, "ours gets the served KiB");
  FreeM4Area(reply);
  return took;
}

void check_same(const std::string& a, const std::string& b) {
  std::string cmd = "cmp -s '" + a + "' '" + b + "'";
  benchratio::Check(system(cmd.c_str()) == 0, "the file arrived whole: " + b);
}

}  // namespace

int main() {
  if (system("command -v nginx >/dev/null && command -v openssl >/dev/null") != 0) {
    std::printf("http_client: nginx-light and openssl are needed (scripts/packages.txt)\n");
    return 1;
  }
  char pattern[] = "/tmp/tarno-http-client-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  {
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); i++) block[i] = char((i * 2654435761u) >> 13);
    std::ofstream big(folder + "/big.bin", std::ios::binary);
    for (size_t i = 0; i < kFileBytes / block.size(); i++) big << block;
    std::ofstream(folder + "/small.bin", std::ios::binary) << block.substr(0, kSmallBytes);
  }
  // A test CA and the server's certificate for 127.0.0.1.
  const std::string make =
      "cd '" + folder +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj /CN=BenchCA 2>/dev/null && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
      "srv.key -out srv.csr -subj /CN=localhost 2>/dev/null && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1' > "
      "ext && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile "
      "ext 2>/dev/null";
  benchratio::Check(system(make.c_str()) == 0, "certificates are made");
  const std::string ca = folder + "/ca.pem";
  setenv("SSL_CERT_FILE", ca.c_str(), 1);
  SetTlsTrustFile(ca.c_str());

  netbench::StartOurServer(s_http, 1);
  const int plain = netbench::FreePort(), https = netbench::FreePort();
  std::ofstream(folder + "/nginx.conf")
      << "worker_processes 1;\ndaemon off;\npid " << folder << "/nginx.pid;\nerror_log " << folder
      << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n sendfile on;\n keepalive_requests "
         "100000;\n client_body_temp_path "
      << folder << ";\n proxy_temp_path " << folder << ";\n fastcgi_temp_path " << folder << ";\n uwsgi_temp_path "
      << folder << ";\n scgi_temp_path " << folder << ";\n server {\n  listen 127.0.0.1:" << plain
      << ";\n  listen 127.0.0.1:" << https << " ssl;\n  ssl_certificate " << folder << "/srv.pem;\n  ssl_certificate_key "
      << folder << "/srv.key;\n  root " << folder << ";\n }\n}\n";
  pid_t nginx = netbench::Spawn({"nginx", "-p", folder, "-c", folder + "/nginx.conf"}, folder + "/nginx.out",
                                "/dev/null");
  benchratio::Check(nginx > 0, "nginx starts");
  for (int i = 0; i < 100 && !(netbench::PortAnswers(plain) && netbench::PortAnswers(https)); i++) usleep(20000);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  // Requests are refused while no database is open; the bench has none.
  ggp->localDBOpen = 1;
  {
    std::string want;
    {
      std::ifstream small(folder + "/small.bin", std::ios::binary);
      want.assign(std::istreambuf_iterator<char>(small), std::istreambuf_iterator<char>());
    }
    benchratio::Table gets("2,000 GETs of 1 KiB from nginx-light on 127.0.0.1, one kept connection (time per 2,000)");
    gets.SetGoal("get", 0.8);
    struct {
      const char* name;
      int port;
      bool tls;
    } kinds[] = {{"get/http", plain, false}, {"get/https", https, true}};
    for (const auto& k : kinds) {
      const std::string url =
          std::string(k.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(k.port) + "/small.bin";
      double best_ours = 0, best_curl = 0;
      for (int round = 0; round < benchratio::kRounds; round++) {
        const double ours = our_gets(k.port, k.tls, want);
        const double theirs = curl_gets(curl, url, ca, want);
        gets.AddPair(k.name, "libcurl", ours, theirs);
        if (best_ours == 0 || ours < best_ours) best_ours = ours;
        if (best_curl == 0 || theirs < best_curl) best_curl = theirs;
      }
      std::printf("%s: ours %.0f requests/s, libcurl %.0f requests/s\n", k.name, kGets / best_ours,
                  kGets / best_curl);
    }
    gets.Print();
  }
  benchratio::Table table("100 MiB download from nginx-light on 127.0.0.1 (time per download)");
  table.SetGoal("download", 0.9);
  struct {
    const char* name;
    std::string url;
  } cases[] = {{"download/http", "http://127.0.0.1:" + std::to_string(plain) + "/big.bin"},
               {"download/https", "https://127.0.0.1:" + std::to_string(https) + "/big.bin"}};
  for (const auto& c : cases) {
    double best_ours = 0, best_curl = 0;
    for (int round = 0; round < benchratio::kRounds; round++) {
      const double ours = our_download(c.url, folder + "/ours.bin");
      check_same(folder + "/big.bin", folder + "/ours.bin");
      const double theirs = curl_download(curl, c.url, folder + "/curl.bin", ca);
      check_same(folder + "/big.bin", folder + "/curl.bin");
      table.AddPair(c.name, "libcurl", ours, theirs);
      if (best_ours == 0 || ours < best_ours) best_ours = ours;
      if (best_curl == 0 || theirs < best_curl) best_curl = theirs;
    }
    std::printf("%s: ours %.0f MB/s, libcurl %.0f MB/s\n", c.name, kFileBytes / 1e6 / best_ours,
                kFileBytes / 1e6 / best_curl);
  }
  table.Print();
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);
  netbench::StopOurServer();
  std::string rm = "rm -rf " + folder;
  (void)!system(rm.c_str());
  return 0;
}
