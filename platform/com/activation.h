// Creating objects as a container does: ProgID -> class identifier -> the registry stand-in ->
// the library file of the class (InprocServer32) -> dlopen -> DllGetClassObject -> class factory.
#pragma once

#include "platform/com/interfaces.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;

// Per thread, counted: S_OK the first time, S_FALSE after. Creating objects needs it.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();

// Reads ProgID\Clsid. Unknown ProgID: CO_E_CLASSSTRING.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// Reads CLSID\{C}\InprocServer32, loads that library once per process and asks it for the factory.
// Not registered: REGDB_E_CLASSNOTREG; library missing: CO_E_DLLNOTFOUND; no entry: CO_E_ERRORINDLL.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server, REFIID iid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
// Unloads every library whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// The exports every in-process server library has.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
