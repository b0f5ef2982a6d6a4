// BMP files of every depth, compression and header through the picture registry into a bitmap.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::LoadPictureTwice(QStringLiteral("input.bmp"), data, size);
    return 0;
}
