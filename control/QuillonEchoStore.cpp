// Echo and store client operations, and the control's probe and stop runs.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

HRESULT TQuillon::StartEchoSCU(BSTR, int32_t, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::StartStoreSCU(BSTR, BSTR, int32_t, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT TQuillon::EchoRun(TEchoMode, BSTR, int32_t, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
bool TQuillon::ProbeEcho() { return false; }
bool TQuillon::StopEcho() { return false; }
