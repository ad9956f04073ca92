// FpgaUpdate library entry (filled with its issue).
extern "C" __attribute__((visibility("default"))) int SetFPGA()
{
    return 0;
}
