// Hostile and broken input against a real vornd: device URIs that name no
// backend or a file, links planted where a file device writes, a damaged
// printers.conf, passwords in device URIs, option values and attribute names
// that try to add options, overlong status lines, control characters bound
// for the logs, requests that would wedge a printing job, signals from
// outside, and requests posted to the wrong path. Each test starts from the
// input that broke the naive behaviour.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "jobrun_server.h"
#include "vorn/ipp.h"
#include "vorn/options.h"

namespace {

using namespace e2e;


// The backend of these tests: waits while "backend-hold" exists, keeps its
// options (argv[5]) in options.<job>, copies status.<job> to its standard
// error, reports one page and keeps what it printed in printed.<job>.
const char kBackend[] = R"(#!/bin/sh
root="$VORN_SERVERROOT"
i=0
while [ -e "$root/backend-hold" ] && [ $i -lt 600 ]; do
  sleep 0.05
  i=$((i + 1))
done
printf '%s' "$5" > "$root/options.$1"
printf '%s' "$DEVICE_URI" > "$root/device-uri.$1"
if [ -e "$root/status.$1" ]; then cat "$root/status.$1" >&2; fi
if [ $# = 6 ]; then cat "$6"; else cat; fi > "$root/printed.$1"
echo "PAGE: 1 1" >&2
exit 0
)";

class Harden : public JobRun {
 protected:
  void SetUp() override {
    JobRun::SetUp();
    ASSERT_TRUE(WriteFile(root_.file("bin/backend/test"), kBackend, 0755));
    ::chmod(root_.file("bin/backend/test").c_str(), 0755);
  }

  Reply Send(int op, const std::vector<std::string>& args) { return RunSubmit(node_, root_.port(), op, args); }

  // A document file in the server root, as a submit_client.js argument.
  std::string Document(const std::string& name, const std::string& content) {
    EXPECT_TRUE(WriteFile(root_.file(name), content));
    return "@" + root_.file(name);
  }

  std::string PrinterState(const std::string& name) { return PrinterAttrs(name).value(1, "printer-state"); }

  // The lines of `log` that do not start with `start`.
  static std::vector<std::string> ForeignLines(const std::string& log, const std::string& start) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(at, end - at);
      if (line.compare(0, start.size(), start) != 0) out.push_back(line);
      at = end + 1;
    }
    return out;
  }
};

std::string PrinterUri(const std::string& name) { return "printer-uri=45:ipp://localhost/printers/" + name; }

// ---- Device URIs are checked when printers.conf is loaded ----

TEST_F(Harden, DeviceUrisAreCheckedWhenLoaded) {
  const std::string out = root_.file("out.prn");
  const struct {
    const char* name;
    std::string uri;
    bool file_device;   // FileDevice setting
    const char* state;  // printer-state after the load
    const char* why;    // in the state message, "" when accepted
  } cases[] = {
      {"good", "test://dev/q", false, "3", ""},
      {"climb", "../../../bin/sh:/x", false, "5", "bad scheme \"../../../bin/sh\""},
      {"dot", ".hidden:/x", false, "5", "bad scheme \".hidden\""},
      {"noscheme", "lp0", false, "5", "no scheme"},
      {"tofile", "file:" + out, false, "5", "file devices are disabled (FileDevice)"},
      {"devnull", "file:/dev/null", false, "3", ""},
      {"allowed", "file:" + out, true, "3", ""},
      {"relative", "file:out.prn", true, "5", "file device path is not absolute"},
  };
  for (bool file_device : {false, true}) {
    SCOPED_TRACE(file_device ? "FileDevice On" : "FileDevice Off");
    std::vector<PrinterSpec> printers;
    for (const auto& c : cases)
      if (c.file_device == file_device) printers.push_back({c.name, c.uri, false});
    Printers(printers);
    Configure(file_device ? "" : "FileDevice Off\n");
    Vornd vornd(root_);
    ASSERT_TRUE(vornd.StartForeground()) << vornd.Stderr();
    for (const auto& c : cases) {
      if (c.file_device != file_device) continue;
      SCOPED_TRACE(c.name);
      Reply r = PrinterAttrs(c.name);
      EXPECT_EQ(r.value(1, "printer-state"), c.state) << r.raw;
      if (*c.why) {
        EXPECT_EQ(r.value(1, "printer-state-message"), std::string("Device URI refused: ") + c.why + ".");
        EXPECT_TRUE(root_.WaitForLog("Printer " + std::string(c.name) + ": device URI \"" + c.uri + "\" refused - " +
                                     c.why + "."));
      }
    }
    ASSERT_EQ(vornd.Stop(), 0);
  }
  // The refused printers were kept: nothing of the file is lost.
  const std::string conf = ReadFile(root_.file("printers.conf"));
  EXPECT_NE(conf.find("DeviceURI file:out.prn"), std::string::npos) << conf;
}

TEST_F(Harden, AJobOnARefusedDeviceUriStartsNothing) {
  Configure("FileDevice Off\n");
  Printers({{"tofile", "file:" + root_.file("out.prn"), false}});
  Job(1, "tofile", {"JR: one\n"});
  Start();
  ASSERT_TRUE(root_.WaitForLog("refused - file devices are disabled (FileDevice).")) << root_.ErrorLog();
  // The printer is stopped: the job waits and nothing is written.
  EXPECT_EQ(PrinterState("tofile"), "5");
  EXPECT_EQ(JobState(1), "3");
  EXPECT_FALSE(FileExists(root_.file("out.prn")));
  EXPECT_EQ(root_.ErrorLog().find("Started "), std::string::npos) << root_.ErrorLog();
}

// ---- File devices never follow a planted link ----

TEST_F(Harden, AFileDeviceIsNeverALinkToAnotherFile) {
  std::filesystem::create_directories(root_.file("shared"));
  const std::string victim = root_.file("victim");
  ASSERT_TRUE(WriteFile(victim, "precious\n", 0600));
  const struct {
    const char* printer;
    bool symbolic;
  } cases[] = {{"p1", true}, {"p2", false}};
  std::vector<PrinterSpec> printers;
  int id = 0;
  for (const auto& c : cases) {
    const std::string at = root_.file("shared/" + std::string(c.printer) + ".prn");
    printers.push_back({c.printer, "file:" + at, false});
    ASSERT_EQ(c.symbolic ? ::symlink(victim.c_str(), at.c_str()) : ::link(victim.c_str(), at.c_str()), 0);
    Job(++id, c.printer, {"JR: overwrite\n"});
  }
  Printers(printers);
  Start();
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbolic ? "symbolic link" : "hard link");
    ++id;
    ASSERT_TRUE(WaitUntil([&] { return PrinterState(c.printer) == "5"; })) << root_.ErrorLog();
    EXPECT_EQ(JobState(id), "3");
    EXPECT_NE(PrinterAttrs(c.printer).value(1, "printer-state-message").find("Unable to open"), std::string::npos);
  }
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

// ---- A damaged printers.conf loses nothing ----

TEST_F(Harden, ADamagedBlockIsSkippedAndTheFileKeptBeforeTheFirstSave) {
  // alpha's backend fails: the printer stops, which saves printers.conf.
  ASSERT_TRUE(WriteFile(root_.file("bin/backend/fail"), "#!/bin/sh\necho 'ERROR: unplugged' >&2\nexit 1\n", 0755));
  ::chmod(root_.file("bin/backend/fail").c_str(), 0755);
  const std::string alpha = "<Printer alpha>\nDeviceURI fail://dev/a\nState Idle\nAccepting Yes\n</Printer>\n";
  const std::string gamma = "<Printer gamma>\nDeviceURI test://dev/c\nState Idle\nAccepting Yes\n</Printer>\n";
  const struct {
    const char* what;
    std::string broken;
  } cases[] = {
      {"header without \">\"", "<Printer beta\nDeviceURI test://dev/b\n</Printer>\n"},
      {"block never closed", "<Printer beta>\nDeviceURI test://dev/b\n"},
      {"stray lines between blocks", "Info stray\n</Printer>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : std::filesystem::directory_iterator(root_.path()))
      if (e.path().filename().string().starts_with("printers.conf.")) std::filesystem::remove(e.path());
    const std::string damaged = alpha + c.broken + gamma;
    ASSERT_TRUE(WriteFile(root_.file("printers.conf"), damaged));
    Job(1, "alpha", {"JR: one\n"});
    {
      Vornd vornd(root_);
      ASSERT_TRUE(vornd.StartForeground()) << vornd.Stderr();
      EXPECT_EQ(PrinterState("gamma"), "3") << root_.ErrorLog();
      EXPECT_EQ(PrinterAttrs("beta").status, "0x0406");
      ASSERT_TRUE(WaitUntil([&] { return PrinterState("alpha") == "5"; })) << root_.ErrorLog();
      ASSERT_EQ(vornd.Stop(), 0);
    }
    std::string kept;
    for (const auto& e : std::filesystem::directory_iterator(root_.path()))
      if (e.path().filename().string().starts_with("printers.conf.damaged-")) kept = e.path().string();
    ASSERT_NE(kept, "") << root_.ErrorLog();
    EXPECT_EQ(ReadFile(kept), damaged);
    EXPECT_TRUE(root_.WaitForLog("printers.conf had errors when it was loaded; it is kept as " + kept + "."));
    const std::string saved = ReadFile(root_.file("printers.conf"));
    EXPECT_NE(saved.find("<Printer alpha>\nInfo alpha\nDeviceURI fail://dev/a\nState Stopped\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<Printer gamma>\nInfo gamma\nDeviceURI test://dev/c\nState Idle\n"), std::string::npos) << saved;
    std::filesystem::remove(root_.file("spool/c00001"));
    std::filesystem::remove(root_.file("spool/d00001-001"));
  }
}

// ---- Passwords in device URIs stay private ----

// What ps shows of a process: its command line, NULs as blanks.
std::string CommandLine(pid_t pid, const char* which = "cmdline") {
  std::string text = ReadFile("/proc/" + std::to_string(pid) + "/" + which);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

TEST_F(Harden, DevicePasswordsReachOnlyTheBackend) {
  const struct {
    const char* printer;
    std::string uri;
    std::string shown;  // device-uri, the filters' DEVICE_URI, the backend's argv[0]
  } cases[] = {
      {"plain", "test://joe:s3cret@print.example.net/q", "test://print.example.net/q"},
      {"slash", "test://joe:s3/cret@print.example.net:9100/q", "test://print.example.net:9100/q"},
      {"query", "test://joe:s3?cret@print.example.net/q", "test://print.example.net/q"},
      {"hash", "test://joe:s3#cret@print.example.net/q", "test://print.example.net/q"},
      {"at", "test://joe:s3@cret@print.example.net/q", "test://print.example.net/q"},
  };
  std::vector<PrinterSpec> printers;
  int id = 0;
  for (const auto& c : cases) {
    printers.push_back({c.printer, c.uri, true});
    Job(++id, c.printer, {"JR: secret\n"});
  }
  Printers(printers);
  // The last filter keeps the DEVICE_URI it was given.
  ASSERT_TRUE(WriteFile(root_.file("bin/filter/quote"),
                        "#!/bin/sh\nprintf '%s' \"$DEVICE_URI\" > \"$VORN_SERVERROOT/filter-uri.$1\"\ncat\n", 0755));
  ::chmod(root_.file("bin/filter/quote").c_str(), 0755);
  Start();
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ++id;
    EXPECT_EQ(PrinterAttrs(c.printer).value(1, "device-uri"), c.shown);
    ASSERT_TRUE(WaitForJobState(id, "9")) << root_.ErrorLog();
    EXPECT_EQ(ReadFile(root_.file("device-uri." + std::to_string(id))), c.uri);
    EXPECT_EQ(ReadFile(root_.file("filter-uri." + std::to_string(id))), c.shown);
    EXPECT_NE(root_.ErrorLog().find("Started backend " + root_.file("bin/backend/test")), std::string::npos);
  }
  // The debug log shows every environment entry, without the passwords.
  const std::string log = root_.ErrorLog();
  EXPECT_NE(log.find("=\"DEVICE_URI=test://print.example.net/q\""), std::string::npos) << log;
  EXPECT_EQ(log.find("cret"), std::string::npos) << log;
}

// A script backend loses argv[0] to its interpreter, so the socket backend
// (a program) shows what a backend's command line holds. It sends to a port
// that never reads, so it stays running while the test looks.
TEST_F(Harden, TheBackendsCommandLineHoldsNoPassword) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  vorn::unique_fd hold(listener);
  int small = 4096;
  ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string uri = "socket://joe:s3cret@127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  ASSERT_TRUE(WriteFile(root_.file("bin/backend/socket"), ReadFile(SOCKET_BACKEND_PATH), 0755));
  ::chmod(root_.file("bin/backend/socket").c_str(), 0755);
  Printers({{"net", uri, false}});
  Job(1, "net", {std::string(8 << 20, 'x')});
  Start();
  ASSERT_TRUE(WaitUntil([&] { return BackendPid(1) > 0; })) << root_.ErrorLog();
  const pid_t pid = BackendPid(1);
  ASSERT_TRUE(WaitUntil([&] { return CommandLine(pid).starts_with("socket://"); })) << CommandLine(pid);
  EXPECT_EQ(CommandLine(pid), "socket://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + " 1 ann doc-1 2 " +
                                  "sides=two-sided-long-edge " + root_.file("spool/d00001-001") + " ");
  const std::string ps_path = FindProgram("ps");
  ASSERT_FALSE(ps_path.empty()) << "the ps command is needed";
  RunResult ps = RunProgram({ps_path, "-ww", "-o", "args=", "-p", std::to_string(pid)}, 10s);
  EXPECT_NE(ps.out.find("socket://127.0.0.1:"), std::string::npos) << ps.out << ps.err;
  EXPECT_EQ(ps.out.find("s3cret"), std::string::npos) << ps.out;
  // The environment, readable only by the backend's own user, has it all.
  EXPECT_NE(CommandLine(pid, "environ").find(" DEVICE_URI=" + uri + " "), std::string::npos);
}

// ---- The option string is unambiguous ----

TEST_F(Harden, OptionValuesCannotAddOptions) {
  Printers({{"laser", "test://dev/q", false}});
  Start();
  const struct {
    const char* value;
  } cases[] = {
      {"x\rcopies=5000"},      {"x\fpage-ranges=1-2"}, {"x\vcopies=7"},  {"x\ncopies=9"},
      {"it's \"quoted\" \\"}, {"a\tb copies=3"},       {""},
  };
  const std::string doc = Document("doc.txt", "JR: one\n");
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Reply r = Send(IPP_PRINT_JOB, {PrinterUri("laser"), "document-format=49:text/x-jobrun",
                               std::string("job:media=41:") + c.value, doc});
    ASSERT_EQ(r.status, "0x0000") << r.raw;
    ++id;
    ASSERT_TRUE(WaitForJobState(id, "9")) << root_.ErrorLog();
    vorn_options_t options;
    vornParseOptions(ReadFile(root_.file("options." + std::to_string(id))), options);
    ASSERT_EQ(options.size(), 1u) << ReadFile(root_.file("options." + std::to_string(id)));
    EXPECT_EQ(options[0].name, "media");
    EXPECT_EQ(options[0].value, c.value);
  }
}

TEST_F(Harden, AttributeNamesMustBeKeywords) {
  Printers({{"laser", "test://dev/q", false}});
  Start();
  const std::string doc = Document("doc.txt", "JR: one\n");
  const struct {
    int op;
    std::string attribute;
    const char* status;
  } cases[] = {
      {IPP_PRINT_JOB, "job:media=44:a4", "0x0000"},
      {IPP_PRINT_JOB, "job:Media=44:a4", "0x0400"},
      {IPP_PRINT_JOB, "job:media copies=44:a4", "0x0400"},
      {IPP_PRINT_JOB, "job:copies\r=44:a4", "0x0400"},
      {IPP_PRINT_JOB, "job:media,copies=44:a4", "0x0400"},
      {IPP_CREATE_JOB, "job:x\ty=44:a4", "0x0400"},
      {IPP_VALIDATE_JOB, "job:MEDIA=44:a4", "0x0400"},
      {IPP_PRINT_JOB, "job:media-col.x_y=44:a4", "0x0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    std::vector<std::string> args = {PrinterUri("laser"), "document-format=49:text/x-jobrun", c.attribute};
    if (c.op == IPP_PRINT_JOB) args.push_back(doc);
    EXPECT_EQ(Send(c.op, args).status, c.status);
  }
  EXPECT_TRUE(root_.WaitForLog("print_job: bad attribute name 'Media'."));
}

// ---- Status lines cannot be forged by length ----

TEST_F(Harden, TheRestOfAnOverlongStatusLineIsNoLine) {
  Printers({{"laser", "test://dev/q", false}});
  // 1,100 bytes: the buffer takes 1,023, the rest would read as a line.
  const struct {
    const char* tail;
  } cases[] = {{"PAGE: 1 7"}, {"STATE: +forged-reason"}, {"EMERG: forged"}};
  int id = 0;
  for (const auto& c : cases) {
    std::string line = "ERROR: " + std::string(1023 - 7, 'x') + c.tail;
    line += std::string(1100 - line.size(), ' ');
    ASSERT_TRUE(WriteFile(root_.file("status." + std::to_string(++id)), line + "\nINFO: done\n"));
    Job(id, "laser", {"JR: one\n"});
  }
  Start();
  for (int i = 1; i <= id; i++) ASSERT_TRUE(WaitForJobState(i, "9")) << root_.ErrorLog();
  // Only the backend's own "PAGE: 1 1" of each job counts.
  const std::string pages = ReadFile(root_.file("logs/page_log"));
  EXPECT_EQ(ForeignLines(pages, "laser ann ").size(), 0u) << pages;
  for (int i = 1; i <= id; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(JobAttrs(i).value(1, "job-media-sheets-completed"), "1");
  }
  EXPECT_EQ(pages.find(" 1 7 "), std::string::npos) << pages;
  EXPECT_EQ(PrinterAttrs("laser").value(1, "printer-state-reasons"), "none");
  const std::string log = root_.ErrorLog();
  EXPECT_EQ(log.find("\nX "), std::string::npos) << "no emergency line";
  EXPECT_NE(log.find("Dropped 77 more bytes of an overlong status line."), std::string::npos) << log;
}

// ---- Log lines cannot be forged ----

TEST_F(Harden, ControlCharactersNeverStartALogLine) {
  Printers({{"laser", "test://dev/q", false}});
  Start();
  const std::string doc = Document("doc.txt", "JR: one\n");
  const struct {
    std::vector<std::string> attributes;
    const char* page_line;  // expected in the page log
  } cases[] = {
      {{"job:job-billing=42:acct\nlaser root 99 [01/Jan/2000:00:00:00 +0000] 1 1000 - x"}, "acct\\nlaser root 99"},
      {{"job-name=42:title\nE [01/Jan/2000:00:00:00 +0000] forged"}, "laser ann 1 ["},
      {{"job:job-originating-host-name=42:ws1\rforged"}, "ws1\\rforged"},
  };
  int id = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = {PrinterUri("laser"), "requesting-user-name=42:ann",
                                     "document-format=49:text/x-jobrun", doc};
    args.insert(args.end(), c.attributes.begin(), c.attributes.end());
    Reply r = Send(IPP_PRINT_JOB, args);
    ASSERT_EQ(r.status, "0x0000") << r.raw;
    ASSERT_TRUE(WaitForJobState(++id, "9")) << root_.ErrorLog();
  }
  Reply r = Send(IPP_PRINT_JOB, {PrinterUri("laser"), "requesting-user-name=42:ann\nE forged",
                             "document-format=49:text/x-jobrun", doc});
  ASSERT_EQ(r.status, "0x0000") << r.raw;
  ASSERT_TRUE(WaitForJobState(++id, "9")) << root_.ErrorLog();

  const std::string pages = ReadFile(root_.file("logs/page_log"));
  EXPECT_EQ(ForeignLines(pages, "laser ann").size(), 0u) << pages;
  for (const auto& c : cases) EXPECT_NE(pages.find(c.page_line), std::string::npos) << pages;
  const std::string errors = root_.ErrorLog();
  std::vector<std::string> foreign;
  for (const std::string& line : ForeignLines(errors, ""))
    if (line.size() < 3 || line[1] != ' ' || line[2] != '[') foreign.push_back(line);
  EXPECT_EQ(foreign, std::vector<std::string>{}) << errors;
  EXPECT_NE(errors.find("title\\nE [01/Jan/2000"), std::string::npos);
  EXPECT_EQ(ForeignLines(root_.AccessLog(), "localhost - ").size(), 0u) << root_.AccessLog();
}

// ---- A printing job cannot be wedged ----

TEST_F(Harden, SendDocumentCannotHoldAPrintingJob) {
  Printers({{"laser", "test://dev/q", false}});
  ASSERT_TRUE(WriteFile(root_.file("backend-hold"), ""));
  Start();
  const std::string doc = Document("doc.txt", "JR: one\n");
  ASSERT_EQ(Send(IPP_PRINT_JOB, {PrinterUri("laser"), "document-format=49:text/x-jobrun", doc}).status, "0x0000");
  ASSERT_TRUE(WaitForJobState(1, "5")) << root_.ErrorLog();
  for (const char* last : {"false", "true"}) {
    SCOPED_TRACE(last);
    Reply r = Send(IPP_SEND_DOCUMENT, {PrinterUri("laser"), "job-id=21:1", std::string("last-document=22:") + last,
                                   "document-format=49:text/x-jobrun", doc});
    EXPECT_EQ(r.status, "0x0404") << r.raw;
    EXPECT_EQ(JobState(1), "5");
  }
  std::filesystem::remove(root_.file("backend-hold"));
  ASSERT_TRUE(WaitForJobState(1, "9")) << root_.ErrorLog();
  // The printer takes the next job.
  ASSERT_EQ(Send(IPP_PRINT_JOB, {PrinterUri("laser"), "document-format=49:text/x-jobrun", doc}).status, "0x0000");
  ASSERT_TRUE(WaitForJobState(2, "9")) << root_.ErrorLog();
  EXPECT_EQ(ReadFile(root_.file("printed.1")), "JR: one\n");
  EXPECT_TRUE(root_.WaitForLog("send_document: job #1 is printing and takes no more documents!"));
}

// ---- A failure is a failure ----

TEST_F(Harden, AProcessKilledFromOutsideFailsTheJob) {
  const struct {
    const char* printer;
    bool ppd;            // with the filters upper and quote
    const char* killed;  // "backend" or "filter"
    const char* job_state;
    const char* printer_state;
  } cases[] = {
      // A failed backend keeps the job and stops the printer.
      {"raw", false, "backend", "3", "5"},
      // A failed filter ends the job aborted.
      {"filtered", true, "filter", "8", "3"},
  };
  std::vector<PrinterSpec> printers;
  int id = 0;
  for (const auto& c : cases) {
    printers.push_back({c.printer, "test://dev/q", c.ppd});
    Job(++id, c.printer, {"JR: one\n"});
  }
  Printers(printers);
  // The filter waits like the backend does.
  ASSERT_TRUE(WriteFile(root_.file("bin/filter/upper"),
                        "#!/bin/sh\nwhile [ -e \"$VORN_SERVERROOT/backend-hold\" ]; do sleep 0.05; done\ncat \"$6\"\n",
                        0755));
  ::chmod(root_.file("bin/filter/upper").c_str(), 0755);
  ASSERT_TRUE(WriteFile(root_.file("backend-hold"), ""));
  Start();
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed);
    ++id;
    ASSERT_TRUE(WaitForJobState(id, "5")) << root_.ErrorLog();
    pid_t pid = -1;
    std::string tail = ") for job " + std::to_string(id) + ".";
    std::string what = std::string("Started ") + c.killed + " ";
    ASSERT_TRUE(WaitUntil([&] {
      std::string log = root_.ErrorLog();
      for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) {
        size_t end = log.find('\n', at);
        std::string line = log.substr(at, end - at);
        if (line.ends_with(tail)) pid = pid_t(std::atoi(line.c_str() + line.find("(PID ") + 5));
      }
      return pid > 0;
    }));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
  }
  // The other processes of each job may end now; the job ends with them.
  std::filesystem::remove(root_.file("backend-hold"));
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.killed);
    ++id;
    ASSERT_TRUE(WaitUntil([&] { return JobState(id) == c.job_state; })) << root_.ErrorLog();
    EXPECT_EQ(PrinterState(c.printer), c.printer_state);
  }
}

// ---- Requests posted to the wrong path; the control file's header ----

TEST_F(Harden, JobsAreSubmittedOnlyOnADestinationsPath) {
  Printers({{"laser", "test://dev/q", false}});
  Start();
  const std::string doc = Document("doc.txt", "JR: one\n");
  const struct {
    int op;
    const char* path;
    const char* status;
  } cases[] = {
      {IPP_PRINT_JOB, "/", "0x0403"},          {IPP_CREATE_JOB, "/", "0x0403"},
      {IPP_VALIDATE_JOB, "/", "0x0403"},       {IPP_PRINT_JOB, "/jobs/", "0x0403"},
      {IPP_PRINT_JOB, "/admin/", "0x0403"},    {IPP_VALIDATE_JOB, "/printers/laser", "0x0000"},
      {IPP_PRINT_JOB, "/printers/laser", "0x0000"}, {IPP_CREATE_JOB, "/classes/laser", "0x0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.op) + " " + c.path);
    std::vector<std::string> args = {c.path, PrinterUri("laser"), "document-format=49:text/x-jobrun"};
    if (c.op == IPP_PRINT_JOB) args.push_back(doc);
    EXPECT_EQ(Send(c.op, args).status, c.status);
  }
  EXPECT_TRUE(root_.WaitForLog("print_job: print request on bad resource '/'!"));
}

TEST_F(Harden, TheControlFileKeepsTheRequestsHeader) {
  Printers({{"stopped", "test://dev/q", false}});
  ASSERT_TRUE(WriteFile(root_.file("printers.conf"),
                        "<Printer stopped>\nDeviceURI test://dev/q\nState Stopped\nAccepting Yes\n</Printer>\n"));
  // An old control file (status 0, request id 1) still loads.
  Job(1, "stopped", {"JR: old\n"});
  Start();
  EXPECT_EQ(JobState(1), "3");
  const std::string doc = Document("doc.txt", "JR: one\n");
  ASSERT_EQ(Send(IPP_PRINT_JOB, {PrinterUri("stopped"), "document-format=49:text/x-jobrun", doc}).status, "0x0000");
  // submit_client.js sends version 1.1 and request id 9.
  const std::string c = ReadFile(root_.file("spool/c00002"));
  ASSERT_GE(c.size(), 8u);
  EXPECT_EQ(c.substr(0, 8), std::string("\x01\x01\x00\x02\x00\x00\x00\x09", 8));
  ASSERT_EQ(vornd_.Stop(), 0);
  Vornd again(root_);
  ASSERT_TRUE(again.StartForeground()) << again.Stderr();
  EXPECT_EQ(JobState(1), "3");
  EXPECT_EQ(JobState(2), "3");
}

}  // namespace
