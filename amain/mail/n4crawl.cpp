#include "mail/n4crawl.h"

#include <strings.h>

#include <cctype>
#include <deque>
#include <set>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "files/f4log.h"
#include "mail/n4webreq.h"

namespace {

void log_line(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

struct Url {
  bool tls = false;
  std::string host;
  int port = 0;
  std::string path;  // from the first "/" on, query included
};

bool parse_url(const std::string& text, Url* url) {
  size_t at;
  if (strncasecmp(text.c_str(), "http://", 7) == 0) {
    url->tls = false;
    at = 7;
  } else if (strncasecmp(text.c_str(), "https://", 8) == 0) {
    url->tls = true;
    at = 8;
  } else {
    return false;
  }
  size_t slash = text.find_first_of("/?#", at);
  std::string authority = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  url->path = slash == std::string::npos ? "/" : text.substr(slash);
  if (url->path[0] != '/') url->path = "/" + url->path;
  url->port = url->tls ? 443 : 80;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    url->port = std::stoi(digits);
    authority.resize(colon);
  }
  for (char& c : authority) c = char(std::tolower(static_cast<unsigned char>(c)));
  url->host = authority;
  return !url->host.empty() && url->port >= 1 && url->port <= 65535 && ValidHeaderValue(text);
}

std::string url_text(const Url& url) {
  return std::string(url.tls ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + url.path;
}

// The reply body of a GET; false when none came. bytes grows by what was
// read.
bool fetch(const Url& url, int timeout, std::string* body, int64_t* bytes) {
  WebRequest* r = NewWebRequest();
  r->method = "GET";
  r->host = url.host;
  r->port = url.port;
  r->tls = url.tls;
  r->path = url.path;
  r->timeoutSeconds = timeout;
  bool ok = InitWebRequest(r) && DoWebRequest(r);
  if (ok) {
    handle_dummy_struct* piece = TakeWebReply(r);
    ok = piece != nullptr;
    if (piece) {
      *bytes += m4blocksize(piece);
      m4area* area = NewM4Area();
      AddReplyToArea(*r, piece, area, nullptr, false);
      hstring text;
      M4AreaToHStr(area, text);
      body->assign(text.data() ? text.data() : "", size_t(text.length()));
      FreeM4Area(area);
      m4free(piece);
    }
  }
  r->wr_success = ok;
  FreeWebRequest(r);
  return ok;
}

}  // namespace

std::string PageKey(const std::string& address) {
  std::string key = address;
  if (key.compare(0, 7, "http://") == 0) key.erase(0, 7);
  size_t cut = key.find('?');
  if (cut != std::string::npos) key.resize(cut);
  cut = key.find('#');
  if (cut != std::string::npos) key.resize(cut);
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

std::vector<std::string> PageLinks(const std::string& html, const std::string& page) {
  std::vector<std::string> links;
  Url base;
  if (!parse_url(page, &base)) return links;
  const std::string origin = std::string(base.tls ? "https://" : "http://") + base.host + ":" + std::to_string(base.port);
  std::string folder = base.path.substr(0, base.path.find_first_of("?#"));
  folder.resize(folder.rfind('/') + 1);
  // "href" in any case: found in a lowered copy, read from the page.
  std::string lowered = html;
  for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (size_t at = 0; (at = lowered.find("href", at)) != std::string::npos;) {
    at += 4;
    while (at < html.size() && std::isspace(static_cast<unsigned char>(html[at]))) at++;
    if (at >= html.size() || html[at] != '=') continue;
    at++;
    while (at < html.size() && std::isspace(static_cast<unsigned char>(html[at]))) at++;
    if (at >= html.size()) break;
    std::string link;
    if (html[at] == '"' || html[at] == '\'') {
      size_t end = html.find(html[at], at + 1);
      if (end == std::string::npos) break;
      link = html.substr(at + 1, end - at - 1);
      at = end + 1;
    } else {
      size_t end = html.find_first_of(" \t\r\n>", at);
      link = html.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? html.size() : end;
    }
    size_t hash = link.find('#');
    if (hash != std::string::npos) link.resize(hash);
    if (link.empty()) continue;
    std::string absolute;
    if (strncasecmp(link.c_str(), "http://", 7) == 0 || strncasecmp(link.c_str(), "https://", 8) == 0) {
      absolute = link;
    } else if (link.compare(0, 2, "//") == 0) {
      absolute = std::string(base.tls ? "https:" : "http:") + link;
    } else if (link[0] == '/') {
      absolute = origin + link;
    } else if (link.find(':') != std::string::npos && link.find(':') < link.find_first_of("/?")) {
      continue;  // mailto:, javascript: and other schemes
    } else {
      absolute = origin + folder + link;
    }
    links.push_back(absolute);
  }
  return links;
}

CrawlResult CrawlSite(const std::string& base, const std::string& cc, const std::string& lc,
                      const CrawlLimits& limits) {
  CrawlResult result;
  Url root;
  if (!parse_url(base, &root)) {
    log_line("GetWebSiteData: not an http or https address: " + base);
    return result;
  }
  std::string query;
  if (!cc.empty()) query += "?cc=" + cc;
  if (!lc.empty()) query += (query.empty() ? "?lc=" : "&lc=") + lc;
  std::set<std::string> visited;
  std::deque<Url> waiting = {root};
  while (!waiting.empty()) {
    Url page = waiting.front();
    waiting.pop_front();
    const std::string key = PageKey(url_text(page));
    if (!visited.insert(key).second) continue;
    if (int(result.pages.size()) >= limits.maxPages) {
      result.cutPages = true;
      log_line("GetWebSiteData stopped after " + std::to_string(limits.maxPages) + " pages of " + base);
      break;
    }
    if (result.bytes >= limits.maxBytes) {
      result.cutBytes = true;
      log_line("GetWebSiteData stopped after " + std::to_string(result.bytes) + " bytes of " + base);
      break;
    }
    log_line(" get " + key);
    result.pages.push_back(key);
    Url fetched = page;
    if (!query.empty() && fetched.path.find('?') == std::string::npos) fetched.path += query;
    std::string html;
    if (!fetch(fetched, limits.timeoutSeconds, &html, &result.bytes)) continue;
    for (const std::string& link : PageLinks(html, url_text(page))) {
      Url next;
      // Only the base's own site: the same scheme, host and port.
      if (!parse_url(link, &next) || next.tls != root.tls || next.host != root.host || next.port != root.port) continue;
      if (!visited.count(PageKey(url_text(next)))) waiting.push_back(next);
    }
  }
  if (!result.cutBytes && result.bytes >= limits.maxBytes) {
    result.cutBytes = true;
    log_line("GetWebSiteData stopped after " + std::to_string(result.bytes) + " bytes of " + base);
  }
  return result;
}
