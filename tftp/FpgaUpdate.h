#pragma once
// The one entry of the FpgaUpdate library, resolved by name.

#if defined(_WIN32)
#define FPGAUPDATE_EXPORT __declspec(dllexport)
#else
#define FPGAUPDATE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" FPGAUPDATE_EXPORT int SetFPGA();
