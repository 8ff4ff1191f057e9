// The type library Quillonx 3.9 as the control library and the hosts built with it carry it: the
// public declarations of Quillonx.h, and the one member table from which late binding is answered (and
// which the demo host's wrapper and the tests read), the event table and the library's registration
// entry. These live in the build's own type-library object (quillonx_tlb), not in an installed library.
#pragma once

#include "control/Quillonx.h"
#include "platform/com/dispatch.h"
#include "platform/com/typelib.h"

struct QuillonEventInfo {
  DISPID dispid;
};
// In the order of the type library (the order of the demo host's event slots).
extern const QuillonEventInfo QuillonEvents[2];

// The member table of IQuillon: one entry per entry of the function table after IDispatch's, in
// that order, with `slot` its index in the function table.
extern const com::DispatchTable IQuillonTable;
// The library itself, as registration writes it.
extern const com::TypeLibraryInfo QuillonxTypeLibrary;
// Index of the first IQuillon entry in the function table.
constexpr int kIQuillonFirstSlot = 7;
