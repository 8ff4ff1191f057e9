// The write options of both receivers (the store server and the move client's receiver of
// sub-associations): how received objects are written, read by one routine with their
// conflicts, so that the two modes cannot drift apart.
#pragma once

#include "storage.h"
#include "toolkit_switches.h"
#include "transfer_syntax_preference.h"

class OptionReader;

// The receiving preferences --write-xfer-implicit is refused with. The store server refuses it
// with every compressed preference, as it does the two explicit output syntaxes; the move client
// only with the JPEG and RLE ones.
enum class ImplicitOutputConflicts { EveryCompressed, JpegAndRle };

// Reads the write group in the order of the option table: --normal/--bit-preserving,
// --write-file/--write-dataset, the output transfer syntax, the new-VR group, group length,
// length encoding and padding. Each conflict is tested as its option is read (the reader's
// failure: the ErrorReport, exit code 1). The chosen new-VR member goes into the toolkit switches.
void ReadWriteOptions(OptionReader& reader, TransferSyntaxPreference preference,
                      ImplicitOutputConflicts implicitConflicts, StorageOptions& storage, ToolkitSwitches& toolkit);
