// Queries: GetPatientList, GetSeriesList, GetImageList.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

HRESULT TQuillon::GetPatientList(BSTR, BSTR, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::GetSeriesList(BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::GetImageList(BSTR, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }

void TQuillon::AppendQueryKey(CommandLine&, const char*, BSTR) {}
