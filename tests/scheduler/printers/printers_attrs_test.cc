// SetPrinterAttrs: attributes, capability bits, raw flag and filters from a
// PPD file, an interface script or the device URI; the shared attribute set;
// classes and remote destinations.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/fixtures/printers/printers_fixture.h"
#include "vorn/ppd.h"

namespace {

// "src cost program" of every filter leading to `p`, sorted.
std::vector<std::string> FiltersTo(const printer_t* p) {
  std::vector<std::string> out;
  for (const FilterRecord& f : TypeDB->filters)
    if (f.dst == p->filetype) out.push_back(f.src->super + "/" + f.src->type + " " + std::to_string(f.cost) + " " + f.program);
  std::sort(out.begin(), out.end());
  return out;
}

std::string A(const printer_t* p, const char* name) { return AttrText(p->attrs.get(), name); }

using AttrsTest = PrintersTest;

TEST_F(AttrsTest, FixturesAreValidPPDFiles) {
  for (const char* f : {"color_duplex.ppd", "filters.ppd", "tabloid_extra.ppd", "no_media.ppd"}) {
    vorn::ppd_file_ptr ppd(ppdOpenFile((std::string(VORN_SOURCE_DIR) + "/tests/fixtures/printers/" + f).c_str()));
    EXPECT_TRUE(ppd) << f << ": " << ppdErrorString(ppdLastError(nullptr));
  }
}

TEST_F(AttrsTest, ColourDuplexPostScriptPrinter) {
  printer_t* p = AddPrinter("office");
  p->location = "Room 7";
  p->device_uri = "socket://10.0.0.9:9100";
  InstallPPD("office", "color_duplex.ppd");
  SetPrinterAttrs(p);

  EXPECT_EQ(p->type, uint32_t(PRINTER_BW | PRINTER_COLOR | PRINTER_COPIES | PRINTER_DUPLEX | PRINTER_COLLATE |
                              PRINTER_STAPLE | PRINTER_BIND | PRINTER_SMALL | PRINTER_MEDIUM | PRINTER_LARGE));
  EXPECT_EQ(A(p, "printer-type"), std::to_string(p->type));
  EXPECT_EQ(p->raw, 0);
  EXPECT_EQ(p->make_model, "Vorn Colour 40 PS");

  const struct {
    const char* name;
    const char* want;
  } attrs[] = {
      {"printer-uri-supported", "ipp://srv.example.org:631/printers/office"},
      {"uri-authentication-supported", "requesting-user-name"},
      {"uri-security-supported", "none"},
      {"printer-name", "office"},
      {"printer-location", "Room 7"},
      {"printer-info", "office"},
      {"printer-more-info", "ipp://srv.example.org:631/printers/office"},
      {"requesting-user-name-allowed", "(none)"},
      {"requesting-user-name-denied", "(none)"},
      {"job-quota-period", "0"},
      {"job-k-limit", "0"},
      {"job-page-limit", "0"},
      {"job-sheets-default", "(none)"},  // no banners
      {"device-uri", "socket://10.0.0.9:9100"},
      {"color-supported", "true"},
      {"pages-per-minute", "40"},
      {"printer-make-and-model", "Vorn Colour 40 PS"},
      {"media-supported", "Upper,Lower,Plain,Glossy,Letter,A4,ARCHC,ARCHD"},
      {"media-default", "A4"},
      {"output-bin-supported", "Top,Rear"},
      {"sides-supported", "one-sided,two-sided-long-edge,two-sided-short-edge"},
      {"sides-default", "one-sided"},
      {"finishings-supported", "3,4,7"},
      {"finishings-default", "3"},
  };
  for (const auto& a : attrs) EXPECT_EQ(A(p, a.name), a.want) << a.name;
  // The uri stays first; every attribute is a printer attribute.
  ASSERT_NE(p->attrs->attrs, nullptr);
  EXPECT_EQ(p->attrs->attrs->name, "printer-uri-supported");
  for (ipp_attribute_t* a = p->attrs->attrs; a; a = a->next) EXPECT_EQ(a->group_tag, IPP_TAG_PRINTER) << a->name;
  EXPECT_EQ(p->attrs->last->name, "printer-type");

  // No filter lines: PostScript and raw data go to the printer as they are.
  EXPECT_EQ(FiltersTo(p), (std::vector<std::string>{"application/vnd.vorn-postscript 0 -",
                                                    "application/vnd.vorn-raw 0 -"}));
}

TEST_F(AttrsTest, SizeAndFeatureBitsByPPD) {
  const struct {
    const char* fixture;
    uint32_t type;
  } cases[] = {
      // Duplex, Collate and a 17x22 inch size (1584 points long).
      {"tabloid_extra.ppd", PRINTER_BW | PRINTER_COPIES | PRINTER_DUPLEX | PRINTER_COLLATE | PRINTER_MEDIUM},
      // Manual copies, custom sizes (the Custom entry has no length), fax.
      {"filters.ppd", PRINTER_BW | PRINTER_VARIABLE | PRINTER_SMALL | PRINTER_FAX},
      {"no_media.ppd", PRINTER_BW | PRINTER_COPIES},
  };
  for (const auto& c : cases) {
    printer_t* p = AddPrinter("p");
    InstallPPD("p", c.fixture);
    SetPrinterAttrs(p);
    EXPECT_EQ(p->type, c.type) << c.fixture;
    EXPECT_EQ(A(p, "printer-type"), std::to_string(c.type)) << c.fixture;
    RemovePrinter(p, 0);
  }
}

TEST_F(AttrsTest, TabloidPrinterOffersThreeSides) {
  printer_t* p = AddPrinter("wide");
  InstallPPD("wide", "tabloid_extra.ppd");
  SetPrinterAttrs(p);
  EXPECT_EQ(A(p, "sides-supported"), "one-sided,two-sided-long-edge,two-sided-short-edge");
  EXPECT_EQ(A(p, "color-supported"), "false");
  EXPECT_EQ(A(p, "pages-per-minute"), "(none)");
  // Neither nickname: the model name.
  EXPECT_EQ(A(p, "printer-make-and-model"), "Vorn Wide 17");
  EXPECT_EQ(A(p, "output-bin-supported"), "(none)");
  EXPECT_EQ(A(p, "finishings-supported"), "3");
}

TEST_F(AttrsTest, FilterLinesOfThePPD) {
  printer_t* p = AddPrinter("fax");
  InstallPPD("fax", "filters.ppd");
  TakeLog();
  SetPrinterAttrs(p);
  // Exactly the PPD's filters plus raw; no PostScript pass-through.
  EXPECT_EQ(FiltersTo(p), (std::vector<std::string>{"application/pdf 30 pdftofaxjet",
                                                    "application/vnd.vorn-raw 0 -",
                                                    "text/html 50 texttofaxjet",
                                                    "text/plain 50 texttofaxjet"}));
  std::string log = TakeLog();
  EXPECT_TRUE(HasLine(log, 'E', "AddPrinterFilter: Invalid filter string \"application/postscript\"!")) << log;
  EXPECT_TRUE(HasLine(log, 'd', "Adding filter application/pdf printer/fax 30 pdftofaxjet")) << log;
  EXPECT_EQ(p->make_model, "Vorn FaxJet");
  EXPECT_EQ(A(p, "media-supported"), "Letter,Custom");
  EXPECT_EQ(A(p, "media-default"), "Letter");

  // A rebuild replaces the filters instead of adding to them.
  SetPrinterAttrs(p);
  EXPECT_EQ(FiltersTo(p).size(), 4u);
}

TEST_F(AttrsTest, PrinterWithoutPPDIsRaw) {
  printer_t* p = AddPrinter("plain");
  SetPrinterAttrs(p);
  EXPECT_EQ(p->raw, 1);
  EXPECT_EQ(p->type, uint32_t(PRINTER_BW));
  EXPECT_EQ(p->make_model, "Local Raw Printer");
  EXPECT_EQ(A(p, "printer-make-and-model"), "Local Raw Printer");
  EXPECT_EQ(A(p, "device-uri"), "file:/dev/null");
  EXPECT_EQ(A(p, "media-supported"), "(none)");
  EXPECT_EQ(A(p, "finishings-supported"), "3");
  EXPECT_EQ(FiltersTo(p), std::vector<std::string>{"application/vnd.vorn-raw 0 -"});

  // A PPD taken away takes its capabilities with it.
  InstallPPD("plain", "color_duplex.ppd");
  SetPrinterAttrs(p);
  EXPECT_NE(p->type & PRINTER_COLOR, 0u);
  std::filesystem::remove(Path("ppd/plain.ppd"));
  SetPrinterAttrs(p);
  EXPECT_EQ(p->type, uint32_t(PRINTER_BW));
  EXPECT_EQ(A(p, "printer-type"), std::to_string(PRINTER_BW));
  // Likewise the fax bit.
  InstallPPD("plain", "filters.ppd");
  SetPrinterAttrs(p);
  EXPECT_NE(p->type & PRINTER_FAX, 0u);
  std::filesystem::remove(Path("ppd/plain.ppd"));
  SetPrinterAttrs(p);
  EXPECT_EQ(p->type, uint32_t(PRINTER_BW));
}

TEST_F(AttrsTest, InterfaceScriptTakesEveryType) {
  printer_t* p = AddPrinter("sysv");
  Write("interfaces/sysv", "#!/bin/sh\ncat\n", 0755);
  SetPrinterAttrs(p);
  EXPECT_EQ(p->raw, 0);
  EXPECT_EQ(A(p, "printer-make-and-model"), "Local System V Printer");
  std::vector<std::string> want;
  for (const auto& t : TypeDB->types) {
    if (t->super == "printer") continue;
    // The raw filter was there first at cost 0; the script does not replace it.
    want.push_back(t->super + "/" + t->type + " " +
                   (t->type == "vnd.vorn-raw" ? "0 -" : "0 " + Path("interfaces/sysv")));
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(FiltersTo(p), want);

  // A script that cannot be run is no interface.
  ::chmod(Path("interfaces/sysv").c_str(), 0644);
  if (::access(Path("interfaces/sysv").c_str(), X_OK) != 0) {  // root may run anything
    SetPrinterAttrs(p);
    EXPECT_EQ(A(p, "printer-make-and-model"), "Local Raw Printer");
  }
}

TEST_F(AttrsTest, QueueOnAnotherServer) {
  printer_t* p = AddPrinter("relay");
  p->device_uri = "ipp://joe:secret@print.example.net:8631/printers/big";
  SetPrinterAttrs(p);
  EXPECT_EQ(A(p, "printer-uri-supported"), "ipp://print.example.net:8631/printers/big");
  EXPECT_EQ(A(p, "printer-more-info"), p->uri) << "only the uri is replaced";
  EXPECT_EQ(A(p, "device-uri"), "ipp://print.example.net:8631/printers/big");
  EXPECT_EQ(A(p, "printer-make-and-model"), "Remote Printer");
  EXPECT_EQ(p->raw, 1);
  EXPECT_EQ(A(p, "printer-type"), std::to_string(PRINTER_BW | PRINTER_REMOTE));
  EXPECT_EQ(p->type, uint32_t(PRINTER_BW)) << "the stored type stays local";
  EXPECT_EQ(p->attrs->attrs->name, "printer-uri-supported");

  // Not a queue path: a raw printer.
  p->device_uri = "ipp://print.example.net/jobs/big";
  SetPrinterAttrs(p);
  EXPECT_EQ(A(p, "printer-make-and-model"), "Local Raw Printer");
  EXPECT_EQ(A(p, "printer-uri-supported"), p->uri);
}

TEST_F(AttrsTest, DeviceURIWithoutCredentials) {
  const struct {
    const char* device;
    const char* advertised;
  } cases[] = {
      {"", "file:/dev/null"},
      {"file:/dev/null", "file:/dev/null"},
      {"parallel:/dev/lp0", "parallel:/dev/lp0"},
      {"socket://10.0.0.1:9100", "socket://10.0.0.1:9100"},
      {"socket://user:pw@10.0.0.1:9100", "socket://10.0.0.1:9100"},
      {"lpd://user@host/queue?reserve=yes", "lpd://host/queue?reserve=yes"},
      {"smb://dom;u:p@w@srv/share", "smb://srv/share"},
      {"http://host/path@x", "http://host/path@x"},
  };
  printer_t* p = AddPrinter("p");
  for (const auto& c : cases) {
    p->device_uri = c.device;
    SetPrinterAttrs(p);
    EXPECT_EQ(A(p, "device-uri"), c.advertised) << c.device;
  }
}

TEST_F(AttrsTest, UnreadablePPDFiles) {
  printer_t* p = AddPrinter("broken");
  InstallPPD("broken", "damaged.ppd");
  TakeLog();
  SetPrinterAttrs(p);
  std::string log = TakeLog();
  EXPECT_TRUE(HasLine(log, 'E', "PPD file for broken cannot be loaded!")) << log;
  EXPECT_TRUE(HasLine(log, 'E', std::string(ppdErrorString(PPD_MISSING_ASTERISK)) + " on line 5.")) << log;
  EXPECT_TRUE(HasLine(log, 'I', "Hint: Run \"ppdcheck " + Path("ppd/broken.ppd") + "\" and fix any errors.")) << log;
  EXPECT_EQ(FiltersTo(p), (std::vector<std::string>{"application/vnd.vorn-postscript 0 -",
                                                    "application/vnd.vorn-raw 0 -"}));
  EXPECT_EQ(p->raw, 0);
  EXPECT_EQ(p->type, uint32_t(PRINTER_BW));

  // A read error gives the system's text.
  std::filesystem::remove(Path("ppd/broken.ppd"));
  std::filesystem::create_directory(Path("ppd/broken.ppd"));
  SetPrinterAttrs(p);
  log = TakeLog();
  EXPECT_TRUE(HasLine(log, 'E', "PPD file for broken cannot be loaded!")) << log;
  EXPECT_TRUE(HasLine(log, 'E', std::strerror(EISDIR))) << log;
}

TEST_F(AttrsTest, PPDWithoutMediaIsReported) {
  printer_t* p = AddPrinter("bare");
  InstallPPD("bare", "no_media.ppd");
  TakeLog();
  SetPrinterAttrs(p);
  EXPECT_TRUE(HasLine(TakeLog(), 'C',
                      "SetPrinterAttrs: The PPD file for printer bare contains no media options and is "
                      "therefore invalid!"));
  EXPECT_EQ(A(p, "media-supported"), "(none)");
  EXPECT_EQ(A(p, "media-default"), "(none)");
  EXPECT_EQ(A(p, "printer-make-and-model"), "Vorn Nothing");
}

TEST_F(AttrsTest, UsersQuotasAndAuthentication) {
  printer_t* p = AddPrinter("p");
  p->users = {"alice", "bob"};
  p->quota_period = 3600;
  p->k_limit = 10;
  p->page_limit = 20;
  SetPrinterAttrs(p);
  EXPECT_EQ(A(p, "requesting-user-name-allowed"), "alice,bob");
  EXPECT_EQ(A(p, "requesting-user-name-denied"), "(none)");
  EXPECT_EQ(A(p, "job-quota-period"), "3600");
  EXPECT_EQ(A(p, "job-k-limit"), "10");
  EXPECT_EQ(A(p, "job-page-limit"), "20");
  p->deny_users = 1;
  SetPrinterAttrs(p);
  EXPECT_EQ(A(p, "requesting-user-name-denied"), "alice,bob");
  EXPECT_EQ(A(p, "requesting-user-name-allowed"), "(none)");

  // The location that decides a POST to /printers/p.
  const struct {
    const char* path;
    int limit;
    int auth;
    const char* want;
  } cases[] = {
      {"/", LIMIT_ALL, AUTH_NONE, "requesting-user-name"},
      {"/printers", LIMIT_ALL, AUTH_BASIC, "basic"},
      {"/printers/p", LIMIT_POST, AUTH_DIGEST, "digest"},
      {"/printers/p", LIMIT_GET, AUTH_BASICDIGEST, "digest"},  // GET only: not the POST location
      {"/printers/pp", LIMIT_ALL, AUTH_NONE, "digest"},        // not a prefix of the resource
  };
  for (const auto& c : cases) {
    location_t* loc = AddLocation(c.path);
    loc->limit = c.limit;
    loc->auth_type = c.auth;
    SetPrinterAttrs(p);
    EXPECT_EQ(A(p, "uri-authentication-supported"), c.want) << c.path;
  }
}

TEST_F(AttrsTest, SharedAttributeSet) {
  MaxCopies = 42;
  DefaultCharset = "utf-8";
  DefaultLanguage = "de";
  printer_t* p = AddPrinter("p");
  SetPrinterAttrs(p);
  ASSERT_TRUE(CommonData);
  ipp_t* c = CommonData.get();
  ipp_attribute_t* ops = ippFindAttribute(c, "operations-supported", IPP_TAG_ENUM);
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->values.size(), 27u);
  EXPECT_EQ(ippFindAttribute(c, "charset-supported", IPP_TAG_CHARSET)->values.size(), 27u);
  const struct {
    const char* name;
    std::string want;
  } attrs[] = {
      {"pdl-override-supported", "not-attempted"},
      {"ipp-versions-supported", "1.0,1.1"},
      {"multiple-document-jobs-supported", "true"},
      {"multiple-operation-time-out", "60"},
      {"charset-configured", "utf-8"},
      {"natural-language-configured", "de"},
      {"generated-natural-language-supported", "de"},
      {"document-format-default", "application/octet-stream"},
      {"compression-supported", "none,gzip"},
      {"job-priority-supported", "100"},
      {"job-priority-default", "50"},
      {"copies-supported", "1-42"},
      {"copies-default", "1"},
      {"page-ranges-supported", "true"},
      {"number-up-supported", "1,2,4,6,9,16"},
      {"number-up-default", "1"},
      {"orientation-requested-supported", "3,4,5,6"},
      {"orientation-requested-default", "3"},
      {"job-sheets-supported", "(none)"},
  };
  for (const auto& a : attrs) EXPECT_EQ(AttrText(c, a.name), a.want) << a.name;
  std::string formats;
  for (const auto& f : SupportedFormats) formats += (formats.empty() ? "" : ",") + f;
  EXPECT_EQ(AttrText(c, "document-format-supported"), formats);

  // Built once: a second printer shares it; a reload drops it.
  ipp_t* first = CommonData.get();
  SetPrinterAttrs(AddPrinter("q"));
  EXPECT_EQ(CommonData.get(), first);
  RemoveAllPrinters();
  EXPECT_FALSE(CommonData);

  PreserveJobFiles = 1;
  SetPrinterAttrs(AddPrinter("r"));
  ops = ippFindAttribute(CommonData.get(), "operations-supported", IPP_TAG_ENUM);
  ASSERT_EQ(ops->values.size(), 28u);
  EXPECT_EQ(ops->values.back().integer, IPP_RESTART_JOB);
}

TEST_F(AttrsTest, BannersGiveJobSheetAttributes) {
  BannerNames = [] { return std::vector<std::string>{"classified", "standard"}; };
  printer_t* p = AddPrinter("p");
  p->job_sheets[0] = "standard";
  p->job_sheets[1] = "none";
  SetPrinterAttrs(p);
  EXPECT_EQ(AttrText(CommonData.get(), "job-sheets-supported"), "none,classified,standard");
  EXPECT_EQ(A(p, "job-sheets-default"), "standard,none");

  // A classification overrides both, and is all that is offered unless users
  // may override it.
  CommonData.reset();
  Classification = "secret";
  ClassifyOverride = 0;
  SetPrinterAttrs(p);
  EXPECT_EQ(AttrText(CommonData.get(), "job-sheets-supported"), "secret");
  EXPECT_EQ(A(p, "job-sheets-default"), "secret,secret");
  CommonData.reset();
  ClassifyOverride = 1;
  SetPrinterAttrs(p);
  EXPECT_EQ(AttrText(CommonData.get(), "job-sheets-supported"), "none,classified,standard");

  // Remote destinations advertise no defaults of their own.
  printer_t* r = AddPrinter("r@h");
  r->type = PRINTER_REMOTE;
  SetPrinterAttrs(r);
  EXPECT_EQ(A(r, "job-sheets-default"), "(none)");
}

TEST_F(AttrsTest, RemoteDestination) {
  printer_t* r = AddPrinter("laser@pc1");
  r->type = PRINTER_REMOTE | PRINTER_COLOR | PRINTER_DUPLEX | PRINTER_PUNCH;
  r->make_model = "Vorn Laser on pc1";
  r->uri = "ipp://pc1/printers/laser";
  SetPrinterAttrs(r);
  EXPECT_EQ(r->raw, 1);
  EXPECT_EQ(r->type, uint32_t(PRINTER_REMOTE | PRINTER_COLOR | PRINTER_DUPLEX | PRINTER_PUNCH));
  EXPECT_EQ(A(r, "printer-type"), std::to_string(r->type));
  EXPECT_EQ(A(r, "printer-make-and-model"), "Vorn Laser on pc1");
  EXPECT_EQ(A(r, "uri-authentication-supported"), "requesting-user-name");
  EXPECT_EQ(A(r, "device-uri"), "(none)");
  EXPECT_EQ(FiltersTo(r), std::vector<std::string>{"application/vnd.vorn-raw 0 -"});
}

TEST_F(AttrsTest, ClassesAdvertiseWhatEveryMemberCan) {
  printer_t* colour = AddPrinter("colour");
  InstallPPD("colour", "color_duplex.ppd");
  SetPrinterAttrs(colour);
  printer_t* mono = AddPrinter("mono");
  SetPrinterAttrs(mono);

  printer_t* cls = AddPrinter("team");
  cls->type = PRINTER_CLASS;
  cls->uri = "ipp://srv.example.org:631/classes/team";
  cls->printers = {colour, mono};
  SetPrinterAttrs(cls);
  EXPECT_EQ(cls->type, uint32_t(PRINTER_CLASS | PRINTER_BW));
  EXPECT_EQ(A(cls, "printer-type"), std::to_string(PRINTER_CLASS | PRINTER_BW));
  EXPECT_EQ(A(cls, "printer-make-and-model"), "Local Printer Class");
  EXPECT_EQ(A(cls, "member-names"), "colour,mono");
  EXPECT_EQ(A(cls, "member-uris"), colour->uri + "," + mono->uri);

  cls->printers = {colour};
  SetPrinterAttrs(cls);
  EXPECT_EQ(cls->type, PRINTER_CLASS | (colour->type & PRINTER_OPTIONS));

  cls->printers.clear();
  SetPrinterAttrs(cls);
  EXPECT_EQ(cls->type, uint32_t(PRINTER_CLASS));
  EXPECT_EQ(A(cls, "member-names"), "(none)");

  printer_t* imp = AddPrinter("laser");
  imp->type = PRINTER_IMPLICIT;
  imp->printers = {colour};
  SetPrinterAttrs(imp);
  EXPECT_EQ(A(imp, "printer-make-and-model"), "Vorn Colour 40 PS");
  EXPECT_EQ(A(imp, "uri-authentication-supported"), "requesting-user-name");
}

}  // namespace
