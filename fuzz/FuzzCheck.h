#pragma once
// A property a fuzz target checks: a broken one aborts, which libFuzzer reports as a finding.
// Plain C++, for the targets that read through Qt-free code.
#include <cstdlib>

namespace fuzz {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace fuzz
