/*
 * Seem_PutHead and Seem_PutSize fill bytes 0-7 of libState.seemCommandArea in place. Both must run
 * before each seem command is sent.
 */
#include "seem/seem_head.h"

#include "core/byte_order.h"
#include "core/library_state.h"

void Seem_PutHead(uint32_t seem, uint32_t record, uint32_t offset) {
    PutBig16(libState.seemCommandArea, seem);
    PutBig16(libState.seemCommandArea + 2, record);
    PutBig16(libState.seemCommandArea + 4, offset);
}

void Seem_PutSize(uint32_t size) { PutBig16(libState.seemCommandArea + 6, size); }
