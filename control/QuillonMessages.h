// The bilingual message table: nine rows of message and caption, Chinese and English, shown in the
// language of the process (ProcessLanguage) when an operation cannot start the service program.
#pragma once

#include "control/MessageTable.h"

// The rows by the control's own name.
using TMessageRow = quillon::MessageRow;

// Fills the process-wide table (the same texts every time); run by every new control.
void InitMessageTable();
// A modal box with the row's text and caption, error icon, one OK button, no owner.
void ShowTableMessage(TMessageRow row);
