// The desktop editor: placement and sizing rules as tables, and a scripted session of a user
// selecting, dragging, adding and deleting objects, closing and opening again.
#include "editor/DesktopFrm.h"
#include "editor/DeskInspectorFrm.h"
#include "editor/FontComboBx.h"
#include "editor/PropertyEditLink.h"
#include "editor/ObjectPal.h"
#include "graphics/G32_Image.h"
#include "objects/CustomLayers.h"
#include "platform/ExceptionGuard.h"
#include "platform/Paths.h"
#include "platform/Signals.h"
#include "support/TestSupport.h"
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QWheelEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <unistd.h>
#include <cstring>
#include <gtest/gtest.h>
#include <functional>

namespace {

// ---------------------------------------------------------------- pure rules

TEST(EditorRules, Placement)
{
    struct Case {
        const char* name;
        QRect area;
        QSize inspector, editor, palette; // frame sizes
        QRect expInspector, expEditor, expPalette;
    };
    const QSize inspector(250, 451), editor(648, 507), palette(741, 30);
    const std::vector<Case> cases{
        {"the pair in the middle, the palette centred on the editor's top edge", QRect(0, 0, 1024, 768), inspector,
         editor, palette, QRect(63, 130, 250, 451), QRect(313, 130, 648, 507), QRect(141, 100, 741, 30)},
        {"a panel's strip at the top moves the middle down", QRect(0, 40, 1024, 728), inspector, editor, palette,
         QRect(63, 150, 250, 451), QRect(313, 150, 648, 507), QRect(141, 120, 741, 30)},
        {"a low screen leaves the palette room above", QRect(0, 0, 1024, 560), inspector, editor, palette,
         QRect(63, 30, 250, 451), QRect(313, 30, 648, 507), QRect(141, 0, 741, 30)},
        {"too low for both: the editor made smaller below the palette", QRect(0, 0, 1024, 520), inspector, editor,
         palette, QRect(73, 30, 250, 451), QRect(323, 30, 627, 490), QRect(141, 0, 741, 30)},
        {"too narrow for the pair: the editor made smaller beside the inspector", QRect(0, 0, 800, 600),
         QSize(300, 451), editor, palette, QRect(0, 74, 300, 451), QRect(300, 74, 500, 391), QRect(29, 44, 741, 30)},
        {"a 640 screen: the editor beside the inspector, all on screen", QRect(0, 0, 640, 480), inspector, editor,
         palette, QRect(0, 29, 250, 451), QRect(250, 29, 390, 305), QRect(0, 0, 741, 30)},
        {"no room for the smallest editor: 240 wide at the screen's edge", QRect(0, 0, 400, 300), inspector, editor,
         palette, QRect(0, 0, 250, 451), QRect(160, 0, 240, 187), QRect(0, 0, 741, 30)},
    };
    for (const Case& c : cases) {
        const TEditorPlacement p = EditorPlacement(c.area, c.inspector, c.editor, c.palette);
        EXPECT_EQ(p.Inspector, c.expInspector) << c.name;
        EXPECT_EQ(p.Editor, c.expEditor) << c.name;
        EXPECT_EQ(p.Palette, c.expPalette) << c.name;
    }

    // A 800 x 576 area under the frames a window manager gives (a title bar and a one-pixel
    // border): the editor's window keeps its picture in the screen's proportion.
    const auto editorHeight = [](int frameWidth) { return ProportionalHeight(frameWidth - 2, {1024, 768}) + 24; };
    const TEditorPlacement p =
        EditorPlacement(QRect(0, 0, 800, 576), QSize(358, 476), QSize(642, 504), QSize(720, 55), editorHeight);
    EXPECT_EQ(p.Inspector, QRect(0, 55, 358, 476));
    EXPECT_EQ(p.Editor, QRect(358, 55, 442, 354));
    EXPECT_EQ(p.Palette, QRect(40, 0, 720, 55));
}

TEST(EditorRules, ThePictureKeepsTheScreensProportion)
{
    const struct {
        TSize screen;
        int width, height;
    } heights[] = {
        {{1024, 768}, 648, 486}, {{1024, 768}, 641, 480}, {{1024, 768}, 0, 0},
        {{1280, 800}, 640, 400}, {{1280, 800}, 641, 400}, {{1920, 1080}, 640, 360},
        {{1080, 1920}, 450, 800}, // a portrait screen
    };
    for (const auto& c : heights)
        EXPECT_EQ(ProportionalHeight(c.width, c.screen), c.height) << c.screen.cx << "x" << c.screen.cy << " " << c.width;

    // Where the window cannot take the proportion, the picture is the largest that fits, centred.
    const struct {
        const char* name;
        QRect area;
        TSize screen;
        QRect picture;
    } rects[] = {
        {"exact", QRect(0, 0, 640, 400), {1280, 800}, QRect(0, 0, 640, 400)},
        {"a maximised window too low for it", QRect(0, 0, 1280, 779), {1280, 800}, QRect(17, 0, 1246, 779)},
        {"too high", QRect(0, 30, 640, 500), {1280, 800}, QRect(0, 80, 640, 400)},
        {"4:3", QRect(0, 0, 800, 600), {1024, 768}, QRect(0, 0, 800, 600)},
    };
    for (const auto& c : rects)
        EXPECT_EQ(PictureRect(c.area, c.screen), c.picture) << c.name;
}

TEST(EditorRules, OrderEnablingCountsTheBand)
{
    // Three objects and the band: the front place for an object is index 2.
    EXPECT_EQ(OrderEnabling(0, 4).Front, true);
    EXPECT_EQ(OrderEnabling(0, 4).Back, false);
    EXPECT_EQ(OrderEnabling(2, 4).Front, false);
    EXPECT_EQ(OrderEnabling(2, 4).Back, true);
    EXPECT_EQ(OrderEnabling(1, 4).Front, true);
}

struct CtrlCase {
    const char* name;
    TRubberbandDragState state;
    TShiftState shift;
    TFloatRect moved;
    TFloatRect expected;
};

TEST(EditorRules, CtrlResizesAboutTheCentre)
{
    const TFloatRect old = FloatRect(100, 100, 200, 160); // centre (150, 130)
    const std::vector<CtrlCase> cases{
        {"right edge +10 moves the left edge out", rdSizeR, ssCtrl, FloatRect(100, 100, 210, 160),
         FloatRect(90, 100, 210, 160)},
        {"right edge past the centre leaves 4.0", rdSizeR, ssCtrl, FloatRect(100, 100, 120, 160),
         FloatRect(148, 100, 152, 160)},
        {"top edge", rdSizeT, ssCtrl, FloatRect(100, 90, 200, 160), FloatRect(100, 90, 200, 170)},
        {"corner sets both", rdSizeLB, ssCtrl, FloatRect(80, 100, 200, 170), FloatRect(80, 90, 220, 170)},
        {"without Ctrl nothing changes", rdSizeR, 0, FloatRect(100, 100, 210, 160), FloatRect(100, 100, 210, 160)},
        {"a move with Ctrl is a move", rdMove, ssCtrl, FloatRect(110, 110, 210, 170), FloatRect(110, 110, 210, 170)},
    };
    for (const CtrlCase& c : cases)
        EXPECT_EQ(CtrlResize(old, c.moved, c.state, c.shift), c.expected) << c.name;
}

// ---------------------------------------------------------------- font combo box

struct FixedFaces : IFontFaces {
    QStringList faces;
    QStringList Faces() override { return faces; }
};

TEST(FontComboBox, EntriesTakeTheirFacesHeight)
{
    // The installed faces with the smallest and the largest default line height.
    auto heightOf = [](const QString& face) {
        return QFontMetrics(QFont(face, QApplication::font().pointSize())).height();
    };
    QString small, tall;
    for (const QString& face : QFontDatabase::families()) {
        if (small.isEmpty() || heightOf(face) < heightOf(small))
            small = face;
        if (tall.isEmpty() || heightOf(face) > heightOf(tall))
            tall = face;
    }
    ASSERT_GT(heightOf(tall), heightOf(small)) << "the test needs two faces of different heights";
    FixedFaces faces;
    faces.faces = {small, tall};
    TFontComboBox box(nullptr, faces);
    EXPECT_EQ(box.count(), 0); // filled at first show
    box.ensureFilled();
    ASSERT_EQ(box.count(), 2);
    const int boxHeight = box.sizeHint().height();
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 10);
    auto* delegate = box.itemDelegate();
    const int smallEntry = delegate->sizeHint(option, box.model()->index(0, 0)).height();
    const int tallEntry = delegate->sizeHint(option, box.model()->index(1, 0)).height();
    EXPECT_GT(tallEntry, smallEntry);
    EXPECT_EQ(box.sizeHint().height(), boxHeight);
    box.ensureFilled();
    EXPECT_EQ(box.count(), 2);

    // An index outside the list paints the background only.
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    {
        QPainter p(&image);
        QStyleOptionViewItem o;
        o.rect = QRect(0, 0, 200, 40);
        o.palette.setColor(QPalette::Base, Qt::white);
        delegate->paint(&p, o, QModelIndex());
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    // A real entry draws its name over the background.
    {
        QPainter p(&image);
        QStyleOptionViewItem o;
        o.rect = QRect(0, 0, 200, 40);
        o.palette.setColor(QPalette::Base, Qt::white);
        o.palette.setColor(QPalette::Text, Qt::black);
        delegate->paint(&p, o, box.model()->index(0, 0));
    }
    int dark = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            dark += qRed(image.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
}

// ---------------------------------------------------------------- the session

struct FakeHost : IDesktopEditorHost {
    QString current;
    int applied = 0;
    int chosen = 0;
    void DrawWallpaperPicture(const QString&, TBitmap32& b) override
    {
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x)
                b.SetPixel(x, y, Color32(40 + x * 150 / std::max(1, b.Width()), 60, 120 + y * 100 / std::max(1, b.Height())));
        b.Changed();
    }
    QString answer; // the file the user chooses; none cancels
    QWidget* chooserWindow = nullptr;
    bool SelectBitmapFile(QWidget* Owner, TBaseObjectSettings& Settings, const QString& PropName) override
    {
        ++chosen;
        chooserWindow = Owner ? Owner->window() : nullptr;
        if (answer.isEmpty())
            return false;
        SetStrProp(Settings, PropName, answer);
        static_cast<TBitmapObjSettings&>(Settings).ShouldResize = true;
        Settings.Refresh();
        return true;
    }
    QString CurrentImage() const override { return current; }
    void SetCurrentImage(const QString& p) override { current = p; }
    void ApplyCurrentImage() override { ++applied; }
};

struct NoDialogs : IFileDialogs {
    QString OpenPicture(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString OpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
};

void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint p)
{
    Send(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::NoModifier);
    Send(w, QEvent::MouseButtonRelease, p, Qt::NoButton, Qt::NoModifier);
}

void Drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods)
{
    Send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
    Send(w, QEvent::MouseMove, to, Qt::LeftButton, mods);
    Send(w, QEvent::MouseButtonRelease, to, Qt::NoButton, mods);
}

QPoint Centre(const TPositionedLayer* l)
{
    const TFloatRect r = l->Location();
    return QPoint(int((r.Left + r.Right) / 2), int((r.Top + r.Bottom) / 2));
}

struct Fractions {
    double left, top, width, height;
    bool operator==(const Fractions&) const = default;
};

Fractions FractionsOf(const TBaseObjectSettings& s)
{
    return {s.Left, s.Top, s.WidthRatio, s.HeightRatio};
}

class EditorSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(ObjectsFileName());
        fShots = qEnvironmentVariable("QUORV_EDITOR_SHOTS");
        if (!fShots.isEmpty())
            QDir().mkpath(fShots);
        // The user's objects: a calendar, a text and a picture.
        const QString picture = testsupport::writeSolidBmp(fDir.filePath("pic.bmp"), 60, 40, 0xFFE0C020);
        TImage32 image;
        image.SetBounds(0, 0, 640, 480);
        auto cal = std::make_unique<TCalendarSettings>();
        cal->Left = 0.05, cal->Top = 0.1, cal->WidthRatio = 0.4, cal->HeightRatio = 0.4;
        CreateNewLayer(image, std::move(cal));
        auto text = std::make_unique<TTextObjSettings>();
        text->Left = 0.55, text->Top = 0.1, text->Text = "Hello";
        text->FontSize = 40;
        CreateNewLayer(image, std::move(text));
        auto pic = std::make_unique<TBitmapObjSettings>();
        pic->Left = 0.55, pic->Top = 0.5, pic->WidthRatio = 0.3, pic->HeightRatio = 0.3;
        pic->FileName = picture;
        CreateNewLayer(image, std::move(pic));
        SaveObjectLayers(image);
    }
    void TearDown() override
    {
        QFile::remove(ObjectsFileName());
        QFile::remove(ObjectsFileName() + ".damaged");
    }

    // Shown at its design size, 640 x 480: the test platform's screen, 800 wide, has no room for
    // it beside the inspector, and the placement makes it smaller there.
    static void ShowAtDesignSize(TDesktopForm& form)
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.resize(640, ProportionalHeight(640, ScreenPixels()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.imgvwDesktop->width() == 640; }));
    }

    void Shot(TDesktopForm& form, const QString& step)
    {
        if (fShots.isEmpty())
            return;
        QApplication::processEvents();
        form.grab().save(fShots + "/" + step + "-editor.png");
        form.Inspector()->grab().save(fShots + "/" + step + "-inspector.png");
        form.ObjectPalette()->grab().save(fShots + "/" + step + "-palette.png");
    }

    TObjectLayer* ObjectAt(TDesktopForm& f, int i) { return dynamic_cast<TObjectLayer*>(f.imgvwDesktop->Layers()->Items(i)); }

    QTemporaryDir fDir;
    QString fShots;
    FakeHost fHost;
    NoDialogs fDialogs;
};

TEST_F(EditorSession, SelectDragAddDeleteCloseAndReopen)
{
    std::vector<Fractions> saved;
    {
        TDesktopForm form(nullptr, fHost, fDialogs);
        form.WallpaperFile = fDir.filePath("pic.bmp");
        ShowAtDesignSize(form);
        if (HasFatalFailure())
            return;
        QWidget* image = form.imgvwDesktop;
        ASSERT_EQ(image->height(), ProportionalHeight(image->width(), ScreenPixels()))
            << image->width() << "x" << image->height();
        ASSERT_EQ(form.imgvwDesktop->Layers()->Count(), 3);
        EXPECT_EQ(form.Inspector()->cmbxDeskItems->count(), 4); // "None Selected" and three objects
        EXPECT_EQ(form.Inspector()->cmbxDeskItems->itemText(1), "Calendar: " + ObjectAt(form, 0)->Settings()->HumanName());
        Shot(form, "01-open");

        // A click selects: band, inspector list and palette follow.
        for (int i = 0; i < 3; ++i) {
            TObjectLayer* layer = ObjectAt(form, i);
            Click(image, Centre(layer));
            ASSERT_EQ(form.SelectedLayer(), layer) << i;
            EXPECT_EQ(form.RubberBand()->ChildLayer(), layer);
            EXPECT_EQ(form.Inspector()->CurrentObject(), layer->Settings());
            EXPECT_EQ(form.ObjectPalette()->CurrentObject(), layer->Settings());
            EXPECT_EQ(form.Inspector()->cmbxDeskItems->currentIndex(), i + 1);
            Shot(form, QString("02-select-%1").arg(i));
        }
        // The band is the top layer, the picture right below it: front is disabled for it.
        EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), 4);
        EXPECT_FALSE(form.actnBringToFront->isEnabled());
        EXPECT_TRUE(form.actnSendToBack->isEnabled());
        EXPECT_TRUE(form.actnOriginalSizeObj->isEnabled());

        // Drag the picture's right edge 10 pixels out with Ctrl: the left edge moves out too.
        TObjectLayer* picture = ObjectAt(form, 2);
        const TFloatRect before = picture->Location();
        ASSERT_FLOAT_EQ(before.Right, std::round(before.Right));
        const int y = int((before.Top + before.Bottom) / 2);
        Drag(image, QPoint(int(before.Right) - 1, y), QPoint(int(before.Right) + 10, y), Qt::ControlModifier);
        const TFloatRect after = picture->Location();
        EXPECT_NEAR(after.Right - before.Right, 10, 0.01);
        EXPECT_NEAR(before.Left - after.Left, 10, 0.01);
        const TBaseObjectSettings& ps = *picture->Settings();
        EXPECT_NEAR(ps.Left, after.Left / image->width(), 1e-6);
        EXPECT_NEAR(ps.WidthRatio, (after.Right - after.Left) / image->width(), 1e-6);
        Shot(form, "03-ctrl-drag");

        // Bring the calendar to the front: right under the band.
        Click(image, Centre(ObjectAt(form, 0)) + QPoint(0, 30));
        TObjectLayer* calendar = form.SelectedLayer();
        ASSERT_TRUE(calendar);
        form.actnBringToFront->trigger();
        EXPECT_EQ(calendar->Index(), 2);
        EXPECT_FALSE(form.actnBringToFront->isEnabled());
        form.actnSendToBack->trigger();
        EXPECT_EQ(calendar->Index(), 0);

        // Add a text from the palette: it is selected; Delete removes it again.
        form.ObjectPalette()->actnAddText->trigger();
        EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), 5);
        ASSERT_TRUE(dynamic_cast<TTextLayer*>(form.SelectedLayer()));
        EXPECT_EQ(form.Inspector()->cmbxDeskItems->count(), 5);
        Shot(form, "04-added");
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(&form, &del);
        EXPECT_EQ(form.SelectedLayer(), nullptr);
        EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), 4);
        EXPECT_EQ(form.Inspector()->cmbxDeskItems->count(), 4);
        EXPECT_EQ(form.Inspector()->CurrentObject(), nullptr);
        QApplication::sendEvent(&form, &del); // nothing selected: nothing happens
        EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), 4);
        Shot(form, "05-deleted");

        // The list selects too, and an empty spot deselects everything.
        form.Inspector()->cmbxDeskItems->setCurrentIndex(2);
        emit form.Inspector()->cmbxDeskItems->activated(2);
        EXPECT_EQ(form.SelectedLayer()->Settings(), form.Inspector()->CurrentObject());
        Click(image, QPoint(image->width() - 3, image->height() - 3));
        EXPECT_EQ(form.SelectedLayer(), nullptr);
        EXPECT_EQ(form.Inspector()->cmbxDeskItems->currentIndex(), 0);
        EXPECT_EQ(form.ObjectPalette()->CurrentObject(), nullptr);

        // Update saves and applies the editor's picture.
        form.actnUpdateWallpaper->trigger();
        EXPECT_EQ(fHost.current, form.WallpaperFile);
        EXPECT_EQ(fHost.applied, 1);

        for (int i = 0; i < 3; ++i)
            saved.push_back(FractionsOf(*ObjectAt(form, i)->Settings()));
        Shot(form, "06-before-close");
        form.close();
        EXPECT_FALSE(form.Inspector()->isVisible());
        EXPECT_FALSE(form.ObjectPalette()->isVisible());
    }
    // Reopening shows the same objects at the same fractions.
    TDesktopForm again(nullptr, fHost, fDialogs);
    again.WallpaperFile = fDir.filePath("pic.bmp");
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    ASSERT_EQ(again.imgvwDesktop->Layers()->Count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FractionsOf(*ObjectAt(again, i)->Settings()), saved[std::size_t(i)]) << i;
    Shot(again, "07-reopened");
    again.close();
}

TEST_F(EditorSession, ADamagedFileKeepsTheObjectsReadBeforeItUsable)
{
    // The saved three objects, then half of a fourth record.
    QFile f(ObjectsFileName());
    ASSERT_TRUE(f.open(QIODevice::Append));
    const std::vector<std::uint8_t> extra = ObjectSettingsToBytes(TTextObjSettings());
    f.write(reinterpret_cast<const char*>(extra.data()), qint64(extra.size() / 2));
    f.close();
    TDesktopForm form(nullptr, fHost, fDialogs);
    QStringList errors;
    SetExceptionHandler([&](const Exception& e) { errors << QString(e.className()) + ": " + e.message(); });
    form.show();
    SetExceptionHandler(nullptr);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("EReadError: The objects file " + ObjectsFileName() + " is damaged in its object 4"))
        << qPrintable(errors[0]);
    EXPECT_TRUE(errors[0].contains("Stream read error")) << qPrintable(errors[0]);
    ASSERT_EQ(form.imgvwDesktop->Layers()->Count(), 3);
    EXPECT_EQ(form.Inspector()->cmbxDeskItems->count(), 4);
    Click(form.imgvwDesktop, Centre(ObjectAt(form, 0)));
    EXPECT_EQ(form.SelectedLayer(), ObjectAt(form, 0));
    form.hide();
}

// The class names of the objects a file holds, bottom first, and whether it read to its end.
QStringList ObjectsIn(const QString& path, bool* whole = nullptr)
{
    TImage32 image;
    image.SetBounds(0, 0, 640, 480);
    bool ok = true;
    try {
        LoadObjectLayersFrom(image, path);
    } catch (const Exception&) {
        ok = false;
    }
    if (whole)
        *whole = ok;
    QStringList names;
    for (int i = 0; i < image.Layers()->Count(); ++i)
        names << dynamic_cast<TObjectLayer*>(image.Layers()->Items(i))->Settings()->ClassName();
    return names;
}

// A damaged objects file: the message names it and where its bytes went, the bytes are moved
// aside unchanged before anything writes, and closing saves the objects read in its place.
TEST_F(EditorSession, ADamagedFileIsKeptBesideItBeforeTheEditorSavesLess)
{
    const QByteArray good = testsupport::fileBytes(ObjectsFileName());
    const qsizetype second = good.indexOf("TPF0", 4), third = good.indexOf("TPF0", second + 4);
    ASSERT_GT(second, 0);
    ASSERT_GT(third, second);
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList read;
    };
    QByteArray changed = good;
    changed[second + 30] = '\x7F'; // inside the second record's first property name
    const std::vector<Case> cases{
        {"one byte changed in the second of three", changed, {"TCalendarSettings"}},
        {"cut inside the third", good.left(third + 20), {"TCalendarSettings", "TTextObjSettings"}},
    };
    const QString kept = ObjectsFileName() + ".damaged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(kept);
        SaveFileAtomically(ObjectsFileName(), c.bytes);
        TDesktopForm form(nullptr, fHost, fDialogs);
        QStringList errors;
        SetExceptionHandler([&](const Exception& e) { errors << e.message(); });
        form.show();
        SetExceptionHandler(nullptr);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains(ObjectsFileName() + " is damaged")) << qPrintable(errors[0]);
        EXPECT_TRUE(errors[0].contains("kept unchanged as " + kept)) << qPrintable(errors[0]);
        EXPECT_EQ(testsupport::fileBytes(kept), c.bytes);
        EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), c.read.size());
        QTest::keyClick(&form, Qt::Key_Escape);
        EXPECT_FALSE(form.isVisible());
        bool whole = false;
        EXPECT_EQ(ObjectsIn(ObjectsFileName(), &whole), c.read);
        EXPECT_TRUE(whole);
        EXPECT_EQ(testsupport::fileBytes(kept), c.bytes);
    }
    QFile::remove(kept);
}

// An objects file the user cannot read is not damaged: the message says why it cannot be read,
// nothing moves, the editor does not open on the objects it could not read, and never writes.
TEST_F(EditorSession, AnObjectsFileThatCannotBeReadIsLeftAsItIs)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;
        int error;
        bool otherUser; // root reads anything: asked as another user, permissions hold
    };
    const std::vector<Case> cases{
        {"no permission", [](const QString& p) { QFile::setPermissions(p, {}); }, EACCES, true},
        {"a folder at its path",
         [](const QString& p) {
             QFile::remove(p);
             QDir().mkpath(p + "/inside");
         },
         EISDIR, false},
    };
    const QByteArray saved = testsupport::fileBytes(ObjectsFileName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(ObjectsFileName()).removeRecursively();
        SaveFileAtomically(ObjectsFileName(), saved);
        c.make(ObjectsFileName());
        const QStringList before = QDir(DataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QStringList errors;
        {
            std::unique_ptr<testsupport::AsAnotherUser> other;
            if (c.otherUser)
                other = std::make_unique<testsupport::AsAnotherUser>(ObjectsFileName());
            TDesktopForm form(nullptr, fHost, fDialogs);
            // As the error window does: a loop of its own while the error is shown.
            SetExceptionHandler([&](const Exception& e) {
                errors << QString(e.className()) + ": " + e.message();
                QEventLoop shown;
                QTimer::singleShot(0, &shown, &QEventLoop::quit);
                shown.exec();
            });
            bool timedOut = false;
            QTimer watchdog;
            watchdog.setSingleShot(true);
            QObject::connect(&watchdog, &QTimer::timeout, &form, [&] {
                timedOut = true;
                form.show(); // a window hidden before its loop began ends that loop only by another hide
                form.QDialog::done(0);
            });
            watchdog.start(20000);
            form.exec();
            SetExceptionHandler(nullptr);
            EXPECT_FALSE(timedOut) << "the editor stayed open";
            EXPECT_FALSE(form.isVisible());
            EXPECT_FALSE(form.Inspector()->isVisible());
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith("EObjectsNotReadable: The objects file " + ObjectsFileName() +
                                         " cannot be read: " + QString::fromLocal8Bit(std::strerror(c.error))))
            << qPrintable(errors[0]);
        EXPECT_EQ(QDir(DataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        QFile::setPermissions(ObjectsFileName(), QFile::ReadOwner | QFile::WriteOwner);
        if (!c.otherUser)
            EXPECT_TRUE(QFileInfo(ObjectsFileName() + "/inside").isDir());
        else
            EXPECT_EQ(testsupport::fileBytes(ObjectsFileName()), saved);
    }
    QDir(ObjectsFileName()).removeRecursively();
}

// A disk that refuses the save while the editor closes: the user is told, naming the file, and
// the objects file holds what it held.
TEST_F(EditorSession, ASaveTheDiskRefusesIsReportedAndKeepsTheFile)
{
    const QByteArray before = testsupport::fileBytes(ObjectsFileName());
    ASSERT_GT(before.size(), 200);
    TDesktopForm form(nullptr, fHost, fDialogs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ObjectPalette()->actnAddCalendar->trigger();
    QStringList errors;
    SetExceptionHandler([&](const Exception& e) { errors << QString(e.className()) + ": " + e.message(); });
    {
        testsupport::FileSizeLimit full(100);
        QTest::keyClick(&form, Qt::Key_Escape);
    }
    SetExceptionHandler(nullptr);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("EInOutError: Cannot write file \"" + ObjectsFileName() + "\"")) << qPrintable(errors[0]);
    EXPECT_EQ(testsupport::fileBytes(ObjectsFileName()), before);
}

// Counts the paints a widget gets.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// The popup's sizing and ordering actions, and the double click that chooses a picture.
TEST_F(EditorSession, SizingOrderingAndTheDoubleClick)
{
    const QString big = testsupport::writeSolidBmp(fDir.filePath("big.bmp"), 240, 240, 0xFF2080E0);
    TDesktopForm form(nullptr, fHost, fDialogs);
    form.WallpaperFile = fDir.filePath("pic.bmp");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QWidget* image = form.imgvwDesktop;
    const float W = float(image->width()), H = float(image->height());
    const TSize screen = ScreenPixels();
    image->grab(); // painted once: the picture is loaded
    TObjectLayer* picture = ObjectAt(form, 2);
    const TBaseObjectSettings& ps = *picture->Settings();
    Click(image, Centre(picture));
    ASSERT_EQ(form.SelectedLayer(), picture);

    // Its own 60 x 40 pixels on the desktop, shown scaled on the canvas; the corner stays.
    const TFloatRect placed = picture->Location();
    ASSERT_TRUE(form.actnOriginalSizeObj->isEnabled());
    form.actnOriginalSizeObj->trigger();
    TFloatRect r = picture->Location();
    EXPECT_EQ(std::make_pair(r.Left, r.Top), std::make_pair(placed.Left, placed.Top));
    EXPECT_NEAR(r.Right - r.Left, 60.0 * W / screen.cx, 1e-3);
    EXPECT_NEAR(r.Bottom - r.Top, 40.0 * H / screen.cy, 1e-3);
    EXPECT_NEAR(ps.WidthRatio, 60.0 / screen.cx, 1e-6);
    EXPECT_NEAR(ps.HeightRatio, 40.0 / screen.cy, 1e-6);
    EXPECT_EQ(form.RubberBand()->Location(), r);

    // Maximize: the whole canvas, to its last pixel.
    form.actnMaximizeObject->trigger();
    EXPECT_EQ(picture->Location(), FloatRect(0, 0, W - 1, H - 1));
    EXPECT_EQ(std::make_pair(ps.Left, ps.Top), std::make_pair(0.0, 0.0));
    EXPECT_NEAR(ps.WidthRatio, (W - 1) / W, 1e-6);
    EXPECT_NEAR(ps.HeightRatio, (H - 1) / H, 1e-6);

    // One step back at a time down to the bottom, then forward again to just under the band.
    struct Step {
        QAction* action;
        int index;
        bool back, forward; // enabled afterwards
    };
    for (const Step& step : {Step{form.actnSendBackOne, 1, true, true}, Step{form.actnSendBackOne, 0, false, true},
                             Step{form.actnBringForwardOne, 1, true, true},
                             Step{form.actnBringForwardOne, 2, true, false}}) {
        SCOPED_TRACE(step.action->objectName().toStdString() + " to " + std::to_string(step.index));
        step.action->trigger();
        EXPECT_EQ(picture->Index(), step.index);
        EXPECT_EQ(ObjectAt(form, step.index), picture);
        EXPECT_EQ(form.actnSendBackOne->isEnabled(), step.back);
        EXPECT_EQ(form.actnBringForwardOne->isEnabled(), step.forward);
    }
    EXPECT_EQ(form.imgvwDesktop->Layers()->Items(3), form.RubberBand());

    // A double click chooses a picture: at its own size at once, and the inspector's file row
    // is painted again with the new name.
    fHost.answer = big;
    PaintCounter counter;
    form.Inspector()->vstreeProps->viewport()->installEventFilter(&counter);
    QApplication::processEvents();
    counter.paints = 0;
    // As the window system sends a double click: press, release, double click, release.
    Click(image, QPoint(20, 20));
    Send(image, QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton, Qt::NoModifier);
    Send(image, QEvent::MouseButtonRelease, QPoint(20, 20), Qt::NoButton, Qt::NoModifier);
    EXPECT_EQ(fHost.chosen, 1);
    EXPECT_EQ(fHost.chooserWindow, &form) << "the chooser belongs to the editor";
    EXPECT_EQ(static_cast<const TBitmapObjSettings&>(ps).FileName, big);
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    image->grab();
    r = picture->Location();
    EXPECT_NEAR(r.Right - r.Left, 240.0 * W / screen.cx, 1e-3);
    EXPECT_NEAR(ps.WidthRatio, 240.0 / screen.cx, 1e-6);
    EXPECT_NEAR(ps.HeightRatio, 240.0 / screen.cy, 1e-6);

    // A picture object without a picture has no size to restore: the action leaves it usable.
    form.ObjectPalette()->actnAddBitmapObj->trigger();
    image->grab();
    TObjectLayer* empty = form.SelectedLayer();
    ASSERT_TRUE(dynamic_cast<TObjBitmapLayer*>(empty));
    const TFloatRect before = empty->Location();
    emit image->customContextMenuRequested(Centre(empty));
    form.popImage->hide();
    EXPECT_FALSE(form.actnOriginalSizeObj->isEnabled());
    form.actnOriginalSizeObj->trigger();
    EXPECT_EQ(empty->Location(), before);
    EXPECT_GT(before.Right - before.Left, 10);

    // A press of any button on an empty spot deselects.
    QPoint spot;
    for (int y = 2; y < H && spot.isNull(); y += 7)
        for (int x = 2; x < W && spot.isNull(); x += 7)
            if (!form.imgvwDesktop->Layers()->FindLayerAtPos(x, y, loMouseEvents))
                spot = QPoint(x, y);
    ASSERT_FALSE(spot.isNull());
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(spot), QPointF(image->mapToGlobal(spot)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(image, &right);
    EXPECT_EQ(form.SelectedLayer(), nullptr);
    form.close();
}

// A text object's box is the text drawn, whatever size the file held: a click beside the text
// selects nothing, a click on it selects it, and the file then holds the drawn size.
TEST_F(EditorSession, ATextIsHitWhereItIsDrawn)
{
    {
        TImage32 stored;
        stored.SetBounds(0, 0, 640, 480);
        LoadObjectLayers(stored);
        ASSERT_NEAR(dynamic_cast<TObjectLayer*>(stored.Layers()->Items(1))->Settings()->WidthRatio, 0.45, 1e-9);
    }
    TDesktopForm form(nullptr, fHost, fDialogs);
    ShowAtDesignSize(form);
    if (HasFatalFailure())
        return;
    QWidget* image = form.imgvwDesktop;
    TObjectLayer* text = ObjectAt(form, 1);
    image->grab();
    const TFloatRect r = text->Location();
    ASSERT_LT(r.Right + 150, image->width());
    const int y = int((r.Top + r.Bottom) / 2);
    Click(image, QPoint(int(r.Right) + 150, y));
    EXPECT_EQ(form.SelectedLayer(), nullptr);
    Click(image, QPoint(int((r.Left + r.Right) / 2), y));
    EXPECT_EQ(form.SelectedLayer(), text);
    EXPECT_EQ(form.RubberBand()->Location(), r);
    const double width = text->Settings()->WidthRatio;
    EXPECT_NEAR(width, (r.Right - r.Left) / image->width(), 1e-6);
    form.close();
    TImage32 again;
    again.SetBounds(0, 0, 640, 480);
    LoadObjectLayers(again);
    EXPECT_NEAR(dynamic_cast<TObjectLayer*>(again.Layers()->Items(1))->Settings()->WidthRatio, width, 1e-6);
}

// Minimized and shown again, the editor keeps what the user did: only its own showing reloads.
TEST_F(EditorSession, ShownAgainByTheWindowSystemItKeepsTheEdits)
{
    TDesktopForm form(nullptr, fHost, fDialogs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.ObjectPalette()->actnAddCalendar->trigger();
    ASSERT_EQ(form.imgvwDesktop->Layers()->Count(), 5);
    form.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.isMinimized(); }));
    form.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isMinimized(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.imgvwDesktop->Layers()->Count(), 5);
    form.close();
}

// Every way the editor can end keeps what the user did: a calendar added just before.
enum class EditorEnd { Escape, CloseBox, MenuClose, Terminate, Interrupt, SessionEnd };

class EditorEnds : public EditorSession, public ::testing::WithParamInterface<EditorEnd> {
protected:
    void TearDown() override
    {
        EditorSession::TearDown();
        // A loop ended from outside leaves the application refusing new loops until exec runs again.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

TEST_P(EditorEnds, SavesTheObjects)
{
    bool added = false, timedOut = false;
    {
        TDesktopForm form(nullptr, fHost, fDialogs);
        form.WallpaperFile = fDir.filePath("pic.bmp");
        auto end = [&] {
            form.ObjectPalette()->actnAddCalendar->trigger();
            added = form.imgvwDesktop->Layers()->Count() == 5; // three, the calendar and the band
            switch (GetParam()) {
            case EditorEnd::Escape:
                QTest::keyClick(&form, Qt::Key_Escape);
                break;
            case EditorEnd::CloseBox: // as the window system sends it
                form.windowHandle()->close();
                break;
            case EditorEnd::MenuClose:
                for (QAction* a : form.popImage->actions())
                    if (a->text() == "&Close")
                        a->trigger();
                break;
            case EditorEnd::Terminate:
            case EditorEnd::Interrupt:
                QuitOnTerminationSignals();
                ::kill(::getpid(), GetParam() == EditorEnd::Terminate ? SIGTERM : SIGINT);
                break;
            case EditorEnd::SessionEnd: // what the session manager's last word does
                QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
                break;
            }
        };
        QTimer::singleShot(0, &form, [&] {
            if (QTest::qWaitForWindowExposed(&form))
                end();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &form, [&] {
            timedOut = true;
            form.QDialog::done(0);
        });
        watchdog.start(30000);
        form.exec();
        ASSERT_FALSE(timedOut) << "the editor did not end";
        EXPECT_FALSE(form.Inspector()->isVisible());
        EXPECT_FALSE(form.ObjectPalette()->isVisible());
    }
    ASSERT_TRUE(added);
    EXPECT_EQ(ObjectsIn(ObjectsFileName()),
              QStringList({"TCalendarSettings", "TTextObjSettings", "TBitmapObjSettings", "TCalendarSettings"}));
}

std::string EndName(const ::testing::TestParamInfo<EditorEnd>& i)
{
    static const char* const names[] = {"Escape", "CloseBox", "MenuClose", "Terminate", "Interrupt", "SessionEnd"};
    return names[int(i.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryWay, EditorEnds,
                         ::testing::Values(EditorEnd::Escape, EditorEnd::CloseBox, EditorEnd::MenuClose,
                                           EditorEnd::Terminate, EditorEnd::Interrupt, EditorEnd::SessionEnd),
                         EndName);

// A user editing one row of each kind in the inspector: a click on the value opens its editor,
// every change is in the object at once and its layer on the editor's picture changes with it.
TEST_F(EditorSession, InspectorEditsARowOfEachKind)
{
    TDesktopForm form(nullptr, fHost, fDialogs);
    form.WallpaperFile = fDir.filePath("pic.bmp");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    TDeskInspectorForm& inspector = *form.Inspector();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&inspector));
    inspector.SelectColor = [](QWidget*, TColor& c) {
        c = 0x00FF00; // a green the user picked
        return true;
    };
    TVirtualStringTree& tree = *inspector.vstreeProps;
    auto picture = [&] { return form.imgvwDesktop->grab().toImage(); };
    auto rowOf = [&](const QString& name) -> PVirtualNode {
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n))
            if (static_cast<TPropertyData*>(tree.GetNodeData(n))->PropName() == name)
                return n;
        return nullptr;
    };
    // A click in the middle of the row's value cell.
    auto clickValue = [&](const QString& name) -> QWidget* {
        // The click makes the inspector the active window, as the window system does.
        QApplication::setActiveWindow(&inspector);
        PVirtualNode n = rowOf(name);
        EXPECT_NE(n, nullptr) << qPrintable(name);
        // An editor already open there covers the cell: the click lands in it.
        if (tree.IsEditing() && tree.FocusedNode() == n)
            return QApplication::focusWidget();
        tree.ScrollIntoView(n, false);
        const TRect cell = tree.GetDisplayRect(n, 1, false);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 4, (cell.Top + cell.Bottom) / 2));
        EXPECT_TRUE(tree.IsEditing()) << qPrintable(name);
        return QApplication::focusWidget();
    };

    Click(form.imgvwDesktop, Centre(ObjectAt(form, 0)));
    auto* calendar = dynamic_cast<TCalendarSettings*>(ObjectAt(form, 0)->Settings());
    ASSERT_NE(calendar, nullptr);
    ASSERT_EQ(inspector.CurrentObject(), calendar);
    Shot(form, "11-calendar");

    struct Step {
        const char* row;
        std::function<void(QWidget*)> act;
        std::function<bool()> done;
        bool visible; // shows on the picture
    };
    const std::vector<Step> steps{
        {"HumanName", [](QWidget* e) { QTest::keyClicks(e, "Month"); },
         [&] { return calendar->HumanName() == "Month" && inspector.cmbxDeskItems->itemText(1) == "Calendar: Month"; },
         false},
        {"DrawDays", [](QWidget* e) { QTest::keyClick(e, Qt::Key_Home); }, [&] { return !calendar->DrawDays; }, true},
        {"DrawDays", [](QWidget* e) { QTest::keyClick(e, Qt::Key_End); }, [&] { return calendar->DrawDays; }, true},
        {"DayFontColor", [](QWidget* e) { static_cast<QPushButton*>(e)->click(); },
         [&] { return calendar->DayFontColor == 0xFF00FF00u; }, true},
        {"FrameTrans",
         [](QWidget* e) {
             QWheelEvent notch(QPointF(5, 5), e->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(e, &notch);
         },
         [&] { return calendar->FrameTrans == 175 - 30; }, false},
        {"CaptionFontName", [](QWidget* e) { QTest::keyClick(e, Qt::Key_End); },
         [&] { return calendar->CaptionFontName != "Tahoma"; }, true},
        {"NumberFontStyle", [](QWidget* e) { QTest::keyClick(e, Qt::Key_Home); },
         [&] { return calendar->NumberFontStyle == 0; }, true},
        {"CaptionFontSize",
         [](QWidget* e) {
             QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClicks(e, "30");
         },
         [&] { return calendar->CaptionFontSize == 30; }, true},
        {"DayFormat", [](QWidget* e) { QTest::keyClick(e, Qt::Key_End); },
         [&] { return calendar->DayFormat == dfLong; }, true},
        {"NumberHorzPos", [](QWidget* e) { QTest::keyClick(e, Qt::Key_End); },
         [&] { return calendar->NumberHorzPos == thpRight; }, true},
        {"NumberVertPos", [](QWidget* e) { QTest::keyClick(e, Qt::Key_End); },
         [&] { return calendar->NumberVertPos == tvpBottom; }, true},
        {"Holidays",
         [](QWidget* e) {
             auto* list = qobject_cast<QListWidget*>(e);
             list->setCurrentRow(1);
             QTest::keyClick(list, Qt::Key_Space);
         },
         [&] { return calendar->Holidays == 0x43; }, false},
    };
    int shot = 12;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.row);
        const QImage before = picture();
        QWidget* editor = clickValue(s.row);
        ASSERT_NE(editor, nullptr);
        s.act(editor);
        EXPECT_TRUE(s.done());
        if (s.visible)
            EXPECT_NE(picture(), before);
        Shot(form, QString("%1-%2").arg(shot++).arg(s.row));
        // Enter goes on to the next row and opens its editor there.
        PVirtualNode row = tree.FocusedNode();
        if (!qobject_cast<QListWidget*>(editor)) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            if (tree.GetNextVisible(row))
                EXPECT_EQ(tree.FocusedNode(), tree.GetNextVisible(row));
        }
        QApplication::processEvents();
    }

    // The overall transparency: the box applies the gauge at once, the gauge sets all eight.
    inspector.chkbxOverallTrans->click();
    EXPECT_EQ(calendar->BackTrans, calendar->FrameTrans);
    const QImage before = picture();
    for (int i = 0; i < 100; ++i) { // one step a notch
        QWheelEvent notch(QPointF(5, 5), inspector.gbrOverallTrans->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(inspector.gbrOverallTrans, &notch);
    }
    EXPECT_EQ(inspector.gbrOverallTrans->Position(), 75);
    EXPECT_EQ(calendar->OverallTrans, 75);
    EXPECT_EQ(calendar->NumberFontTrans, 75);
    EXPECT_EQ(inspector.lblOverallTrans->text(), "75/255 (Transparent)");
    EXPECT_NE(picture(), before);
    Shot(form, QString("%1-overall").arg(shot++));

    // The picture's rows: the file button asks the host, the pixel operation is a list.
    Click(form.imgvwDesktop, Centre(ObjectAt(form, 2)));
    ASSERT_EQ(inspector.CurrentObject(), ObjectAt(form, 2)->Settings());
    auto* pic = dynamic_cast<TBitmapObjSettings*>(inspector.CurrentObject());
    static_cast<QPushButton*>(clickValue("FileName"))->click();
    EXPECT_EQ(fHost.chosen, 1);
    EXPECT_EQ(fHost.chooserWindow, &inspector) << "the chooser belongs to the inspector's window";
    QTest::keyClick(clickValue("PixelOperation"), Qt::Key_End);
    EXPECT_EQ(pic->PixelOperation, poPattern);
    Shot(form, QString("%1-picture").arg(shot++));
    form.close();
}

} // namespace
