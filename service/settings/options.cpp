// The option table all five modes share, the command-line parse in front of the toolkit's, and
// the reads the modes make of it.
#include "options.h"

#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "message_failure.h"
#include "output.h"
#include "pdu_size.h"
#include "service_run.h"

namespace {

// Value description for --key in the help; the table keeps a pointer to this array.
const char kKeyValueDescription[] = "key: gggg,eeee=\"str\" or data dict. name=\"str\"";

// --max-pdu's texts state the range and default the modes read it with. Made before the table
// (same unit, earlier definition), which keeps pointers to them.
const std::string kMaxPduValueDescription =
    "[n]umber of bytes: integer [" + std::to_string(kMinPDUSize) + ".." + std::to_string(kMaxPDUSize) + "]";
const std::string kMaxPduHelp = "set max receive pdu to n bytes (default: " + std::to_string(kDefaultPDUSize) + ")";

// Each row registers one option. A row's 1-based position is what kHeadings refers to, so adding
// or removing a row shifts every heading after it. valueCount is how many following arguments
// ParseServiceCommandLine takes verbatim as that option's values. A name is resolved to the first
// row that carries it.
const std::vector<OptionRegistration> kTable = {
    // general options
    {"--dicomhelpme", "", 0, "", "print this help text and exit", false},
    {"--dicomversionme", "", 0, "", "print version information and exit", true},
    {"--verbose", "-v", 0, "", "verbose mode, print processing details", false},
    {"--debug", "-d", 0, "", "debug mode, print debug information", false},
    {"--output-directory", "-od", 1, "[p]ath: string", "write output-files to (existing) directory p\n(default: .)",
     false},
    {"--output-subdir", "-sd", 0, "", "out put files to sub directories", false},
    // multi-process options
    {"--fork", "", 0, "", "fork child process for each association", false},
    {"--forked-child", "", 0, "", "process is forked child, internal use only", false},
    // network options
    {"--key", "-k", 1, kKeyValueDescription, "override matching key", false},
    {"--worklist", "-W", 0, "", "use modality worklist information model (CFIND-default)", false},
    {"--patient", "-P", 0, "", "use patient root information model (CMOVE-default)", false},
    {"--study", "-S", 0, "", "use study root information model", false},
    {"--psonly", "-O", 0, "", "use patient/study only information model", false},
    {"--aetitle", "-aet", 1, "aetitle: string", "set my calling AE title (default: KORVANTIS)", false},
    {"--call", "-aec", 1, "aetitle: string", "set called AE title of peer (default: COMMON)", false},
    {"--move", "-aem", 1, "aetitle: string", "set move destinat. AE title (default: KORVANTIS)", false},
    {"--config-file", "-xf", 2, "[f]ilename, [p]rofile: string", "use profile p from config file f", false},
    // network options: preferred transfer syntaxes (incoming associations)
    {"--prefer-uncompr", "+x=", 0, "", "prefer explicit VR local byte order (default)", false},
    {"--prefer-little", "+xe", 0, "", "prefer explicit VR little endian TS", false},
    {"--prefer-big", "+xb", 0, "", "prefer explicit VR big endian TS", false},
    {"--prefer-lossless", "+xs", 0, "", "prefer default JPEG lossless TS", false},
    {"--prefer-jpeg8", "+xy", 0, "", "prefer default JPEG lossy TS for 8 bit data", false},
    {"--prefer-jpeg12", "+xx", 0, "", "prefer default JPEG lossy TS for 12 bit data", false},
    {"--prefer-j2k-lossless", "+xv", 0, "", "prefer JPEG 2000 lossless TS", false},
    {"--prefer-j2k-lossy", "+xw", 0, "", "prefer JPEG 2000 lossy TS", false},
    {"--prefer-rle", "+xr", 0, "", "prefer RLE lossless TS", false},
    {"--implicit", "+xi", 0, "", "accept implicit VR little endian TS only", false},
    // network options: proposed transfer syntaxes (outgoing associations)
    {"--propose-uncompr", "-x=", 0, "",
     "propose all uncompressed TS, explicit VR\nwith local byte ordering first (default)", false},
    {"--propose-little", "-xe", 0, "", "propose all uncompressed TS, explicit VR\nlittle endian first", false},
    {"--propose-big", "-xb", 0, "", "propose all uncompressed TS, explicit VR\nbig endian first", false},
    {"--propose-implicit", "-xi", 0, "", "propose implicit VR little endian TS only", false},
    {"--propose-lossless", "-xs", 0, "", "propose default JPEG lossless TS\nand all uncompressed transfer syntaxes",
     false},
    {"--propose-jpeg8", "-xy", 0, "",
     "propose default JPEG lossy TS for 8 bit data\nand all uncompressed transfer syntaxes", false},
    {"--propose-jpeg12", "-xx", 0, "",
     "propose default JPEG lossy TS for 12 bit data\nand all uncompressed transfer syntaxes", false},
    {"--propose-j2k-lossless", "-xv", 0, "",
     "propose default JPEG 2000 lossless TS\nand all uncompressed transfer syntaxes", false},
    {"--propose-j2k-lossy", "-xw", 0, "", "propose default JPEG 2000 lossy TS\nand all uncompressed transfer syntaxes",
     false},
    {"--propose-rle", "-xr", 0, "", "propose RLE lossless TS\nand all uncompressed transfer syntaxes", false},
    {"--required", "-R", 0, "", "propose only required presentation contexts\n(default: propose all supported)", false},
    {"--combine", "+C", 0, "", "combine proposed transfer syntaxes\n(default: separate pres. context for each TS)",
     false},
    // network options: port for incoming associations
    {"--no-port", "-P", 0, "", "No port for incoming associations (default)", false},
    {"--port", "+P", 1, "[n]umber: integer", "port number for incoming associations", false},
    // network options: datasets following 'pending' move responses
    {"--pending-ignore", "-pi", 0, "", "Assume no dataset present (default)", false},
    {"--pending-read", "-pr", 0, "", "Read and ignore dataset", false},
    // network options: association negotiation debugging
    {"--propose-ts", "-pts", 1, "[n]umber: integer (1..30)", "propose n transfer syntaxes", false},
    {"--propose-pc", "-ppc", 1, "[n]umber: integer (1..128)", "propose n presentation contexts", false},
    // other network options
    {"--timeout", "-to", 1, "[s]econds: integer (default: unlimited)", "timeout for connection requests", false},
    {"--acse-timeout", "-ta", 1, "[s]econds: integer (default: 30)", "timeout for ACSE messages", false},
    {"--dimse-timeout", "-td", 1, "[s]econds: integer (default: unlimited)", "timeout for DIMSE messages", false},
    {"--max-pdu", "-pdu", 1, kMaxPduValueDescription.c_str(), kMaxPduHelp.c_str(), false},
    {"--disable-host-lookup", "-dhl", 0, "", "disable hostname lookup", false},
    {"--refuse", "", 0, "", "refuse association", false},
    {"--reject", "", 0, "", "reject association if no implement. class UID", false},
    {"--sleep-after", "", 1, "[s]econds: integer", "sleep s seconds after store (default: 0)", false},
    {"--sleep-during", "", 1, "[s]econds: integer", "sleep s seconds during store (default: 0)", false},
    {"--abort-after", "", 0, "", "abort association after receipt of C-STORE-RQ\n(but before sending response)", false},
    {"--abort-during", "", 0, "", "abort association during receipt of C-STORE-RQ", false},
    {"--promiscuous", "-pm", 0, "", "promiscuous mode, accept unknown SOP classes\n(not with --config-file)", false},
    {"--uid-padding", "-up", 0, "", "silently correct space-padded UIDs", false},
    {"--repeat", "", 1, "[n]umber: integer", "repeat n times", false},
    {"--abort", "", 0, "", "abort association instead of releasing it", false},
    {"--ignore", "", 0, "", "ignore store data, receive but do not store", false},
    {"--cancel", "", 1, "[n]umber: integer", "cancel after n responses (default: never)", false},
    {"--uid-padding", "-up", 0, "", "silently correct space-padded UIDs", false},
    {"--invent-instance", "+II", 0, "", "invent a new SOP instance UID for every image\nsent", false},
    {"--invent-series", "+IR", 1, "[n]umber: integer (implies --invent-instance)",
     "invent a new series UID after n images\nhave been sent (default: 100)", false},
    {"--invent-study", "+IS", 1, "[n]umber: integer (implies --invent-instance)",
     "invent a new study UID after n series\nhave been sent (default: 50)", false},
    {"--invent-patient", "+IP", 1, "[n]umber: integer (implies --invent-instance)",
     "invent a new patient ID and name after n studies\nhave been sent (default: 25)", false},
    {"--extract", "-X", 0, "", "extract responses to file (rsp0001.dcm, ...)", false},
    // output options
    {"--normal", "-B", 0, "", "allow implicit format conversions (default)", false},
    {"--bit-preserving", "+B", 0, "", "write data exactly as read", false},
    {"--write-file", "+F", 0, "", "write file format (default)", false},
    {"--write-dataset", "-F", 0, "", "write data set without file meta information", false},
    {"--write-xfer-same", "+t=", 0, "", "write with same TS as input (default)", false},
    {"--write-xfer-little", "+te", 0, "", "write with explicit VR little endian TS", false},
    {"--write-xfer-big", "+tb", 0, "", "write with explicit VR big endian TS", false},
    {"--write-xfer-implicit", "+ti", 0, "", "write with implicit VR little endian TS", false},
    {"--enable-new-vr", "+u", 0, "", "enable support for new VRs (UN/UT) (default)", false},
    {"--disable-new-vr", "-u", 0, "", "disable support for new VRs, convert to OB", false},
    {"--group-length-recalc", "+g=", 0, "", "recalculate group lengths if present (default)", false},
    {"--group-length-create", "+g", 0, "", "always write with group length elements", false},
    {"--group-length-remove", "-g", 0, "", "always write without group length elements", false},
    {"--length-explicit", "+e", 0, "", "write with explicit lengths (default)", false},
    {"--length-undefined", "-e", 0, "", "write with undefined lengths", false},
    {"--padding-off", "-p", 0, "", "no padding (default)", false},
    {"--padding-create", "+p", 2, "[f]ile-pad [i]tem-pad: integer",
     "align file on multiple of f bytes\nand items on multiple of i bytes", false},
    {"--sort-conc-studies", "-ss", 1, "[p]refix: string",
     "sort concerning studies into subdirectories\nthat start with prefix p", false},
    {"--default-filenames", "-uf", 0, "", "generate filename from instance UID (default)", false},
    {"--unique-filenames", "+uf", 0, "", "generate unique filenames", false},
    {"--timenames", "-tn", 0, "", "generate filename from creation time", false},
    {"--filename-extension", "-fe", 1, "[e]xtension: string", "append e to all filenames", false},
    // event options
    {"--exec-on-reception", "-xcr", 1, "[c]ommand: string",
     "execute command c after having received and\nprocessed one C-STORE-Request message", false},
    {"--exec-on-eostudy", "-xcs", 1, "[c]ommand: string (only w/ -ss)",
     "execute command c after having received and\nprocessed all C-STORE-Request messages that\n"
     "belong to one study",
     false},
    {"--rename-on-eostudy", "-rns", 0, "",
     "(only w/ -ss) Having received and processed\nall C-STORE-Request messages that belong to\n"
     "one study, rename output files according to\na certain pattern",
     false},
    {"--eostudy-timeout", "-tos", 1, "[t]imeout: integer (only w/ -ss, -xcs or -rns)",
     "specifies a timeout of t seconds for\nend-of-study determination", false},
    {"--exec-sync", "-xs", 0, "", "execute command synchronously in foreground", false},
};

// Group headings, placed before the registration with the given 1-based number.
struct Heading {
  // The 1-based row number in kTable before which the heading goes; several headings may share one
  // number and are then added in array order.
  int before;
  // True adds a subgroup under the current group; false starts a new group.
  bool subGroup;
  const char* text;
};

// Must stay sorted by before, because RegisterOptionTable walks this array with one cursor
// alongside the table; an entry out of order would stop the cursor, and neither it nor any entry
// after it would be added. Example: both entries numbered 9 go before --key, the ninth row.
const Heading kHeadings[] = {
    {1, false, "general options:"},
    {7, false, "multi-process options:"},
    {9, false, "network options:"},
    {9, true, "override matching keys:"},
    {10, true, "query information model:"},
    {14, true, "application entity titles:"},
    {17, true, "association negotiation profile from configuration file:"},
    {18, true, "preferred network transfer syntaxes (incoming associations):"},
    {28, true, "proposed transmission transfer syntaxes (outgoing associations):"},
    {40, true, "port for incoming network associations:"},
    {42, true, "handling of illegal datasets following 'pending' move responses:"},
    {44, true, "association negotiation debugging:"},
    {46, true, "other network options:"},
    {69, false, "output options:"},
    {69, true, "bit preserving mode:"},
    {71, true, "output file format:"},
    {73, true, "output transfer syntax (not with --bit-preserving or compressed transmission):"},
    {77, true, "post-1993 value representations (not with --bit-preserving):"},
    {79, true, "group length encoding (not with --bit-preserving):"},
    {82, true, "length encoding in sequences and items (not with --bit-preserving):"},
    {84, true, "data set trailing padding (not with --write-dataset or --bit-preserving):"},
    {86, true, "sorting into subdirectories (not with --bit-preserving):"},
    {87, true, "filename generation:"},
    {91, false, "event options:"},
};

// Matches the long name only, returning the first row in table order. The result -1 matches no
// stored option or value, since those always carry a row index of 0 or more.
int FindByLongName(const char* longName) {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (strcmp(kTable[i].longName, longName) == 0) return static_cast<int>(i);
  return -1;
}

// An argument is an option when it has two characters or more, begins with "-" or "+" and its
// second character is no digit ("-5", "+3" and "-" are parameters).
bool LooksLikeOption(const std::string& arg) {
  // Example: "-v" and "+xe" are options; "-5", "+3", "-" and "x-y" are parameters.
  return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '+') && !(arg[1] >= '0' && arg[1] <= '9');
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat also reports a dangling symbolic link as existing, so a parameter naming one is kept as
  // written rather than expanded.
  return lstat(path.c_str(), &st) == 0;
}

// The matches of a parameter with "*" or "?": each with the pattern's directory part in front,
// "." and ".." left out, nothing when nothing matches. Only "*" and "?" are wildcards, so every
// other character glob(3) would treat specially is escaped.
std::vector<std::string> ExpandWildcards(const std::string& pattern) {
  // Example: "a[1]*" becomes "a\[1\]*", so the brackets match literally and only "*" expands.
  std::string escaped;
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::vector<std::string> result;
  glob_t found{};
  // GLOB_PERIOD lets wildcards match a leading dot, which is why "." and ".." are filtered below.
  // On any glob error or no match the result stays empty, and the pattern itself is dropped rather
  // than kept as a parameter.
  if (glob(escaped.c_str(), GLOB_PERIOD, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::string path = found.gl_pathv[i];
      // Only the last path component is compared, so "dir/.." is left out as well as "..".
      size_t slash = path.find_last_of('/');
      std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      if (name == "." || name == "..") continue;
      result.push_back(path);
    }
  }
  // globfree also runs when glob did not return 0.
  globfree(&found);
  return result;
}

// The words of a response file: split at white space, no quoting.
bool ReadResponseFile(const std::string& name, std::vector<std::string>& words) {
  std::ifstream in(name, std::ios::binary);
  // An unreadable file returns false, which refuses the whole command line; a readable empty file
  // just yields no words.
  if (!in) return false;
  std::string word;
  while (in >> word) words.push_back(word);
  return true;
}

}  // namespace

const std::vector<OptionRegistration>& OptionTable() { return kTable; }

// Within each row the long name is compared first, and the short name only when it is not empty.
int FindRegistration(const std::string& text) {
  for (size_t i = 0; i < kTable.size(); ++i)
    if (text == kTable[i].longName || (kTable[i].shortName[0] && text == kTable[i].shortName))
      return static_cast<int>(i);
  return -1;
}

// Order matters: the parameters come first, then for each row any headings due before it and then
// the row itself, so the help groups follow kHeadings.
void RegisterOptionTable(OFCommandLine& cmd) {
  cmd.addParam("peer", "hostname of DICOM peer");
  cmd.addParam("port", "tcp/ip port number of peer");
  // Only dcmfile_in may repeat or be absent; ParseServiceCommandLine refuses fewer than two
  // parameters on its own.
  cmd.addParam("dcmfile_in", "DICOM query file(s)", OFCmdParam::PM_MultiOptional);

  size_t heading = 0;
  for (size_t i = 0; i < kTable.size(); ++i) {
    for (; heading < sizeof kHeadings / sizeof kHeadings[0] && kHeadings[heading].before == static_cast<int>(i + 1);
         ++heading) {
      if (kHeadings[heading].subGroup)
        cmd.addSubGroup(kHeadings[heading].text);
      else
        cmd.addGroup(kHeadings[heading].text);
    }
    const OptionRegistration& r = kTable[i];
    // Only rows marked exclusive get AF_Exclusive.
    cmd.addOption(r.longName, r.shortName, r.valueCount, r.valueDescription, r.help,
                  r.exclusive ? OFCommandLine::AF_Exclusive : 0);
  }
}

// Classifies every argument before the toolkit parses anything. An option is stored with its row
// index, a value with its owner's row index, and a parameter with -1. The toolkit then parses the
// same classified list. Its status only decides refusal, and the version-only case is settled
// before that status is looked at.
ParseOutcome ParseServiceCommandLine(int argc, char* argv[], ServiceRun& run, OFCommandLine& cmd) {
  run.cmd = &cmd;
  run.arguments.clear();
  run.parameters.clear();

  // Arguments still to classify; a response file puts its words in front of the rest, and
  // those words are never taken as response files again.
  struct Pending {
    std::string text;
    bool fromFile;
  };
  std::vector<Pending> queue;
  // Pushed in reverse so that back() yields argv[1] first; popping from the back keeps
  // command-line order.
  for (int i = argc - 1; i >= 1; --i) queue.push_back({argv[i], false});

  // valuesOwed counts the values still due to the latest option; owner is that option's row.
  int valuesOwed = 0;
  int owner = -1;
  while (!queue.empty()) {
    Pending arg = std::move(queue.back());
    queue.pop_back();
    // Owed values are taken before any other test, so "@x" or "-v" right after --key becomes a
    // value, not a response file or an option.
    if (valuesOwed > 0) {
      // An option's value is taken verbatim, whatever it looks like.
      run.arguments.push_back({ServiceArgument::kValue, arg.text, owner});
      --valuesOwed;
      continue;
    }
    // A lone "@" has size 1 and stays a parameter. Words from a file are only tested for being
    // options or parameters.
    if (!arg.fromFile && arg.text.size() >= 2 && arg.text[0] == '@') {
      std::vector<std::string> words;
      if (!ReadResponseFile(arg.text.substr(1), words)) return ParseOutcome::kRefused;
      // The reverse push puts the file's first word next in line, ahead of the arguments that
      // followed the "@" argument.
      for (auto w = words.rbegin(); w != words.rend(); ++w) queue.push_back({*w, true});
      continue;
    }
    if (LooksLikeOption(arg.text)) {
      int reg = FindRegistration(arg.text);
      // An unknown option refuses the whole line.
      if (reg < 0) return ParseOutcome::kRefused;
      run.arguments.push_back({ServiceArgument::kOption, arg.text, reg});
      // Example: --config-file owes two, so the next two arguments become its values whatever they
      // look like.
      valuesOwed = kTable[reg].valueCount;
      owner = reg;
      continue;
    }
    const std::string& p = arg.text;
    // Surrounding double quotes are removed and the text is never expanded, so a quoted *.dcm
    // stays the literal parameter *.dcm.
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') {
      run.arguments.push_back({ServiceArgument::kParameter, p.substr(1, p.size() - 2), -1});
    } else if (p.find_first_of("*?") != std::string::npos && !PathExists(p)) {
      for (std::string& match : ExpandWildcards(p))
        run.arguments.push_back({ServiceArgument::kParameter, std::move(match), -1});
    } else {
      run.arguments.push_back({ServiceArgument::kParameter, p, -1});
    }
  }
  // A line that ends before an option's last value is refused; for example, --port as the final
  // argument.
  if (valuesOwed > 0) return ParseOutcome::kRefused;

  // run.parameters holds the parameters in line order, after quotes are removed and wildcards
  // expanded.
  for (const ServiceArgument& a : run.arguments)
    if (a.kind == ServiceArgument::kParameter) run.parameters.push_back(a.text);

  // The toolkit's parser sees the same classification: its own response files are off, and a
  // parameter that would read as an option gets "./" in front (the same file, and the exact
  // text stays in run.parameters).
  std::vector<std::string> words;
  // The toolkit gets argv[0] as the program name; the fixed name is used only when argc is 0.
  words.push_back(argc > 0 ? argv[0] : "korvantis");
  for (const ServiceArgument& a : run.arguments)
    words.push_back(a.kind == ServiceArgument::kParameter && LooksLikeOption(a.text) ? "./" + a.text : a.text);
  std::vector<char*> pointers;
  // The pointers refer into words, which is not changed again and outlives parseLine.
  for (std::string& w : words) pointers.push_back(&w[0]);
  pointers.push_back(nullptr);
  OFCommandLine::E_ParseStatus status =
      cmd.parseLine(static_cast<int>(words.size()), pointers.data(), OFCommandLine::PF_NoCommandFiles);

  // Checked before the parse status: a lone exclusive option is version-only whatever the toolkit
  // reported.
  if (run.arguments.size() == 1 && run.arguments[0].kind == ServiceArgument::kOption &&
      kTable[run.arguments[0].registration].exclusive)
    return ParseOutcome::kVersionOnly;
  // PS_ExclusiveOption passes here, so an exclusive option among other arguments goes on to the
  // parameter test.
  if (status != OFCommandLine::PS_Normal && status != OFCommandLine::PS_ExclusiveOption) return ParseOutcome::kRefused;
  // Fewer than two parameters is refused even when the toolkit accepted the line.
  if (run.parameters.size() < 2) return ParseOutcome::kRefused;
  return ParseOutcome::kNormal;
}

// Parameter 3 (index 2) must be a decimal number in 1..65535. Example: "0" gives the underflow
// message, while "70000" or a number beyond 64 bits gives the overflow one. A text that does not
// start with a number gives the plain message. Digits followed by other text, as in "104x", read
// as 104.
OFCondition ReadPortParameter(const ServiceRun& run, uint32_t& port) {
  if (run.parameters.size() < 3) return ErrorReportFailure("Can't find parameter");
  const std::string& text = run.parameters[2];
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(start, &end, 10);
  if (end == start) return ErrorReportFailure("Invalid parameter value " + text);
  if (errno != ERANGE && value < 1) return ErrorReportFailure("Invalid parameter value " + text + " (underflow)");
  if (errno == ERANGE || value > 65535) return ErrorReportFailure("Invalid parameter value " + text + " (overflow)");
  port = static_cast<uint32_t>(value);
  return EC_Normal;
}

OptionReader::OptionReader(ServiceRun& run) : run_(run) {}

bool OptionReader::Given(const char* longName) {
  // After a failure Given reports every option as absent, so the mode's remaining reads change
  // nothing.
  if (failure_.bad()) return false;
  int reg = FindByLongName(longName);
  // Searches from the end, so the last occurrence wins and next_ lands on its first value; "i-- >
  // 0" reaches index 0 without wrapping the unsigned counter.
  for (size_t i = run_.arguments.size(); i-- > 0;) {
    const ServiceArgument& a = run_.arguments[i];
    if (a.kind == ServiceArgument::kOption && a.registration == reg) {
      current_ = longName;
      next_ = i + 1;
      return true;
    }
  }
  return false;
}

// Scans the arguments from the end and tests each option against every name of the block, so the
// first hit is the member given last, whatever its place in longNames. Example: "--study
// --patient" yields "--patient".
std::string OptionReader::LastOf(std::initializer_list<const char*> longNames) {
  if (failure_.bad()) return std::string();
  for (size_t i = run_.arguments.size(); i-- > 0;) {
    const ServiceArgument& a = run_.arguments[i];
    if (a.kind != ServiceArgument::kOption) continue;
    for (const char* name : longNames) {
      if (a.registration == FindByLongName(name)) {
        current_ = name;
        next_ = i + 1;
        return name;
      }
    }
  }
  return std::string();
}

bool OptionReader::NextValue(std::string& text) {
  if (failure_.bad()) return false;
  // Values are only taken from the position just after the option or its previous value; if that
  // argument is not a value, the read fails with "Missing value for option" and the name.
  if (next_ >= run_.arguments.size() || run_.arguments[next_].kind != ServiceArgument::kValue) {
    Fail("Missing value for option " + current_);
    return false;
  }
  // next_ advances so that a second read takes the second value, as for --config-file and
  // --padding-create.
  text = run_.arguments[next_++].text;
  return true;
}

void OptionReader::Fail(const std::string& message) {
  // Only the first failure is kept; later messages are dropped.
  if (failure_.good()) failure_ = ErrorReportFailure(message);
}

std::string OptionReader::Text() {
  std::string text;
  // On failure the text stays empty.
  NextValue(text);
  return text;
}

// Returns 0 on any failure, so the caller's field holds 0 until the mode returns the reader's
// failure. Example with low 1: "0" underflows and "abc" is invalid.
uint32_t OptionReader::Unsigned(uint32_t low, uint32_t high) {
  std::string text;
  if (!NextValue(text)) return 0;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  // strtoull reads a negative number as a very large one, which the range test then reports
  // as an overflow; so does a number beyond 64 bits.
  unsigned long long value = strtoull(start, &end, 10);
  if (end == start) {
    Fail("Invalid value for option " + current_ + " (" + text + ")");
  } else if (errno != ERANGE && value < low) {
    Fail("Invalid value for option " + current_ + " (underflow: " + text + ")");
  } else if (errno == ERANGE || value > high) {
    Fail("Invalid value for option " + current_ + " (overflow: " + text + ")");
  } else {
    return static_cast<uint32_t>(value);
  }
  return 0;
}

// The range tests follow Unsigned, but strtoll keeps the sign. With low 1, "-5" is an underflow,
// and so is a number below the 64-bit minimum, which strtoll reports as ERANGE with LLONG_MIN.
// Signed(0) accepts "0".
int32_t OptionReader::Signed(int32_t low, int32_t high) {
  std::string text;
  if (!NextValue(text)) return 0;
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(start, &end, 10);
  if (end == start) {
    Fail("Invalid value for option " + current_ + " (" + text + ")");
  } else if ((errno == ERANGE && value == LLONG_MIN) || (errno != ERANGE && value < low)) {
    Fail("Invalid value for option " + current_ + " (underflow: " + text + ")");
  } else if (errno == ERANGE || value > high) {
    Fail("Invalid value for option " + current_ + " (overflow: " + text + ")");
  } else {
    return static_cast<int32_t>(value);
  }
  return 0;
}

// Collects values by their owning row across the whole line, not only from the last occurrence;
// "-k a --key b" gives {a, b}.
std::vector<std::string> OptionReader::AllValues(const char* longName) {
  int reg = FindByLongName(longName);
  std::vector<std::string> values;
  if (failure_.bad()) return values;
  for (const ServiceArgument& a : run_.arguments)
    if (a.kind == ServiceArgument::kValue && a.registration == reg) values.push_back(a.text);
  return values;
}

// Records the conflict message unless a failure is already held, and returns the failure the
// reader holds, which is the first one recorded.
OFCondition OptionReader::Conflict(const char* first, const char* second) {
  Fail(std::string(first) + " not allowed with " + second);
  return failure_;
}

// Works like Conflict, with "only allowed with" as the message.
OFCondition OptionReader::Dependence(const char* first, const char* second) {
  Fail(std::string(first) + " only allowed with " + second);
  return failure_;
}

// Takes a failed condition as the reader's failure only when none is held yet, and returns the
// held failure, so a good check still returns an earlier bad one.
OFCondition OptionReader::Check(const OFCondition& check) {
  if (failure_.good() && check.bad()) failure_ = check;
  return failure_;
}
