#pragma once

/* Marks what the shared library makes visible to hosts and modules. */
#define KELVO_API __attribute__((visibility("default")))

/* Opens an enumeration that C and C++ share. In C++ it can hold every int, because its values also
 * come from hosts and peers that may know more of them. */
#ifdef __cplusplus
#define KELVO_ENUM(name) enum name : int
#else
#define KELVO_ENUM(name) enum name
#endif
