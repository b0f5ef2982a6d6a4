// A double click on a picture object opens its modal file chooser; once the chooser has gone,
// picked or cancelled, the object stays where it was instead of following the pointer that no
// longer holds a button. Under a real window manager, with the real chooser and real clicks.
#include "editor/DesktopFrm.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "support/TestSupport.h"
#include "support/WindowManagers.h"
#include "support/WindowStack.h"
#include <QApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>

namespace {

constexpr const char* kEditor = "Customize wallpaper overlays";
constexpr const char* kChooser = "Select an image...";
constexpr int kFirstW = 120, kFirstH = 90, kSecondW = 200, kSecondH = 60;
constexpr int kScreenW = 1280, kScreenH = 800; // the window-manager session's screen

// The chooser on the screen, opened on the second picture: Return picks it, Escape cancels.
struct ChooserHost : IDesktopEditorHost {
    QString second;
    void DrawWallpaperPicture(const QString&, TBitmap32&) override {}
    bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName) override
    {
        const QString chosen = DefaultFileDialogs().OpenPicture(Owner, kChooser, "Pictures (*.bmp)|*.bmp", second,
                                                                QFileInfo(second).absolutePath());
        if (chosen.isEmpty())
            return false;
        SetStrProp(Settings, PropName, chosen);
        static_cast<TBitmapObjSettings&>(Settings).ShouldResize = true;
        Settings.Refresh();
        return true;
    }
    QString CurrentImage() const override { return {}; }
    void SetCurrentImage(const QString&) override {}
    void ApplyCurrentImage() override {}
};

} // namespace

// The program's part: the editor with one picture object. Every pointer move over the picture
// is reported after the editor has handled it, with where the picture's origin is on the screen
// and where the object is then.
TEST(DISABLED_PictureChooserChild, Run)
{
    QTemporaryDir dir;
    const QString first = testsupport::writeSolidBmp(dir.filePath("first.bmp"), kFirstW, kFirstH, 0xFFE0C020);
    ChooserHost host;
    host.second = testsupport::writeSolidBmp(dir.filePath("second.bmp"), kSecondW, kSecondH, 0xFF20A0E0);
    const TSize screen = ScreenPixels();
    {
        TImage32 image;
        image.SetBounds(0, 0, screen.cx, screen.cy);
        auto picture = std::make_unique<TBitmapObjSettings>();
        picture->Left = 0.3, picture->Top = 0.35;
        picture->WidthRatio = double(kFirstW) / screen.cx, picture->HeightRatio = double(kFirstH) / screen.cy;
        picture->FileName = first, picture->TransLevel = 255;
        CreateNewLayer(image, std::move(picture));
        SaveObjectLayers(image);
    }
    TDesktopForm form(nullptr, host);
    TImage32& image = *form.imgvwDesktop;
    image.OnMouseMove = [&](TCustomImage32*, TShiftState, int x, int y, TCustomLayer*) {
        const TLayerCollection& layers = *image.Layers();
        for (int i = 0; i < layers.Count(); ++i)
            if (auto* picture = dynamic_cast<TObjBitmapLayer*>(layers.Items(i))) {
                const TFloatRect r = picture->Location();
                const TBaseObjectSettings& s = *picture->Settings();
                const QPoint origin = image.mapToGlobal(QPoint());
                std::printf("move %d %d origin %d %d object %.3f %.3f %.3f %.3f size %d %d saved %.6f %.6f\n", x, y,
                            origin.x(), origin.y(), r.Left, r.Top, r.Right, r.Bottom, image.width(), image.height(),
                            s.WidthRatio, s.HeightRatio);
                std::fflush(stdout);
            }
    };
    form.exec();
}

namespace {

struct Report {
    QPoint at, origin;
    TFloatRect object{};
    QSize image;
    double savedW = 0, savedH = 0;
};

// The editor's reports so far, in order.
std::vector<Report> Reports(testsupport::WindowManagerSession& s)
{
    static const QRegularExpression line(
        "^move (-?\\d+) (-?\\d+) origin (-?\\d+) (-?\\d+) object (\\S+) (\\S+) (\\S+) (\\S+) size (\\d+) "
        "(\\d+) saved (\\S+) (\\S+)$");
    std::vector<Report> reports;
    for (const QByteArray& text : s.childOutput().split('\n')) {
        const QRegularExpressionMatch r = line.match(QString::fromUtf8(text));
        if (!r.hasMatch())
            continue;
        auto n = [&](int i) { return r.captured(i).toDouble(); };
        reports.push_back({QPoint(int(n(1)), int(n(2))), QPoint(int(n(3)), int(n(4))),
                           FloatRect(float(n(5)), float(n(6)), float(n(7)), float(n(8))), QSize(int(n(9)), int(n(10))),
                           n(11), n(12)});
    }
    return reports;
}

// Puts the pointer over the picture's point At (from Start on the screen while the editor has
// not reported yet) and waits until the editor has handled the move there. The picture's origin
// comes from the editor's last report: the window manager may have moved the window since.
bool PointAt(testsupport::WindowManagerSession& s, const QPoint& At, const QPoint& Start = {})
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::vector<Report> before = Reports(s);
        const QPoint global = before.empty() ? Start : before.back().origin + At;
        if (!s.xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}))
            return false;
        if (QTest::qWaitFor([&] {
                const std::vector<Report> now = Reports(s);
                for (size_t i = before.size(); i < now.size(); ++i)
                    if (now[i].at == At && now[i].origin + At == global)
                        return true;
                return false;
            }, 3000))
            return true;
    }
    return false;
}

QPoint Centre(const TFloatRect& r)
{
    return QPoint(int((r.Left + r.Right) / 2), int((r.Top + r.Bottom) / 2));
}

QString Describe(const TFloatRect& r)
{
    return QString("(%1, %2, %3, %4)").arg(r.Left).arg(r.Top).arg(r.Right).arg(r.Bottom);
}

} // namespace

// Cancelled, then picked: after each, the pointer moves away with no button held, and the
// object is still where it was; a picked picture takes its own size, and that size is saved.
TEST(PictureChooser, TheObjectStaysWhereItWasAfterItsChooserUnderOpenbox)
{
    testsupport::WindowManagerSession s;
    testsupport::WindowStack stack(s.x.display());
    testsupport::StartUnder({"openbox", {"--sm-disable"}, false}, s, stack, "DISABLED_PictureChooserChild.Run");
    if (::testing::Test::HasFatalFailure())
        return;
    QRect editor;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto all = stack.windows();
        const auto* w = testsupport::findWindow(all, kEditor);
        editor = w ? w->client : QRect();
        return w != nullptr;
    }, 20000)) << "the editor never showed";

    auto chooserShown = [&] { return testsupport::findWindow(stack.windows(), kChooser) != nullptr; };
    for (const char* answer : {"Escape", "Return"}) {
        SCOPED_TRACE(answer);
        const bool picked = QString(answer) == "Return";
        // Over the picture first, to learn where the editor's picture lies.
        ASSERT_TRUE(PointAt(s, QPoint(20, 20), editor.topLeft() + QPoint(20, 20)))
            << "the editor never saw the pointer";
        const TFloatRect before = Reports(s).back().object;
        const QPoint on = Centre(before);
        ASSERT_TRUE(PointAt(s, on));
        // On a loaded machine the first press after the chooser closed may only give the editor
        // back its activation, so a double click that showed nothing for long is tried once more
        // (not sooner: a second one into a chooser still opening would pick a file). Where the
        // object moved, the checks below still fail.
        bool shown = false;
        for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
            ASSERT_TRUE(s.xdotool({"click", "--repeat", "2", "--delay", "120", "1"}));
            shown = QTest::qWaitFor(chooserShown, 20000);
        }
        ASSERT_TRUE(shown) << "the double click opened no chooser";
        ASSERT_TRUE(s.xdotool({"key", answer}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !chooserShown(); }, 15000)) << answer << " left the chooser open";

        // Away with no button held, twice: the second move comes after the picked picture's paint.
        for (const QPoint away : {on + QPoint(150, 90), on + QPoint(-60, 110)}) {
            ASSERT_TRUE(PointAt(s, away)) << "the editor never saw the pointer at " << away.x() << "," << away.y();
            const Report r = Reports(s).back();
            EXPECT_NEAR(r.object.Left, before.Left, 0.01) << "the object followed the pointer to "
                                                          << qPrintable(Describe(r.object));
            EXPECT_NEAR(r.object.Top, before.Top, 0.01) << "the object followed the pointer to "
                                                        << qPrintable(Describe(r.object));
        }
        const Report r = Reports(s).back();
        const double w = picked ? kSecondW : kFirstW, h = picked ? kSecondH : kFirstH;
        // Shown at the picture's own size on the desktop, scaled, and saved at that size.
        EXPECT_NEAR(r.object.Right - r.object.Left, w * r.image.width() / kScreenW, 0.01);
        EXPECT_NEAR(r.object.Bottom - r.object.Top, h * r.image.height() / kScreenH, 0.01);
        EXPECT_NEAR(r.savedW, w / kScreenW, 1e-5);
        EXPECT_NEAR(r.savedH, h / kScreenH, 1e-5);
        if (::testing::Test::HasFailure())
            return;
    }
}
