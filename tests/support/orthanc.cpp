// Orthanc's REST interface through curl (the tests then depend on nothing but the archive itself).
#include "tests/support/testsupport.h"

#include <cstdlib>

namespace testsupport {

namespace {

// Escapes only the quote, the backslash, \n, \r and \t; other control characters pass through raw.
// Used to build the JSON request bodies below.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Marks the end of the body in curl's output: the status code follows it.
const char kStatusMarker[] = "\n@@QUILLON-HTTP-STATUS@@";

}  // namespace

OrthancClient::OrthancClient(std::string baseUrl) : base_(std::move(baseUrl)) {
  while (!base_.empty() && base_.back() == '/') base_.pop_back();
}

HttpResult OrthancClient::Request(const std::vector<std::string>& curlArgs, const std::string& path,
                                  const std::optional<std::string>& body) const {
  // `-w` makes curl print the marker and the status code after the body. curl's 60 s limit is
  // below the 70 s process timeout, so curl normally stops first.
  std::vector<std::string> argv = {"curl", "-sS", "--max-time",
                                   "60",   "-w",  std::string(kStatusMarker) + "%{http_code}"};
  argv.insert(argv.end(), curlArgs.begin(), curlArgs.end());
  argv.push_back(base_ + path);
  RunOptions options;
  options.splitStdout = true;
  options.timeout = Seconds(70);
  options.env = {"-http_proxy", "-HTTP_PROXY", "-https_proxy", "-all_proxy", "-ALL_PROXY"};
  HttpResult result;
  options.stdinText = body;
  RunResult r = RunProcess(argv, options);
  // `rfind` takes the last marker, so a body that happens to contain the marker text still splits
  // correctly.
  size_t marker = r.stdoutText.rfind(kStatusMarker);
  // Without a marker, curl printed no status at all, and the combined output becomes the error.
  if (marker == std::string::npos) {
    result.error = "curl " + path + ": " + r.output;
    return result;
  }
  result.body = r.stdoutText.substr(0, marker);
  // `sizeof` counts the terminating NUL, hence the -1. curl writes "000" when it got no HTTP
  // answer, which parses to 0.
  result.status = std::atoi(r.stdoutText.c_str() + marker + sizeof(kStatusMarker) - 1);
  if (result.status == 0) result.error = "curl " + path + ": " + r.stderrText;
  return result;
}

HttpResult OrthancClient::Get(const std::string& path) const { return Request({}, path); }

HttpResult OrthancClient::Post(const std::string& path, const std::string& body) const {
  // "@-" makes curl read the body from stdin, which `Request` feeds from `body`.
  return Request({"-X", "POST", "--data-binary", "@-"}, path, body);
}

HttpResult OrthancClient::PostFile(const std::string& path, const std::string& file) const {
  // curl reads the file itself. The empty "Expect:" header stops curl from waiting for a
  // 100-continue answer before larger uploads.
  return Request({"-X", "POST", "-H", "Expect:", "--data-binary", "@" + file}, path);
}

HttpResult OrthancClient::Put(const std::string& path, const std::string& body) const {
  return Request({"-X", "PUT", "--data-binary", "@-"}, path, body);
}

HttpResult OrthancClient::Delete(const std::string& path) const { return Request({"-X", "DELETE"}, path); }

// Returns the instance ID Orthanc assigns, or an empty string. The error text is written only when
// `error` is non-null.
std::string OrthancClient::Upload(const std::string& dicomFile, std::string* error) const {
  HttpResult r = PostFile("/instances", dicomFile);
  std::optional<Json> json = r.json();
  if (!r.ok() || !json || (*json)["ID"].Str().empty()) {
    if (error) *error = "upload of " + dicomFile + " failed: HTTP " + std::to_string(r.status) + " " + r.body + r.error;
    return {};
  }
  return (*json)["ID"].Str();
}

std::vector<std::string> OrthancClient::List(const std::string& level) const {
  HttpResult r = Get("/" + level);
  std::optional<Json> json = r.json();
  return (r.ok() && json) ? json->Strings() : std::vector<std::string>{};
}

std::vector<std::string> OrthancClient::Find(const std::string& level,
                                             const std::map<std::string, std::string>& query) const {
  // The `std::map` keeps the query keys sorted, so the body is deterministic. For example,
  // {PatientID: P1} at level "Patient" gives {"Level": "Patient", "Expand": false, "Query":
  // {"PatientID": "P1"}}.
  std::string body = "{\"Level\": " + Quote(level) + ", \"Expand\": false, \"Query\": {";
  bool first = true;
  for (const auto& [key, value] : query) {
    body += (first ? "" : ", ") + Quote(key) + ": " + Quote(value);
    first = false;
  }
  body += "}}";
  HttpResult r = Post("/tools/find", body);
  std::optional<Json> json = r.json();
  return (r.ok() && json) ? json->Strings() : std::vector<std::string>{};
}

int OrthancClient::DeletePatient(const std::string& patientId) const {
  int deleted = 0;
  // Every match is deleted, and only successful deletions are counted.
  for (const std::string& id : Find("Patient", {{"PatientID", patientId}})) {
    if (Delete("/patients/" + id).ok()) ++deleted;
  }
  return deleted;
}

bool OrthancClient::DeleteAll() const {
  bool ok = true;
  // `Delete` is evaluated before `ok`, so every patient is attempted even after a failure. Success
  // additionally requires a fresh listing to come back empty.
  for (const std::string& id : List("patients")) ok = Delete("/patients/" + id).ok() && ok;
  return ok && List("patients").empty();
}

bool OrthancClient::PutModality(const MoveDestination& modality) const {
  std::string body = "{\"AET\": " + Quote(modality.aeTitle) +
                     ", \"Host\": \"127.0.0.1\", \"Port\": " + std::to_string(modality.port) + "}";
  return Put("/modalities/" + modality.name, body).ok();
}

HttpResult OrthancClient::StoreToModality(const std::string& name, const std::vector<std::string>& ids) const {
  // "Synchronous" makes the POST return only after the store has finished.
  std::string body = "{\"Synchronous\": true, \"Resources\": [";
  for (size_t i = 0; i < ids.size(); ++i) body += (i ? ", " : "") + Quote(ids[i]);
  body += "]}";
  return Post("/modalities/" + name + "/store", body);
}

int OrthancClient::CountInstances() const {
  HttpResult r = Get("/statistics");
  std::optional<Json> json = r.json();
  // Every failure gives -1, so it cannot be confused with a real count of 0.
  if (!r.ok() || !json || (*json)["CountInstances"].type() != Json::Type::Number) return -1;
  return static_cast<int>((*json)["CountInstances"].Num());
}

}  // namespace testsupport
