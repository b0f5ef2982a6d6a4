#include "G32_CPUid.h"
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool HasCPUID()
{
#if defined(__x86_64__) || defined(__i386__)
    // On these processors the ID flag can be toggled exactly when leaf 0 answers.
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
}

bool HasMMX()
{
#if defined(__x86_64__) || defined(__i386__)
    if (!HasCPUID())
        return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    const unsigned family = (a >> 8) & 0xF;
    return family >= 5 && (d & (1u << 23)) != 0;
#else
    return false;
#endif
}
