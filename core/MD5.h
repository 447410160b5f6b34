#pragma once
// MD5 message digest (RFC 1321) as a small set of routines on a caller-owned context.
// Digests here serve as keys (texture and program caches, product identity), never as security.
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fxx {

struct md5_ctx {
    uint32_t A;
    uint32_t B;
    uint32_t C;
    uint32_t D;
    uint32_t total[2];   // message length in bytes: low, high
    uint32_t buflen;     // bytes waiting in buffer
    alignas(4) unsigned char buffer[128];
};

// Chaining words to their initial values, counts to 0.
void __md5_init_ctx(md5_ctx* ctx);
// Adds any number of bytes.
void __md5_process_bytes(void const* data, size_t length, md5_ctx* ctx);
// Adds whole 64-byte blocks; length must be a multiple of 64.
void __md5_process_block(void const* data, size_t length, md5_ctx* ctx);
// Pads, processes the last block(s) and writes the 16-byte digest; returns resbuf.
void* __md5_finish_ctx(md5_ctx* ctx, void* resbuf);
// Writes the chaining words as they stand (no padding); returns resbuf.
void* __md5_read_ctx(md5_ctx const* ctx, void* resbuf);
// Digest of one buffer; returns resbuf.
void* __md5_buffer(char const* data, size_t length, void* resbuf);
// Digest of the rest of an open file, read in pieces of 4096 bytes: 0, or 1 on a read error.
int __md5_stream(FILE* stream, void* resbuf);

}  // namespace fxx
