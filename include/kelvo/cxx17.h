/* Stops a build below C++17 with two errors, this message and then the missing header that ends
 * the build, before the other headers add errors of their own. Every C++ header of Kelvo includes
 * it first. */
#pragma once

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Kelvo's C++ headers need C++17 or later (-std=c++17); from C, include kelvo/c_api.h"
/* A header that cannot be found is the one error after which a compiler stops. */
#include "kelvo/cxx17-required" /* missing on purpose: ends the build before further errors */
#endif
