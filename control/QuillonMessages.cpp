// The bilingual message table.
// Placeholder bodies until the table is built.
#include "control/QuillonMessages.h"

void InitMessageTable() {}
void ShowTableMessage(TMessageRow) {}
