// Retrieves: GetSeriesImages, GetImage.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

HRESULT TQuillon::GetSeriesImages(BSTR, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
HRESULT TQuillon::GetImage(BSTR, BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }

