// Result lists: counts, positions and the current items.
// Placeholder bodies: each answers E_NOTIMPL until the operations of this file are built.
#include "control/QuillonImpl1.h"

HRESULT TQuillon::get_CurrentPatientList(TPatientList*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList(TPatientSeriesList*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList(TPatientImageList*) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientListItemCount(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientSeriesListItemCount(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientImageListItemCount(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientListItemPos(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::put_PatientListItemPos(int32_t) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientSeriesListItemPos(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::put_PatientSeriesListItemPos(int32_t) { return E_NOTIMPL; }
HRESULT TQuillon::get_PatientImageListItemPos(int32_t*) { return E_NOTIMPL; }
HRESULT TQuillon::put_PatientImageListItemPos(int32_t) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_Modality(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_PatientName(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_PatientID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_PatientSex(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_PatientBirthDate(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_Date(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_Time(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_StudyInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientList_SeriesInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_SeriesNumber(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_SeriesDate(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_SeriesTime(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_Modality(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_SeriesDescription(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_StudyInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientSeriesList_SeriesInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_SeriesNumber(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_InstanceNumber(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_Modality(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_StudyInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_SeriesInstanceUID(BSTR*) { return E_NOTIMPL; }
HRESULT TQuillon::get_CurrentPatientImageList_SOPInstanceUID(BSTR*) { return E_NOTIMPL; }

void TQuillon::ClearResultLists(int32_t) {}
void TQuillon::SetPatientListPos(int32_t) {}
void TQuillon::SetSeriesListPos(int32_t) {}
void TQuillon::SetImageListPos(int32_t) {}
