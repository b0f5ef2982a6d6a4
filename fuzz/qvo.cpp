// Single-object files as the object palette opens them.
#include "FuzzSupport.h"
#include "editor/ObjectPal.h"
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        ReadObjectFile(data, size);
    } catch (const std::exception&) {
    }
    return 0;
}
