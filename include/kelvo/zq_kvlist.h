/* Key/value lists: the options, results and commands of NAT traversal and file transfer.
 *
 * A list keeps its entries in the order they were added, and its keys are unique. Its text form is
 * "key:value" followed by a carriage return, once for each entry. A list has no lock: one thread
 * uses it at a time. */
#pragma once

#include "kelvo/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zq_kvlist zq_kvlist;

/* How the library's objects report. Both lists stay the object's and are valid during the call
 * only; either may be null. */
typedef void (*zq_event_callback)(void* handle, int type, int message, int error, zq_kvlist* list,
                                  zq_kvlist* auxiliary);

/* An empty list, or null when memory runs out. */
KELVO_API zq_kvlist* zqft_kvlist_create(void);

/* A copy of `list`, or null for a null list. */
KELVO_API zq_kvlist* zqft_kvlist_clone(const zq_kvlist* list);

/* Frees a list made by create or clone. Null is ignored. */
KELVO_API void zqft_kvlist_destroy(zq_kvlist* list);

/* The value of `key`, valid until that entry changes, or `fallback` when there is none. */
KELVO_API const char* zqft_kvlist_get(const zq_kvlist* list, const char* key, const char* fallback);

/* Replaces the value of `key` in place, or appends an entry. 0, or -1 for a null argument. */
KELVO_API int zqft_kvlist_set(zq_kvlist* list, const char* key, const char* value);

/* Sets an entry for each line of `text`. CR, LF and CR LF end a line, its first colon splits it,
 * and nothing is trimmed. Lines without a key or a colon, and lines that begin with '#', are
 * skipped. 0, or -1 for a null argument. */
KELVO_API int zqft_kvlist_parser(zq_kvlist* list, const char* text);

/* The text form of `list`, or null for a null list. Free it with zqft_kvlist_release_buf. */
KELVO_API char* zqft_kvlist_build(const zq_kvlist* list);
KELVO_API void zqft_kvlist_release_buf(char* text);

#ifdef __cplusplus
}
#endif
