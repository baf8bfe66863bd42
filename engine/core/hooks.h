// Hooks that this build leaves empty: each is called where the system would
// let a host or a build variant step in, and does nothing here.
#pragma once
#include <cstdint>

void HookIdle();
void HookError(int code);
void HookJobStart();
void CharBlitRot0(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlitRot1(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlitRot2(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlitRot3(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlit2xRot0(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlit2xRot1(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlit2xRot2(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
void CharBlit2xRot3(int x, int y, uint8_t *line, const uint8_t *glyph, int code);
int HostFontAvailable(const char *name);  // 0: the host draws no fonts
void HostFontSelect(int fontByte);
int KLInitEndHook();          // 1
int PrimGrowHook(int extra);  // its argument: nothing grows
void AAFilterDoneHook(void *filterContext);
void ProfHook1(int id);
void ProfHook2(int id);
void ProfHook3(int id);
void ProfHook4(int id);
void ProfHook5(int id);
void ProfHook6(int id);
void ProfHook7(int id);
void ProfHook8(int id);
