// The local-device backends (parallel, serial, usb, scsi) run as the
// scheduler runs them, printing to stand-ins for their devices: a
// pseudo-terminal, the one character device below /dev a test can make.
// Plain files, links and paths outside /dev are refused as devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "backend_runner.h"

using namespace backend_test;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal standing in for a port: the backend opens the slave by
// its path (/dev/pts/N), the test reads what arrives at the master. The line
// is raw, so what the backend writes arrives byte for byte.
struct Pty {
  vorn::unique_fd master;
  vorn::unique_fd slave;  // held open so the master never sees a hang-up
  std::string slave_path;

  bool Open() {
    master = vorn::unique_fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return false;
    const char* name = ptsname(master.get());
    if (!name) return false;
    slave_path = name;
    slave = vorn::unique_fd(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return false;
    termios t{};
    if (tcgetattr(slave.get(), &t) != 0) return false;
    cfmakeraw(&t);
    return tcsetattr(slave.get(), TCSANOW, &t) == 0;
  }

  // Reads from the master until `want` bytes have come or `timeout` passes.
  std::string ReadBytes(size_t want, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master.get(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[8192];
      ssize_t n = read(master.get(), buf, sizeof(buf));
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
};

std::string Usage(const std::string& name) {
  return "Usage: " + name + " job-id user title copies options [file]\n";
}

std::string LastLine(const std::string& text) {
  auto lines = Lines(text);
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace

TEST(DeviceListing, ListsTheStandInPorts) {
  TempDir dev;
  ASSERT_FALSE(dev.path().empty());
  Pty pty;
  ASSERT_TRUE(pty.Open());
  ASSERT_EQ(mkdir(dev.file("usb").c_str(), 0755), 0);
  for (const char* f : {"lp0", "lp2", "lp7", "tty00", "usblp0", "usblp1", "usb/lp0", "usb/hiddev0", "ttyS0"}) {
    ASSERT_TRUE(WriteFile(dev.file(f), "")) << f;
  }
  ASSERT_EQ(symlink(pty.slave_path.c_str(), dev.file("tty01").c_str()), 0);
  const std::string d = dev.path();

  const struct {
    const char* program;
    std::vector<std::string> lines;  // in any order
  } cases[] = {
      {kParallel,
       {"direct parallel:" + d + "/lp0 \"Unknown\" \"Parallel Port #1\"",
        "direct parallel:" + d + "/lp2 \"Unknown\" \"Parallel Port #3\""}},
      {kSerial,
       {"serial serial:" + d + "/tty00?baud=115200 \"Unknown\" \"Serial Port #1\"",
        "serial serial:" + d + "/tty01?baud=115200 \"Unknown\" \"Serial Port #2\""}},
      {kScsi, {}},
      {kSocket, {"network socket \"Unknown\" \"AppSocket/HP JetDirect\""}},
  };
  for (const auto& c : cases) {
    Result r = RunBackend(c.program, {c.program}, JobEnv("", {"VORN_BACKEND_DEVDIR=" + d}));
    SCOPED_TRACE(c.program);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto got = Lines(r.out);
    std::sort(got.begin(), got.end());
    auto want = c.lines;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    if (!r.out.empty()) {
      EXPECT_EQ(r.out.back(), '\n');
    }
  }

  // USB ports are numbered in directory order, which the file system picks;
  // the "usb/lp" ports come after the "usblp" ones.
  Result r = RunBackend(kUsb, {kUsb}, JobEnv("", {"VORN_BACKEND_DEVDIR=" + d}));
  EXPECT_EQ(r.status, 0);
  auto got = Lines(r.out);
  std::sort(got.begin(), got.end());
  std::vector<std::string> a = {"direct usb:" + d + "/usb/lp0 \"Unknown\" \"USB Printer #3\"",
                                "direct usb:" + d + "/usblp0 \"Unknown\" \"USB Printer #1\"",
                                "direct usb:" + d + "/usblp1 \"Unknown\" \"USB Printer #2\""};
  std::vector<std::string> b = {"direct usb:" + d + "/usb/lp0 \"Unknown\" \"USB Printer #3\"",
                                "direct usb:" + d + "/usblp0 \"Unknown\" \"USB Printer #2\"",
                                "direct usb:" + d + "/usblp1 \"Unknown\" \"USB Printer #1\""};
  EXPECT_TRUE(got == a || got == b) << r.out;
}

TEST(DeviceListing, NoPortsNoLines) {
  TempDir dev;
  for (const char* program : {kParallel, kSerial, kUsb, kScsi}) {
    Result r = RunBackend(program, {program}, JobEnv("", {"VORN_BACKEND_DEVDIR=" + dev.path()}));
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.out, "") << program;
  }
}

TEST(StartUp, WrongArgumentCountGivesTheUsageLine) {
  static const struct {
    const char* program;
    const char* uri;
    std::string usage;
  } cases[] = {
      {kParallel, "parallel:/dev/lp0", Usage("parallel")},
      {kSerial, "serial:/dev/tty00", Usage("serial")},
      {kUsb, "usb:/dev/usblp0", Usage("USB")},
      {kScsi, "scsi:/dev/sg0", "Usage: scsi:/dev/file job-id user title copies options [file]\n"},
      {kSocket, "socket://127.0.0.1", Usage("socket://127.0.0.1")},
  };
  for (const auto& c : cases) {
    for (size_t argc : {2u, 5u, 8u}) {
      auto argv = JobArgs(c.uri, "1", "/etc/hostname");
      argv.resize(argc, "extra");
      Result r = RunBackend(c.program, argv, JobEnv(c.uri));
      SCOPED_TRACE(std::string(c.uri) + " argc " + std::to_string(argc));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.usage);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(StartUp, MissingPrintFile) {
  TempDir dir;
  const std::string missing = dir.file("nothing-here");
  for (const char* program : {kParallel, kSerial, kUsb, kScsi, kSocket}) {
    Result r = RunBackend(program, JobArgs("parallel:/dev/null", "1", missing), JobEnv("parallel:/dev/null"));
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(r.err, "ERROR: unable to open print file: No such file or directory\n") << program;
  }
}

// A device stand-in that a backend prints to, and how to read back what it
// received.
struct Device {
  const char* name;
  const char* program;
};
void PrintTo(const Device& d, std::ostream* os) { *os << d.name; }

class PrintTest : public ::testing::TestWithParam<Device> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(pty_.Open());
    uri_ = std::string(GetParam().name) + ":" + pty_.slave_path;
  }

  // Runs the backend and returns what reached the device.
  std::string Print(const std::vector<std::string>& argv, const std::string& stdin_path,
                    size_t expected, Result* r) {
    vorn::unique_fd input(open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                               O_RDONLY | O_CLOEXEC));
    Child c;
    if (!input || !Start(&c, GetParam().program, argv, JobEnv(uri_), input.get())) return "";
    input.reset();
    std::string got;
    // A backend blocks while the pseudo-terminal is full, so the master is
    // read while it runs.
    std::thread reader([&] { got = pty_.ReadBytes(expected, 20s); });
    Finish(&c, 25s);
    reader.join();
    r->status = c.done ? c.status : -1000;
    r->out = c.out_text;
    r->err = c.err_text;
    return got;
  }

  TempDir dir_;
  Pty pty_;
  std::string uri_;
};

TEST_P(PrintTest, NamedFileCopiesArriveByteForByte) {
  const std::string data = BinaryData(20000);
  const std::string file = dir_.file("job.bin");
  ASSERT_TRUE(WriteFile(file, data));
  Result r;
  std::string got = Print(JobArgs(uri_, "3", file), "", data.size() * 3, &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got.size(), data.size() * 3);
  EXPECT_TRUE(got == data + data + data);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CountLines(r.err, "PAGE: 1 1"), 3);
  EXPECT_EQ(CountLines(r.err, "INFO: Sending print file, 20000 bytes..."), 3);
  EXPECT_EQ(LastLine(r.err), "INFO: Ready to print.");
  EXPECT_EQ(CountPrefix(r.err, "ERROR:"), 0) << r.err;
}

TEST_P(PrintTest, StandardInputIsOneCopyWithoutProgressLines) {
  const std::string data = BinaryData(30000);
  const std::string file = dir_.file("stdin.bin");
  ASSERT_TRUE(WriteFile(file, data));
  Result r;
  std::string got = Print(JobArgs(uri_, "3"), file, data.size(), &r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(CountPrefix(r.err, "PAGE:"), 0);
  EXPECT_EQ(CountPrefix(r.err, "INFO: Sending print file"), 0);
  EXPECT_EQ(LastLine(r.err), "INFO: Ready to print.");
}

TEST_P(PrintTest, NoCopiesSendNothing) {
  const std::string file = dir_.file("job.txt");
  ASSERT_TRUE(WriteFile(file, "hello\n"));
  for (const char* copies : {"0", "-2"}) {
    Result r;
    std::string got = Print(JobArgs(uri_, copies, file), "", 0, &r);
    EXPECT_EQ(r.status, 0) << copies;
    EXPECT_EQ(got, "") << copies;
    EXPECT_EQ(r.err, "INFO: Ready to print.\n") << copies;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PrintTest,
                         ::testing::Values(Device{"parallel", kParallel}, Device{"usb", kUsb},
                                           Device{"serial", kSerial}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Serial, ChunkSizeFollowsTheRate) {
  static const struct {
    const char* options;
    size_t data;
    std::vector<std::string> progress;  // the "INFO: Sending" byte counts
    const char* warning;                // expected first line, or nullptr
  } cases[] = {
      {"", 200, {"96", "192", "200"}, nullptr},
      {"?baud=1200+bits=8+parity=none+flow=none", 30, {"12", "24", "30"}, nullptr},
      {"?baud=115200", 2500, {"1152", "2304", "2500"}, "WARNING: Unsupported baud rate 115200!"},
      {"?baud=57600+bits=7+parity=odd", 600, {"576", "600"}, "WARNING: Unsupported baud rate 57600!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Pty pty;
    ASSERT_TRUE(pty.Open());
    TempDir dir;
    const std::string data = BinaryData(c.data);
    ASSERT_TRUE(WriteFile(dir.file("job"), data));
    const std::string uri = "serial:" + pty.slave_path + c.options;
    Child child;
    ASSERT_TRUE(Start(&child, kSerial, JobArgs(uri, "1", dir.file("job")), JobEnv(uri), -1));
    std::string got = pty.ReadBytes(data.size(), 20s);
    ASSERT_TRUE(Finish(&child, 20s));
    EXPECT_EQ(child.status, 0) << child.err_text;
    EXPECT_TRUE(got == data);
    std::vector<std::string> progress;
    for (const std::string& line : Lines(child.err_text)) {
      const std::string prefix = "INFO: Sending print file, ";
      if (line.compare(0, prefix.size(), prefix) == 0) {
        progress.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
      }
    }
    EXPECT_EQ(progress, c.progress);
    if (c.warning) {
      EXPECT_EQ(Lines(child.err_text).at(0), c.warning);
    }
  }
}

TEST(OpenFailure, OtherErrorsEndTheJob) {
  TempDir dir;
  TempDir shm("/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, "data"));
  const struct {
    const char* program;
    std::string uri;
    std::string error;
  } cases[] = {
      {kParallel, "parallel:" + shm.path(),
       "ERROR: Unable to open parallel port device file \"" + shm.path() + "\": Is a directory\n"},
      {kSerial, "serial:" + shm.path() + "?baud=9600",
       "ERROR: Unable to open serial port device file \"" + shm.path() + "\": Is a directory\n"},
      {kSerial, "serial:" + shm.path() + "/absent",
       "ERROR: Unable to open serial port device file \"" + shm.path() +
           "/absent\": No such file or directory\n"},
      {kUsb, "usb:" + shm.path(), "ERROR: Unable to open USB device \"usb:" + shm.path() + "\": Is a directory\n"},
      {kUsb, "usb://acme/inkwell", "ERROR: Unable to open USB device \"usb://acme/inkwell\": No such device\n"},
      {kUsb, "usb://joe:secret@acme/inkwell",
       "ERROR: Unable to open USB device \"usb://acme/inkwell\": No such device\n"},
      {kUsb, "usb:" + dir.path() + "/usblp0",
       "ERROR: Unable to open USB device \"usb:" + dir.path() + "/usblp0\": No such device\n"},
  };
  for (const auto& c : cases) {
    Result r = RunBackend(c.program, JobArgs(c.uri, "1", file), JobEnv(c.uri));
    EXPECT_EQ(r.status, 1) << c.uri;
    EXPECT_EQ(r.err, c.error) << c.uri;
  }
}

TEST(OpenFailure, AbsentPrinterIsWaitedForUntilStopped) {
  TempDir dir;
  TempDir shm("/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, "data"));
  const struct {
    const char* program;
    std::string uri;
  } cases[] = {
      {kParallel, "parallel:" + shm.path() + "/lp9"},
      {kUsb, "usb:" + shm.path() + "/usblp9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Child child;
    ASSERT_TRUE(Start(&child, c.program, JobArgs(c.uri, "1", file), JobEnv(c.uri), -1));
    EXPECT_TRUE(WaitForStderr(&child, "INFO: Printer not connected; will retry in 30 seconds...\n", 10s))
        << child.err_text;
    // Printing a named file keeps the default SIGTERM: stopping the job ends
    // the wait.
    kill(child.pid, SIGTERM);
    ASSERT_TRUE(Finish(&child, 10s));
    EXPECT_EQ(child.status, -SIGTERM);
  }
}

TEST(WriteFailure, DroppedDataFailsTheJob) {
  // /dev/full takes the open and refuses every write.
  TempDir dir;
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, BinaryData(10000)));
  Result r = RunBackend(kParallel, JobArgs("parallel:/dev/full", "1", file), JobEnv("parallel:/dev/full"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(CountLines(r.err, "ERROR: Unable to send print file to printer: No space left on device"), 2);
  EXPECT_EQ(CountLines(r.err, "INFO: Sending print file, 10000 bytes..."), 1);
  EXPECT_EQ(CountLines(r.err, "INFO: Ready to print."), 0);
  EXPECT_EQ(LastLine(r.err), "ERROR: Print file was not sent completely!");
}

TEST(Signals, StandardInputJobIgnoresSigterm) {
  Pty pty;
  ASSERT_TRUE(pty.Open());
  const std::string uri = "parallel:" + pty.slave_path;
  Child child;
  ASSERT_TRUE(Start(&child, kParallel, JobArgs(uri, "1"), JobEnv(uri), -1));
  ASSERT_TRUE(vorn::write_all(child.in.get(), "first ", 6) == 0);
  // Once the first data reached the device the backend is in its copy loop.
  ASSERT_EQ(pty.ReadBytes(6, 10s), "first ");
  kill(child.pid, SIGTERM);
  ASSERT_TRUE(vorn::write_all(child.in.get(), "second", 6) == 0);
  EXPECT_EQ(pty.ReadBytes(6, 10s), "second");
  ASSERT_TRUE(Finish(&child, 10s));
  EXPECT_EQ(child.status, 0);
}

TEST(Scsi, NoTransferStepFailsQuietly) {
  TempDir dir;
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, "data"));
  ASSERT_TRUE(WriteFile(dir.file("sg0"), ""));
  const std::string uri = "scsi:" + dir.file("sg0") + "?x=1";
  Result r = RunBackend(kScsi, JobArgs(uri, "1", file), JobEnv(uri));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir.file("sg0")), "");
}

namespace {

// A symbolic link at `link` pointing at `target`.
bool Symlink(const std::string& target, const std::string& link) { return symlink(target.c_str(), link.c_str()) == 0; }

}  // namespace

// The backends run as root: a device URI naming a plain file, a link to one
// or a path climbing out of /dev must not make them write (or truncate) it.
TEST(LocalDevice, OnlyCharacterDevicesBelowDevAreOpened) {
  TempDir dir;
  TempDir shm("/dev/shm");
  ASSERT_FALSE(shm.path().empty());
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, "overwrite"));
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(WriteFile(victim, "precious"));
  ASSERT_TRUE(WriteFile(shm.file("plain"), "precious"));
  ASSERT_TRUE(Symlink(victim, shm.file("link")));
  // "/dev/shm/NAME/../../.." is "/": the rest leads to the victim.
  const std::string climb = shm.path() + "/../../.." + victim;
  const std::string parallel_error = "ERROR: Unable to open parallel port device file \"";
  const struct {
    const char* program;
    std::string uri;
    std::string error;
  } cases[] = {
      {kParallel, "parallel:" + victim, parallel_error + victim + "\": No such device\n"},
      {kParallel, "parallel:" + shm.file("plain"), parallel_error + shm.file("plain") + "\": No such device\n"},
      {kParallel, "parallel:" + shm.file("link"), parallel_error + shm.file("link") + "\": No such device\n"},
      {kParallel, "parallel:" + climb, parallel_error + climb + "\": No such device\n"},
      {kUsb, "usb:/dev/.." + victim, "ERROR: Unable to open USB device \"usb:/dev/.." + victim + "\": No such device\n"},
      {kUsb, "usb:" + shm.file("link"), "ERROR: Unable to open USB device \"usb:" + shm.file("link") + "\": No such device\n"},
      {kSerial, "serial:" + shm.file("link") + "?baud=9600",
       "ERROR: Unable to open serial port device file \"" + shm.file("link") + "\": No such device\n"},
      {kSerial, "serial:/dev/.." + victim,
       "ERROR: Unable to open serial port device file \"/dev/.." + victim + "\": No such device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    Result r = RunBackend(c.program, JobArgs(c.uri, "1", file), JobEnv(c.uri));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(shm.file("plain")), "precious");
  }
}

// Print data that cannot be read was not printed: the backend fails.
TEST(ReadFailure, UnreadableInputFailsTheJob) {
  TempDir dir;
  Pty pty;
  ASSERT_TRUE(pty.Open());
  const std::string uri = "parallel:" + pty.slave_path;
  // read() on a directory fails with EISDIR.
  vorn::unique_fd input(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(input);
  Child child;
  ASSERT_TRUE(Start(&child, kParallel, JobArgs(uri, "1"), JobEnv(uri), input.get()));
  input.reset();
  ASSERT_TRUE(Finish(&child, 10s));
  EXPECT_EQ(child.status, 1);
  EXPECT_EQ(CountLines(child.err_text, "ERROR: Unable to read print data: Is a directory"), 1) << child.err_text;
  EXPECT_EQ(LastLine(child.err_text), "ERROR: Print file was not sent completely!");
}

// The scheduler gives a backend its device URI without the password in
// argv[0], which anyone can read; the whole URI comes in DEVICE_URI.
TEST(StartUp, TheDeviceUriComesFromTheEnvironment) {
  TempDir dir;
  Pty pty;
  ASSERT_TRUE(pty.Open());
  const std::string file = dir.file("job");
  ASSERT_TRUE(WriteFile(file, "data"));
  const std::string uri = "parallel:" + pty.slave_path;
  Child child;
  // argv[0] names a device that does not exist; the environment's is used.
  ASSERT_TRUE(Start(&child, kParallel, JobArgs("parallel:/dev/absent-device", "1", file), JobEnv(uri), -1));
  EXPECT_EQ(pty.ReadBytes(4, 10s), "data");
  ASSERT_TRUE(Finish(&child, 10s));
  EXPECT_EQ(child.status, 0) << child.err_text;
}
