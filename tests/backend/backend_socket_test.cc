// The socket backend against a printer stand-in listening on the loopback
// address: data, copies, retries while refused, the half-close, the back
// channel and the errors that end a job.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "backend_runner.h"

using namespace backend_test;
using namespace std::chrono_literals;

namespace {

// One connection as the printer saw it.
struct Connection {
  std::string data;
  bool saw_end = false;  // read() returned 0: the backend half-closed
};

// A printer stand-in: a listening socket on 127.0.0.1 or ::1.
class Printer {
 public:
  // Listens on `port` (0: any free one). False when that fails.
  bool Listen(int family = AF_INET, int port = 0) {
    fd_ = vorn::unique_fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_) return false;
    int one = 1;
    setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(uint16_t(port));
      len = sizeof(*a);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(uint16_t(port));
      len = sizeof(*a);
    }
    if (bind(fd_.get(), reinterpret_cast<sockaddr*>(&ss), len) != 0) return false;
    if (listen(fd_.get(), 8) != 0) return false;
    len = sizeof(ss);
    getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return true;
  }

  int port() const { return port_; }

  // Accepts one connection within `timeout`; invalid when none came.
  vorn::unique_fd Accept(std::chrono::milliseconds timeout) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (poll(&p, 1, int(timeout.count())) <= 0) return vorn::unique_fd();
    return vorn::unique_fd(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // Serves `count` connections in a thread: each is read to its end, then
  // answered with `reply` and closed.
  void Serve(int count, std::string reply) {
    thread_ = std::thread([this, count, reply] {
      for (int i = 0; i < count; i++) {
        vorn::unique_fd c = Accept(20s);
        if (!c) return;
        Connection got;
        got.saw_end = ReadToEnd(c.get(), &got.data, 20s);
        if (got.saw_end && !reply.empty()) vorn::write_all(c.get(), reply.data(), reply.size());
        connections.push_back(std::move(got));
      }
    });
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  ~Printer() { Join(); }

  // Reads until the peer's end of data; false when `timeout` passes first.
  static bool ReadToEnd(int fd, std::string* out, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n == 0) return true;
      if (n < 0) return false;
      out->append(buf, size_t(n));
    }
    return false;
  }

  std::vector<Connection> connections;

 private:
  vorn::unique_fd fd_;
  int port_ = 0;
  std::thread thread_;
};

std::string Uri(int port, const char* host = "127.0.0.1") {
  return std::string("socket://") + host + ":" + std::to_string(port);
}

std::string LastLine(const std::string& text) {
  auto lines = Lines(text);
  return lines.empty() ? std::string() : lines.back();
}

// Index of the first line equal to `line`, or -1.
int LineIndex(const std::string& text, std::string_view line) {
  auto lines = Lines(text);
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i] == line) return int(i);
  }
  return -1;
}

}  // namespace

TEST(SocketBackend, EachCopyIsOneConnectionWithTheWholeFile) {
  Printer printer;
  ASSERT_TRUE(printer.Listen());
  printer.Serve(3, "OK\r\n");
  TempDir dir;
  const std::string data = BinaryData(50000);
  ASSERT_TRUE(WriteFile(dir.file("job"), data));
  const std::string uri = Uri(printer.port());

  Result r = RunBackend(kSocket, JobArgs(uri, "3", dir.file("job")), JobEnv(uri));
  printer.Join();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(printer.connections.size(), 3u);
  for (const Connection& c : printer.connections) {
    EXPECT_TRUE(c.saw_end);
    EXPECT_EQ(c.data.size(), data.size());
    EXPECT_TRUE(c.data == data);
  }
  EXPECT_EQ(Lines(r.err).at(0),
            "INFO: Attempting to connect to host 127.0.0.1 on port " + std::to_string(printer.port()));
  EXPECT_EQ(CountLines(r.err, "PAGE: 1 1"), 3);
  EXPECT_EQ(CountLines(r.err, "INFO: Connected to host, sending print job..."), 3);
  EXPECT_EQ(CountLines(r.err, "INFO: Sending print file, 50000 bytes..."), 3);
  EXPECT_EQ(CountLines(r.err, "INFO: Print file sent, waiting for printer to finish..."), 3);
  // The reply came after the half-close, on the same connection.
  EXPECT_EQ(CountLines(r.err, "INFO: Received 4 bytes of back-channel data!"), 3);
  EXPECT_EQ(CountLines(r.err, "DEBUG: DATA: OK<0D><0A>"), 3);
  EXPECT_LT(LineIndex(r.err, "INFO: Print file sent, waiting for printer to finish..."),
            LineIndex(r.err, "INFO: Received 4 bytes of back-channel data!"));
  EXPECT_EQ(LastLine(r.err), "INFO: Ready to print.");
  EXPECT_EQ(r.out, "");
}

TEST(SocketBackend, StandardInputIsOneCopyWithoutProgressLines) {
  Printer printer;
  ASSERT_TRUE(printer.Listen());
  printer.Serve(1, "");
  TempDir dir;
  const std::string data = BinaryData(20000);
  ASSERT_TRUE(WriteFile(dir.file("stdin"), data));
  const std::string uri = Uri(printer.port());

  Result r = RunBackend(kSocket, JobArgs(uri, "4"), JobEnv(uri), dir.file("stdin"));
  printer.Join();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(printer.connections.size(), 1u);
  EXPECT_TRUE(printer.connections[0].data == data);
  EXPECT_EQ(CountPrefix(r.err, "PAGE:"), 0);
  EXPECT_EQ(CountPrefix(r.err, "INFO: Sending print file"), 0);
  EXPECT_EQ(CountPrefix(r.err, "INFO: Received"), 0);
  EXPECT_EQ(LastLine(r.err), "INFO: Ready to print.");
}

TEST(SocketBackend, NoCopiesOpenNoConnection) {
  Printer printer;
  ASSERT_TRUE(printer.Listen());
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("job"), "data"));
  const std::string uri = Uri(printer.port());
  Result r = RunBackend(kSocket, JobArgs(uri, "0", dir.file("job")), JobEnv(uri));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(printer.Accept(0ms));
  EXPECT_EQ(LastLine(r.err), "INFO: Ready to print.");
}

TEST(SocketBackend, RetriesWhileRefusedUntilThePrinterListens) {
  // A port that refuses: bound a moment ago and released.
  int port = 0;
  {
    Printer probe;
    ASSERT_TRUE(probe.Listen());
    port = probe.port();
  }
  TempDir dir;
  const std::string data = BinaryData(3000);
  ASSERT_TRUE(WriteFile(dir.file("job"), data));
  const std::string uri = Uri(port);
  Child child;
  ASSERT_TRUE(Start(&child, kSocket, JobArgs(uri, "1", dir.file("job")), JobEnv(uri), -1));
  ASSERT_TRUE(WaitForStderr(&child, "INFO: Network host '127.0.0.1' is busy; will retry in 5 seconds...\n", 10s))
      << child.err_text;

  // The first retry comes 5 seconds later; by then the printer listens.
  Printer printer;
  ASSERT_TRUE(printer.Listen(AF_INET, port));
  printer.Serve(1, "");
  ASSERT_TRUE(Finish(&child, 20s));
  printer.Join();
  EXPECT_EQ(child.status, 0) << child.err_text;
  ASSERT_EQ(printer.connections.size(), 1u);
  EXPECT_TRUE(printer.connections[0].data == data);
  EXPECT_EQ(CountPrefix(child.err_text, "INFO: Network host"), 1);
  EXPECT_EQ(LastLine(child.err_text), "INFO: Ready to print.");
}

// A job whose print file is a FIFO, so the test decides when each block is
// read: the backend runs against a listening printer, `writer` feeds it.
class SocketBackendFifo : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fifo = dir.file("job");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(printer.Listen());
    const std::string uri = Uri(printer.port());
    ASSERT_TRUE(Start(&child, kSocket, JobArgs(uri, "1", fifo), JobEnv(uri), -1));
    writer.reset(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer);
  }

  TempDir dir;
  Printer printer;
  Child child;
  vorn::unique_fd writer;
};

TEST_F(SocketBackendFifo, BackChannelDataReplacesTheProgressLine) {

  vorn::unique_fd conn = printer.Accept(10s);
  ASSERT_TRUE(conn);
  ASSERT_EQ(vorn::write_all(writer.get(), "first", 5), 0);
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < 5 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{conn.get(), POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[64];
    ssize_t n = read(conn.get(), buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  ASSERT_EQ(got, "first");
  // The printer reports while the job is still coming.
  ASSERT_EQ(vorn::write_all(conn.get(), "OK\r\n", 4), 0);
  ASSERT_EQ(vorn::write_all(writer.get(), "second", 6), 0);
  writer.reset();
  ASSERT_TRUE(Printer::ReadToEnd(conn.get(), &got, 10s));
  conn.reset();
  ASSERT_TRUE(Finish(&child, 20s));

  EXPECT_EQ(child.status, 0) << child.err_text;
  EXPECT_EQ(got, "firstsecond");
  EXPECT_EQ(CountLines(child.err_text, "INFO: Received 4 bytes of back-channel data!"), 1);
  EXPECT_EQ(CountLines(child.err_text, "DEBUG: DATA: OK<0D><0A>"), 1);
  // Two blocks: one progress line, the other gave way to the report.
  EXPECT_EQ(CountPrefix(child.err_text, "INFO: Sending print file, "), 1) << child.err_text;
  EXPECT_LT(LineIndex(child.err_text, "DEBUG: DATA: OK<0D><0A>"),
            LineIndex(child.err_text, "INFO: Print file sent, waiting for printer to finish..."));
}

TEST_F(SocketBackendFifo, ResetConnectionFailsTheJob) {
  vorn::unique_fd conn = printer.Accept(10s);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(WaitForStderr(&child, "INFO: Connected to host, sending print job...\n", 10s));
  // The printer drops the connection with a reset before any data.
  linger hard{1, 0};
  setsockopt(conn.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  conn.reset();
  std::this_thread::sleep_for(100ms);
  const std::string block = BinaryData(4000);
  ASSERT_EQ(vorn::write_all(writer.get(), block.data(), block.size()), 0);
  writer.reset();
  ASSERT_TRUE(Finish(&child, 20s));

  EXPECT_EQ(child.status, 1) << child.err_text;
  EXPECT_EQ(CountPrefix(child.err_text, "ERROR: Unable to send print file to printer: "), 1)
      << child.err_text;
  EXPECT_EQ(CountLines(child.err_text, "INFO: Ready to print."), 0);
  EXPECT_EQ(LastLine(child.err_text), "ERROR: Print file was not sent completely!");
}

TEST(SocketBackend, ReachesAnIpv6OnlyPrinter) {
  Printer printer;
  if (!printer.Listen(AF_INET6)) GTEST_SKIP() << "no IPv6 loopback here";
  printer.Serve(1, "");
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("job"), "over six\n"));
  const std::string uri = Uri(printer.port(), "[::1]");
  Result r = RunBackend(kSocket, JobArgs(uri, "1", dir.file("job")), JobEnv(uri));
  printer.Join();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(printer.connections.size(), 1u);
  EXPECT_EQ(printer.connections[0].data, "over six\n");
}

TEST(SocketBackend, NoPortMeans9100) {
  Printer printer;
  if (!printer.Listen(AF_INET, 9100)) GTEST_SKIP() << "port 9100 is taken";
  printer.Serve(1, "");
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("job"), "to the default port"));
  const std::string uri = "socket://127.0.0.1";
  Result r = RunBackend(kSocket, JobArgs(uri, "1", dir.file("job")), JobEnv(uri));
  printer.Join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.err).at(0), "INFO: Attempting to connect to host 127.0.0.1 on port 9100");
  ASSERT_EQ(printer.connections.size(), 1u);
  EXPECT_EQ(printer.connections[0].data, "to the default port");
}

TEST(SocketBackend, UnusableUrisEndTheJobAtOnce) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.file("job"), "data"));
  static const struct {
    const char* uri;
    const char* error;
  } cases[] = {
      {"socket://no-such-printer.invalid:9100",
       "ERROR: Unable to locate printer 'no-such-printer.invalid' - Host not found.\n"},
      {"socket://", "ERROR: Unable to locate printer '' - Host not found.\n"},
      {"socket://127.0.0.1:99999", "ERROR: Bad device URI \"socket://127.0.0.1:99999\"!\n"},
      {"socket://127.0.0.1:nine", "ERROR: Bad device URI \"socket://127.0.0.1:nine\"!\n"},
      {"socket://[::1", "ERROR: Bad device URI \"socket://[::1\"!\n"},
      // Whatever goes wrong, the job's log never gets the password.
      {"socket://joe:secret@127.0.0.1:nine", "ERROR: Bad device URI \"socket://127.0.0.1:nine\"!\n"},
  };
  for (const auto& c : cases) {
    Result r = RunBackend(kSocket, JobArgs(c.uri, "1", dir.file("job")), JobEnv(c.uri));
    EXPECT_EQ(r.status, 1) << c.uri;
    EXPECT_EQ(r.err, c.error) << c.uri;
  }
}
