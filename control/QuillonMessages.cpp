// The bilingual message table, shown in the language of the process.
#include "control/QuillonMessages.h"

#include "control/MessageTable.h"
#include "control/QuillonImpl1.h"

static_assert(static_cast<int>(TMessageRow::StoreSCUStartFailed) ==
                  static_cast<int>(quillon::MessageRow::StoreSCUStartFailed),
              "the rows are in the table's order");

// The table's texts are constants of the library, the same for every control: nothing to fill.
void InitMessageTable() {}

void ShowTableMessage(TMessageRow row) {
  quillon::ShowTableMessage(static_cast<quillon::MessageRow>(static_cast<int>(row)), QuillonProcess().ProcessLanguage);
}
