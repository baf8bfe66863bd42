// The interface-card transport: the maker's I/O-port card, or a standard
// parallel port driven the same way (port id with bit 15 set).  On NT every
// transfer goes through the card's kernel driver ("\\.\ntcv%x" with the port
// in hexadecimal); on Windows 9x the registers are driven directly, in the
// transfer mode the open picks by probing the card:
//
//   0  bytes out with strobe pulses, answers in nibbles on the status lines
//      (a plain parallel port, or a card without the fast feature)
//   2  the fast card in a 16-bit slot: block writes into its 32 KB buffer,
//      16-bit reads
//   3  the fast card in an 8-bit slot: refused with engine error 146
//   4  NT: the kernel driver's control codes
//
// The transfer routine and the mode-2 buffer state are module state, so one
// card channel may be open at a time.
#pragma once
#include "device/channel.h"

PortDescT *PortSelectCard(PortDescT *d, uint8_t sub, uint16_t port);
void CardOpen(ChannelT *ch, const PortDescT *d);
// The card's register test on a channel the open routine set up: 1 passed,
// 0 failed (on NT the driver's answer).
int CardTest(ChannelT *ch);

// Transfer modes.
inline constexpr uint8_t kCardModeBytes = 0;
inline constexpr uint8_t kCardModeBuffered = 2;
inline constexpr uint8_t kCardMode8Bit = 3;
inline constexpr uint8_t kCardModeDriver = 4;
