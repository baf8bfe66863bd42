/*
 * Gives every hook an empty body or a fixed answer, so callers can call them without a test and no
 * state changes.
 */
#include "core/hooks.h"

void HookIdle() {}
void HookError(int) {}
void HookJobStart() {}
// The blitters read none of their arguments and leave the line buffer as it was.
void CharBlitRot0(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlitRot1(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlitRot2(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlitRot3(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlit2xRot0(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlit2xRot1(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlit2xRot2(int, int, uint8_t *, const uint8_t *, int) {}
void CharBlit2xRot3(int, int, uint8_t *, const uint8_t *, int) {}
int HostFontAvailable(const char *) { return 0; }
void HostFontSelect(int) {}
int KLInitEndHook() { return 1; }
// Hands the request back unchanged, so 64 gives 64, not 0.
int PrimGrowHook(int extra) { return extra; }
void AAFilterDoneHook(void *) {}
void ProfHook1(int) {}
void ProfHook2(int) {}
void ProfHook3(int) {}
void ProfHook4(int) {}
void ProfHook5(int) {}
void ProfHook6(int) {}
void ProfHook7(int) {}
void ProfHook8(int) {}
