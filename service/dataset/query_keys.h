// Query keys: the "--key" options of the find and move clients. Each key names a top-level
// attribute by tag ("gggg,eeee") or by the name of a public dictionary entry, optionally with "="
// and a value; together they form one dataset that is laid over every query the run sends
// (replacing attributes of a query file with the same tag, adding the others). Values are UTF-8:
// a query with a value outside ASCII goes out declared "ISO_IR 192".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

class QueryKeys {
 public:
  QueryKeys();
  ~QueryKeys();
  QueryKeys(const QueryKeys&) = delete;
  QueryKeys& operator=(const QueryKeys&) = delete;

  // Turns one key text into an element and inserts it, replacing a key of the same tag. On
  // failure returns false with the message the run reports, and leaves the keys unchanged.
  bool Add(const std::string& keyText, std::string& error);

  // Inserts a copy of every key into the query (top level, replacing elements of the same tag).
  // When a key's value holds characters outside ASCII (and no key gives (0008,0005) a value), the
  // query's own values are converted to UTF-8 and (0008,0005) becomes "ISO_IR 192"; an ASCII-only
  // query stays as it is. A return key for (0008,0005) never replaces the query's own
  // declaration. False, with the reason in `error`, when a value of the query cannot be converted:
  // the query is then partly changed and must not be sent. The keys stay unchanged for the next
  // query.
  bool ApplyTo(DcmItem& query, std::string& error) const;

  bool empty() const { return !keys_ || keys_->card() == 0; }
  // The keys in ascending tag order; null until the first key was added.
  const DcmDataset* dataset() const { return keys_.get(); }

 private:
  std::unique_ptr<DcmDataset> keys_;
};

// Adds one key; a bad key is an ErrorReportFailure with its message.
OFCondition ParseQueryKey(QueryKeys& keys, const std::string& keyText);

// Lays the keys over one query dataset; a failure of the character set's conversion (see ApplyTo)
// as a condition whose text says which value.
OFCondition ApplyQueryKeys(const QueryKeys& keys, DcmItem& query);

// Parses the values of every "--key" (given in command-line order) in the order of the option
// scan, which visits them from the last to the first: since each key replaces an earlier one of
// its tag, the key given first on the command line is the one that counts. The first bad key in
// that order is the failure.
OFCondition ParseQueryKeys(QueryKeys& keys, const std::vector<std::string>& keysInCommandLineOrder);
