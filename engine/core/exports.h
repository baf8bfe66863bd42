// The engine library's exported entry points (extern "C").
#pragma once
#include <cstdint>

#define CRVD_EXPORT extern "C" __attribute__((visibility("default")))

// Status callback: (context, kind, a, b, c).  Kind 10 answers a preview handle
// that later kinds receive in place of the context, so the answer is pointer wide.
typedef intptr_t (*HostCallback)(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);
