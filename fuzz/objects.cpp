// The objects file: every record read as a layer of an image, then the whole image painted,
// so hostile sizes, fonts and transparencies reach the painting code too.
#include "FuzzSupport.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include <QApplication>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The layers live on an image control, a widget: this target needs the widget application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(*argc, *argv);
    (void)app;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString path = fuzz::WriteScratch(QStringLiteral("QuorvantileObjects.binary"), data, size);
    TImage32 image;
    image.Bitmap()->SetSize(320, 200);
    try {
        LoadObjectLayersFrom(image, path);
    } catch (const std::exception&) {
        // A stream error; the objects read before it stay and are painted below.
    }
    TBitmap32 out;
    out.SetSize(320, 200);
    image.PaintTo(&out, Rect(0, 0, 320, 200));
    return 0;
}
