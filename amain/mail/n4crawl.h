// Following the links of a web site (GetWebSiteData): the base page and
// every page it links to, directly or through other pages, fetched with
// GET through the HTTP client.
//
// Bounds, each logged when it cuts the walk: only addresses with the
// base's scheme, host and port are followed; at most maxPages pages are
// fetched and at most maxBytes reply bytes are read in all.
//
// A page is known by its address without "http://", without its query
// and fragment, and without trailing "/" (so "http://h/a/?x#y" and "h/a"
// are one page); each page is fetched once and logged " get " + address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CrawlLimits {
  int maxPages = 1000;
  int64_t maxBytes = 64LL * 1024 * 1024;
  int timeoutSeconds = 20;
};

struct CrawlResult {
  std::vector<std::string> pages;  // the page addresses fetched, in order
  int64_t bytes = 0;               // reply bytes read
  bool cutPages = false;           // the page limit stopped the walk
  bool cutBytes = false;           // the byte limit stopped the walk
};

// cc and lc, when not empty, are added to every fetched address as the
// query "?cc=" cc "&lc=" lc. A base that is not an http or https address
// fetches nothing.
CrawlResult CrawlSite(const std::string& base, const std::string& cc, const std::string& lc,
                      const CrawlLimits& limits);

// The page key of an address (see above).
std::string PageKey(const std::string& address);
// The links (href values) of an HTML text, resolved against the page's
// address; fragments removed. Links that are not http or https are left
// out.
std::vector<std::string> PageLinks(const std::string& html, const std::string& page);
