/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZelvanIO_testing: allocation-failure injection for the test programs.
 *
 * A test-only library, never installed: the released ZelvanIO_v20 exports
 * nothing for it. Its heap asks this library, when the test program has
 * loaded it, whether the allocation under way is to fail.
 */
#ifndef ZVA_IO_TESTING_H
#define ZVA_IO_TESTING_H

#if defined(_WIN32)
#if defined(ZVA_BUILDING_ZelvanIO_testing)
#define ZVA_IO_TESTING_API __declspec(dllexport)
#else
#define ZVA_IO_TESTING_API __declspec(dllimport)
#endif
#else
#define ZVA_IO_TESTING_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* This thread only: after count more allocations succeed, the next one fails,
 * once. A count of 0 or more also forgets whether an earlier one fired; -1
 * (the default) disarms and keeps that answer. */
ZVA_IO_TESTING_API void ZVA_IO_FailAllocationAfter(long count);
/* 1 when the failure armed last on this thread has happened, else 0: a call
 * that made fewer allocations than the count never met it. */
ZVA_IO_TESTING_API int ZVA_IO_InjectedFailureFired(void);

/* Asked by the heap of ZelvanIO_v20 before each allocation: 1 when it is to
 * fail. Not for the tests themselves. */
ZVA_IO_TESTING_API int ZVA_IO_TestingFailThisAllocation(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZVA_IO_TESTING_H */
