// Icon files through the picture registry into a bitmap.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::LoadPictureTwice(QStringLiteral("input.ico"), data, size);
    return 0;
}
