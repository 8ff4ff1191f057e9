// The bilingual message table of the control.
#include "control/QuillonMessages.h"

// The table's texts are constants of the library, the same for every control: nothing to fill.
void InitMessageTable() {}
