// The status detail a peer sends with a final response (an error comment, the offending elements,
// whatever else it put into the command set), as the find and move clients print it.
#pragma once

#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dctk.h"

// "  Status Detail:" and the dump of the detail with every line indented by four blanks. The
// detail tells about the final status and is no match: indented, none of its lines can be read as
// an element line of the last response (those start with the tag) or as a response header, whatever
// elements the peer put into it. Lines end with "\n".
std::string StatusDetailBlock(DcmDataset& detail);
