// The small-block heap: boundary-tagged 4-byte words inside one caller-given
// block, with a circular doubly linked free list, a rover and eight quick
// lists for blocks of 3 to 10 words.
//
// Block layout: word 0 is the header, the block's size in words (header
// included): positive = free, negative = in use.  A free block on the main
// list keeps the word offsets (from the heap's first word) of its neighbours
// in word 1 (previous) and word 2 (next); a block on a quick list keeps its
// negative header and links through word 2.  The heap's last word is -1.
// Links are 32-bit word offsets, so the minimum block stays 3 words on a
// 64-bit host.
#pragma once
#include <cstdint>

void HeapInit(void *block, int size);
void *HeapAlloc(int n);
void HeapFree(void *p);
void HeapFreeChecked(void *p);
void *HeapRealloc(void *p, int n);
void HeapCompact();
// Raises 40 (answers when the raise returns during a cleanup run).
void HeapExhausted();

// 32-bit links between blocks, for records that would otherwise pay for a
// 64-bit pointer: a payload's word offset from the heap's first word, 0 for
// null (no payload starts at word 0).
int32_t HeapLinkOf(const void *payload);
void *HeapLinkTarget(int32_t link);

// Inspection for tests and the debug dumps: total free words on the main list
// and the number of blocks there; quick-list block count.
int HeapFreeWords();
int HeapFreeBlocks();
int HeapQuickBlocks();
// Walks the heap and the lists; answers 1 when every tag and link is sound.
int HeapCheck();
