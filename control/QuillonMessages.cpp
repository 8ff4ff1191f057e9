// The bilingual message table, shown in the language of the process.
#include "control/QuillonMessages.h"

#include "control/MessageTable.h"
#include "control/QuillonImpl1.h"

// The table's texts are constants of the library, the same for every control: nothing to fill.
void InitMessageTable() {}

void ShowTableMessage(TMessageRow row) { quillon::ShowTableMessage(row, QuillonProcess().ProcessLanguage); }
