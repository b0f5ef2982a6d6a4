// JPEG files through the picture registry into a bitmap: the decoder wrapper, the EXIF
// orientation and the size budget.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::LoadPictureTwice(QStringLiteral("input.jpg"), data, size);
    return 0;
}
