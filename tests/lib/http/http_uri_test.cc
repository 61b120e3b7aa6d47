// URI splitting and host lookups.

#include "vorn/http.h"
#include "lib/http/http-private.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <string>

namespace {

struct Parts {
  std::string scheme, user, host;
  int port;
  std::string resource;
  int ok;
};

Parts separate(const char* uri) {
  char scheme[HTTP_MAX_SCHEME], user[HTTP_MAX_USER], host[HTTP_MAX_HOST], resource[HTTP_MAX_URI];
  int port = -1;
  int ok = httpSeparate(uri, scheme, user, host, &port, resource);
  return {scheme, user, host, port, resource, ok};
}

TEST(HttpSeparate, SplitsUris) {
  static const struct {
    const char* uri;
    Parts want;
  } cases[] = {
      {"ipp://printhost/printers/lab", {"ipp", "", "printhost", 631, "/printers/lab", 1}},
      {"ipps://printhost/printers/lab", {"ipps", "", "printhost", 631, "/printers/lab", 1}},
      {"http://printhost/", {"http", "", "printhost", 80, "/", 1}},
      {"https://printhost", {"https", "", "printhost", 443, "/", 1}},
      {"lpd://spooler/queue?reserve=yes", {"lpd", "", "spooler", 515, "/queue?reserve=yes", 1}},
      {"socket://10.0.0.5", {"socket", "", "10.0.0.5", 9100, "/", 1}},
      {"socket://10.0.0.5:9101", {"socket", "", "10.0.0.5", 9101, "/", 1}},
      {"smb://server/share", {"smb", "", "server", 139, "/share", 1}},
      {"IPP://Host:8631/x", {"IPP", "", "Host", 8631, "/x", 1}},
      {"ipp://bob@host/printers/a", {"ipp", "bob", "host", 631, "/printers/a", 1}},
      {"ipp://bob:s%40cret@host:632/p", {"ipp", "bob:s@cret", "host", 632, "/p", 1}},
      {"ipp://a@b@host/p", {"ipp", "a@b", "host", 631, "/p", 1}},
      {"ipp://x%00y@host/p", {"ipp", "x%00y", "host", 631, "/p", 1}},
      {"ipp://x%zzy@host/p", {"ipp", "x%zzy", "host", 631, "/p", 1}},
      {"ipp://[::1]/printers/a", {"ipp", "", "[::1]", 631, "/printers/a", 1}},
      {"ipp://[fe80::1%25eth0]:8000/p", {"ipp", "", "[fe80::1%25eth0]", 8000, "/p", 1}},
      {"ipp://u:p@[::1]:700", {"ipp", "u:p", "[::1]", 700, "/", 1}},
      {"ipp://host:/p", {"ipp", "", "host", 631, "/p", 1}},
      {"foo://host/p", {"foo", "", "host", 0, "/p", 1}},
      {"parallel:/dev/lp0", {"parallel", "", "", 0, "/dev/lp0", 1}},
      {"file:///tmp/out", {"file", "", "", 0, "/tmp/out", 1}},
      {"/printers/lab", {"", "", "", 0, "/printers/lab", 1}},
      {"*", {"", "", "", 0, "*", 1}},
      {"  ipp://host/p  ", {"ipp", "", "host", 631, "/p", 1}},
      // Malformed: the parts are filled as far as they go.
      {"ipp://host:abc/p", {"ipp", "", "host", 631, "/p", 0}},
      {"ipp://host:0/p", {"ipp", "", "host", 631, "/p", 0}},
      {"ipp://host:65536/p", {"ipp", "", "host", 631, "/p", 0}},
      {"ipp://host:123456/p", {"ipp", "", "host", 631, "/p", 0}},
      {"ipp://[::1/p", {"ipp", "", "[::1", 631, "/p", 0}},
      {"ipp://[::1]x/p", {"ipp", "", "[::1]", 631, "/p", 0}},
      {"", {"", "", "", 0, "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Parts got = separate(c.uri);
    EXPECT_EQ(got.scheme, c.want.scheme);
    EXPECT_EQ(got.user, c.want.user);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.resource, c.want.resource);
    EXPECT_EQ(got.ok, c.want.ok);
  }
}

TEST(HttpSeparate, NullUriGivesEmptyParts) {
  Parts got = separate(nullptr);
  EXPECT_EQ(got.ok, 0);
  EXPECT_EQ(got.host, "");
  EXPECT_EQ(got.port, 0);
}

TEST(HttpSeparate, CutsOverlongPartsAtTheirLimits) {
  const std::string scheme(40, 's'), user(300, 'u'), host(300, 'h'), resource(2000, 'r');
  const std::string uri = scheme + "://" + user + "@" + host + ":8080/" + resource;
  Parts got = separate(uri.c_str());
  EXPECT_EQ(got.scheme, scheme.substr(0, HTTP_MAX_SCHEME - 1));
  EXPECT_EQ(got.user, user.substr(0, HTTP_MAX_USER - 1));
  EXPECT_EQ(got.host, host.substr(0, HTTP_MAX_HOST - 1));
  EXPECT_EQ(got.port, 8080);
  EXPECT_EQ(got.resource, ("/" + resource).substr(0, HTTP_MAX_URI - 1));
}

TEST(HttpSeparate, SizedFormNeverWritesPastSmallBuffers) {
  // Guard bytes after each buffer must survive.
  struct Guarded {
    char buf[8];
    char guard[8];
  };
  Guarded s{}, u{}, h{}, r{};
  for (auto* g : {&s, &u, &h, &r}) std::memset(g->guard, 'G', sizeof(g->guard));
  int port = 0;
  httpSeparateURI("longscheme://someuser:pass@a-long-host-name:631/a/long/resource", s.buf, sizeof(s.buf),
                  u.buf, sizeof(u.buf), h.buf, sizeof(h.buf), &port, r.buf, sizeof(r.buf));
  EXPECT_STREQ(s.buf, "longsch");
  EXPECT_STREQ(u.buf, "someuse");
  EXPECT_STREQ(h.buf, "a-long-");
  EXPECT_STREQ(r.buf, "/a/long");
  EXPECT_EQ(port, 631);
  for (auto* g : {&s, &u, &h, &r}) EXPECT_EQ(std::string(g->guard, 8), "GGGGGGGG");
}

TEST(HttpGetHostByName, ResolvesAddressesAndNames) {
  static const struct {
    const char* name;
    int family;
    const char* first;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"localhost", AF_INET, "127.0.0.1"},
      {"::1", AF_INET6, "::1"},
      {"[::1]", AF_INET6, "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const hostent* h = httpGetHostByName(c.name);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->h_addrtype, c.family);
    ASSERT_NE(h->h_addr_list[0], nullptr);
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(h->h_addrtype, h->h_addr_list[0], text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, c.first);
  }
}

TEST(HttpGetHostByName, FailsWithALookupCode) {
  for (const char* name : {"", "no-such-host.invalid", "[]"}) {
    SCOPED_TRACE(name);
    h_errno = 0;
    EXPECT_EQ(httpGetHostByName(name), nullptr);
    EXPECT_NE(h_errno, 0);
    EXPECT_STRNE(httpHostErrorString(h_errno), "OK");
  }
  EXPECT_EQ(httpGetHostByName(nullptr), nullptr);
  std::string long_name(300, 'a');
  EXPECT_EQ(httpGetHostByName(long_name.c_str()), nullptr);
}

TEST(HttpHostErrorString, NamesEachCode) {
  static const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {HOST_NOT_FOUND, "Host not found."},
      {TRY_AGAIN, "Try again."},
      {NO_RECOVERY, "Unrecoverable lookup error."},
      {NO_DATA, "No data associated with name."},
      {99, "Unknown hostname lookup error."},
      {-1, "Unknown hostname lookup error."},
  };
  for (const auto& c : cases) EXPECT_STREQ(httpHostErrorString(c.code), c.text) << c.code;
}

}  // namespace

// Service names resolve without a services database (a machine without
// netbase has no /etc/services): a lookup that fails falls back to the
// well-known ports; one that answers wins over them.
namespace {

int no_database(const char*) { return 0; }
int moved_ipp(const char* name) { return std::strcmp(name, "ipp") == 0 ? 8631 : 0; }

TEST(HttpServicePort, FallsBackToWellKnownPortsWhenTheLookupFails) {
  static const struct {
    const char* name;
    int (*lookup)(const char*);
    int port;
  } cases[] = {
      {"ipp", no_database, 631},
      {"ipps", no_database, 443},
      {"printer", no_database, 515},
      {"http", no_database, 80},
      {"https", no_database, 443},
      {"IPP", no_database, 0},  // service names are exact
      {"lpd", no_database, 0},  // a URI scheme, not a service name
      {"nosuchservice", no_database, 0},
      {"", no_database, 0},
      {nullptr, no_database, 0},
      {"ipp", moved_ipp, 8631},
      {"printer", moved_ipp, 515},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(vorn::http::service_port(c.name, c.lookup), c.port);
  }
}

TEST(HttpServicePort, KnowsTheSystemsServicesWithOrWithoutNetbase) {
  EXPECT_EQ(httpServicePort("ipp"), 631);
  EXPECT_EQ(httpServicePort("printer"), 515);
  EXPECT_EQ(httpServicePort("http"), 80);
  EXPECT_EQ(httpServicePort("nosuchservice"), 0);
}

TEST(HttpPublicURI, UserAndPasswordAreLeftOut) {
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"ipp://joe:secret@print.example.net:8631/printers/big", "ipp://print.example.net:8631/printers/big"},
      {"smb://joe@server/share", "smb://server/share"},
      // A password may hold what would end the authority.
      {"smb://joe:se/cret@server/share", "smb://server/share"},
      {"smb://joe:se?cret@server/share", "smb://server/share"},
      {"smb://joe:se#cret@server/share", "smb://server/share"},
      {"smb://joe:se@cret@server/share", "smb://server/share"},
      // Nothing to leave out.
      {"socket://10.0.0.9:9100", "socket://10.0.0.9:9100"},
      {"ipp://server/printers/a@b", "ipp://server/printers/a@b"},
      {"parallel:/dev/lp0", "parallel:/dev/lp0"},
      {"file:/dev/null", "file:/dev/null"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpPublicURI(c.uri), c.shown) << c.uri;
}

}  // namespace
