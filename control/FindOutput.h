// Reading the find client's printed responses into result-list items.
//
// The output is read line by line (CR LF or LF). A response begins at a header line "RESPONSE: n (Pending)"
// or "RESPONSE: n (Pending: WarningUnsupportedOptionalKeys)" at the start of a line, n counting from 1;
// at most 512 responses are read. A response's lines are those between its header and its separator
// "--------": what follows the separator (the final status, a status detail, messages) fills no
// field. Within a response, a field's value comes only from the first
// element line of its tag at the top level of the dump (the line begins with the tag): the value field
// runs from after the value representation to the last " # ", and the value is what lies between its
// brackets, trimmed, with every escaped byte ("\ooo": a backslash and three octal digits from 000 to
// 377) turned back into that byte; any other backslash stays (the values "A" and "033" print as
// A\\06033 and read back as the five characters A, backslash, 0, 3, 3). A field printed without brackets ("(no value
// available)") or missing is empty; a value holding "]" is kept whole.
#pragma once

#include "control/ResultLists.h"

#include <string>
#include <vector>

namespace quillon {

// The values of `tags` (each as the dump prints it, e.g. "(0020,000d)") in every response, in order.
std::vector<std::vector<std::string>> ParseFindResponses(const std::string& output,
                                                         const std::vector<std::string>& tags);

std::vector<PatientItem> ParsePatientList(const std::string& output);
std::vector<SeriesItem> ParseSeriesList(const std::string& output);
std::vector<ImageItem> ParseImageList(const std::string& output);

}  // namespace quillon
