// The bilingual message table: nine rows of message and caption, Chinese and English, shown when an
// operation cannot start the service program. The table knows nothing of the control: the control
// passes the language it shows them in (TQuillon::ShowTableMessage, the process's language).
#pragma once

#include "control/MessageTable.h"

// The rows by the control's own name.
using TMessageRow = quillon::MessageRow;

// Fills the process-wide table (the same texts every time); run by every new control.
void InitMessageTable();
