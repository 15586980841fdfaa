/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZelvanIO_v20: heap blocks, byte buffers and the error trace shared by the
 * Zelvan security-token libraries.
 *
 * Every block that one of the libraries hands to a caller comes from
 * ZVA_calloc (directly or through the ZVA_BIN functions), so the live-block
 * count below sees all of them.
 */
#ifndef ZVA_IO_H
#define ZVA_IO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZVA_BUILDING_ZelvanIO_v20)
#define ZVA_IO_API __declspec(dllexport)
#else
#define ZVA_IO_API __declspec(dllimport)
#endif
#else
#define ZVA_IO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Codes of this component. */
#define ZVA_IO_ERR_INVALID_ARGUMENT 8001
#define ZVA_IO_ERR_OUT_OF_MEMORY 8002

/* A byte buffer. All zero is the empty buffer; a buffer filled by this
 * component owns its bytes until ZVA_BIN_Reset. */
typedef struct ZVA_BIN {
  uint32_t length;
  uint8_t *data;
} ZVA_BIN;

/* count * size zero-filled bytes; NULL when memory is exhausted, when
 * count * size overflows, or when an injected failure is due. */
ZVA_IO_API void *ZVA_calloc(size_t count, size_t size);
/* Releases a block from ZVA_calloc; NULL is accepted and ignored. */
ZVA_IO_API void ZVA_free(void *p);

/* Releases what bin held, then gives it its own copy of length bytes.
 * length 0 leaves the empty buffer. bytes NULL with length > 0: 8001. */
ZVA_IO_API int ZVA_BIN_Set(ZVA_BIN *bin, const void *bytes, uint32_t length);
/* ZVA_BIN_Set(dst, src->data, src->length). src may point into bytes it does
 * not own. */
ZVA_IO_API int ZVA_BIN_Copy(ZVA_BIN *dst, const ZVA_BIN *src);
/* 0 when both buffers hold the same bytes (lengths equal), non-zero otherwise. */
ZVA_IO_API int ZVA_BIN_Cmp(const ZVA_BIN *a, const ZVA_BIN *b);
/* Releases the bytes and leaves the buffer empty; harmless on an empty buffer
 * and when called twice. NULL is ignored. */
ZVA_IO_API void ZVA_BIN_Reset(ZVA_BIN *bin);

/* Records one failure: to the handler when one is set, otherwise as one line
 * "routine: code reason (file:line)" on standard error when the environment
 * variable ZVA_TRACE is non-empty. Returns 0. */
ZVA_IO_API int ZVA_Trace_PutError(const char *routine, int code, const char *reason,
                                  const char *file, int line);
/* Reason text of one of this component's codes; language 1 is English and
 * every other value answers as 1. Never NULL. */
ZVA_IO_API const char *ZVA_IO_GetErrorReason(int code, int language);

/* For embedding applications and tests. */
typedef void (*ZVA_TraceHandler)(void *context, const char *routine, int code, const char *reason,
                                 const char *file, int line);
/* Process-wide; NULL restores the default (standard error under ZVA_TRACE).
 * The handler runs on the thread whose call failed, possibly on several
 * threads at once. Once ZVA_Trace_SetHandler returns, the previous handler is
 * not running on any thread and will not be called again, so its context may
 * be freed: the call waits for handler calls under way to return. A handler
 * must not call ZVA_Trace_SetHandler (that call would wait for the handler
 * itself, for ever); it may call other functions of the libraries, and the
 * records they write come to it on the same thread. */
ZVA_IO_API void ZVA_Trace_SetHandler(ZVA_TraceHandler handler, void *context);
/* Blocks from ZVA_calloc and the ZVA_BIN functions not yet released,
 * process-wide. */
ZVA_IO_API size_t ZVA_IO_LiveBlocks(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(__cplusplus) && UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(ZVA_BIN) == 8, "ZVA_BIN is 8 bytes under 32-bit pointers");
static_assert(offsetof(ZVA_BIN, data) == 4, "ZVA_BIN.data at offset 4");
#endif

#endif /* ZVA_IO_H */
