// The property editors: one table over every row of every class (opening writes nothing, one
// change writes once), the special rules of names, sizes, sliders, days, colours and files,
// placement, and Enter, Up and Down moving between rows.
#include "editor/DeskInspectorFrm.h"
#include "editor/FontComboBx.h"
#include "editor/PropertyEditLink.h"
#include "PropertiesFixture.h"
#include "objects/SettingsCal.h"
#include "platform/ExceptionGuard.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWheelEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <random>

namespace {

class Editors : public PropertiesFixture {
protected:
    std::shared_ptr<IVTEditLink> held;
    TPropertyEditLink* link = nullptr;

    void SetUp() override
    {
        // At least as wide as the window opens, so every editor has its whole cell.
        ShowForm(std::max(300, form.width()), 600);
        QApplication::setActiveWindow(&form);
    }
    void TearDown() override
    {
        form.SetCurrentObject(nullptr);
        held.reset();
    }
    TVirtualStringTree& Tree() { return *form.vstreeProps; }
    TPropertyData* DataOf(PVirtualNode n) { return static_cast<TPropertyData*>(Tree().GetNodeData(n)); }
    PVirtualNode RowOf(const QString& name)
    {
        for (PVirtualNode n = Tree().GetFirst(); n; n = Tree().GetNext(n))
            if (DataOf(n)->PropName() == name)
                return n;
        return nullptr;
    }
    // The user's way to a row's editor: selecting the row opens it.
    bool Open(PVirtualNode node)
    {
        Tree().ClearSelection();
        Tree().SetFocusedNode(node);
        Tree().SetSelected(node, true);
        Follow();
        return Tree().IsEditing();
    }
    // Holds on to the tree's current link, as the test looks at it after the tree lets go.
    void Follow()
    {
        if (Tree().EditLink()) {
            held = Tree().EditLink();
            link = dynamic_cast<TPropertyEditLink*>(held.get());
        }
    }
    bool Open(const QString& name) { return Open(RowOf(name)); }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key(key), mods);
        Follow();
    }
};

// Takes each editor through one change the way a user would.
void ChangeOnce(QWidget* editor, TPropertyKind kind)
{
    switch (kind) {
    case pkString:
        QTest::keyClick(editor, Qt::Key_End);
        QTest::keyClick(editor, Qt::Key_Z);
        break;
    case pkTrans: {
        auto* g = static_cast<TMyGaugeBar*>(editor);
        g->SetPosition(g->Position() == 100 ? 101 : 100);
        break;
    }
    case pkSize:
        static_cast<QComboBox*>(editor)->setEditText("33");
        break;
    case pkDays: {
        auto* list = static_cast<QListWidget*>(editor);
        QListWidgetItem* item = list->item(3);
        item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        break;
    }
    case pkColor:
    case pkFileName:
        static_cast<QPushButton*>(editor)->click();
        break;
    default: {
        auto* combo = static_cast<QComboBox*>(editor);
        combo->setCurrentIndex(combo->currentIndex() == 1 ? 0 : 1);
        break;
    }
    }
}

// Every published property by name with its value as text.
std::map<QString, QString> PropertyValues(const TBaseObjectSettings& o)
{
    std::map<QString, QString> values;
    for (const TPropInfo& p : o.Properties()) {
        const QString name = QString::fromLatin1(p.Name);
        if (p.GetFloat)
            values[name] = QString::number(p.GetFloat(o), 'g', 17);
        else if (p.GetStr)
            values[name] = p.GetStr(o);
        else if (p.GetOrd)
            values[name] = QString::number(p.GetOrd(o));
    }
    return values;
}

// The names whose values differ.
QStringList Changed(const std::map<QString, QString>& before, const std::map<QString, QString>& after)
{
    QStringList names;
    for (const auto& [name, value] : after)
        if (before.at(name) != value)
            names << name;
    return names;
}

TEST_F(Editors, OpeningWritesNothingAndOneChangeWritesOnce)
{
    form.SelectColor = [](QWidget*, TColor& c) {
        c = 0x123456;
        return true;
    };
    form.SelectBitmapFile = [](QWidget*, TBaseObjectSettings& o, const QString& name) {
        SetStrProp(o, name, "/pictures/chosen.jpg");
        o.Refresh();
        return true;
    };
    int rows = 0;
    for (TBaseObjectSettings* o : Objects()) {
        form.SetCurrentObject(o);
        for (PVirtualNode n = Tree().GetFirst(); n; n = Tree().GetNext(n)) {
            const TPropertyKind kind = DataOf(n)->Kind;
            const QString name = DataOf(n)->PropName();
            SCOPED_TRACE(QString("%1.%2").arg(o->ClassName(), name).toStdString());
            const auto before = ObjectSettingsToBytes(*o);
            refreshes = 0;
            const bool opened = Open(n);
            EXPECT_EQ(opened, kind != pkCategory);
            EXPECT_EQ(ObjectSettingsToBytes(*o), before);
            EXPECT_EQ(refreshes, 0);
            if (!opened)
                continue;
            ++rows;
            ASSERT_TRUE(link->Editor()->isVisible());
            const auto values = PropertyValues(*o);
            ChangeOnce(link->Editor(), kind);
            EXPECT_EQ(refreshes, 1);
            EXPECT_NE(ObjectSettingsToBytes(*o), before);
            // The row's own property, and no other.
            EXPECT_EQ(Changed(values, PropertyValues(*o)), QStringList{name});
            EXPECT_TRUE(link->IsActive());
            link->EndEdit();
            EXPECT_FALSE(link->Editor()->isVisible());
            EXPECT_FALSE(link->IsActive());
            // Once stopped, nothing starts again.
            EXPECT_FALSE(link->BeginEdit());
            EXPECT_FALSE(link->PrepareEdit(&Tree(), n, 1));
        }
    }
    EXPECT_EQ(rows, 47 + 4 + 7); // every row but the seven categories
}

TEST_F(Editors, EditorKindsAndPlacement)
{
    form.SetCurrentObject(&calendar);
    struct Case {
        const char* row;
        const char* editorClass;
        int widthLoss; // how much narrower than the cell; -1: keeps its own width
    };
    const Case cases[] = {
        {"HumanName", "QLineEdit", 30},          {"DrawDays", "QComboBox", 30},
        {"DayFontColor", "TNoFocusBitBtn", -1},  {"DayFontTrans", "TMyGaugeBar", 30},
        {"DayFontName", "TFontComboBox", 0},     {"DayFontStyle", "QComboBox", 30},
        {"DayFontSize", "QComboBox", 30},        {"DayFormat", "QComboBox", 30},
        {"NumberHorzPos", "QComboBox", 30},      {"NumberVertPos", "QComboBox", 30},
        {"Holidays", "QListWidget", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(Open(c.row));
        QWidget* e = link->Editor();
        EXPECT_STREQ(e->metaObject()->className(), c.editorClass);
        EXPECT_EQ(e->parentWidget(), Tree().viewport());
        const TRect cell = Tree().GetDisplayRect(RowOf(c.row), 1, false);
        EXPECT_EQ(e->x(), cell.Left);
        if (c.widthLoss >= 0)
            EXPECT_EQ(e->width(), cell.Width() - c.widthLoss);
        if (c.widthLoss == 30)
            EXPECT_EQ(e->geometry(), QRect(cell.Left, cell.Top, cell.Width() - 30, cell.Height()));
        const TRect b = link->GetBounds();
        EXPECT_EQ(QRect(b.Left, b.Top, b.Width(), b.Height()), e->geometry());
        link->EndEdit();
    }
    ASSERT_TRUE(Open("DayFontColor"));
    EXPECT_EQ(link->Editor()->height(), 20);
    EXPECT_EQ(static_cast<QPushButton*>(link->Editor())->text(), "Select...");
    form.SetCurrentObject(&picture);
    ASSERT_TRUE(Open("FileName"));
    EXPECT_EQ(link->Editor()->size(), QSize(22, 20));
    EXPECT_EQ(static_cast<QPushButton*>(link->Editor())->text(), "...");
    ASSERT_TRUE(Open("PixelOperation"));
    EXPECT_EQ(static_cast<QComboBox*>(link->Editor())->count(), 7);
}

TEST_F(Editors, InitialValues)
{
    calendar.DayFontStyle = fsItalic;
    calendar.DayFontSize = 75; // beyond the list's 50
    calendar.NumberVertPos = tvpBottom;
    form.SetCurrentObject(&calendar);
    ASSERT_TRUE(Open("DayFontStyle"));
    EXPECT_EQ(static_cast<QComboBox*>(link->Editor())->currentText(), "Italic");
    ASSERT_TRUE(Open("DayFontSize"));
    auto* size = static_cast<QComboBox*>(link->Editor());
    EXPECT_EQ(size->count(), 51);
    EXPECT_EQ(size->currentText(), "75");
    EXPECT_EQ(size->currentIndex(), -1);
    ASSERT_TRUE(Open("NumberVertPos"));
    EXPECT_EQ(static_cast<QComboBox*>(link->Editor())->currentText(), "Bottom");
    ASSERT_TRUE(Open("Holidays"));
    auto* days = static_cast<QListWidget*>(link->Editor());
    ASSERT_EQ(days->count(), 7);
    EXPECT_EQ(days->item(0)->text(), "Sunday");
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(days->item(i)->checkState() == Qt::Checked, i == 0 || i == 6) << i;
    ASSERT_TRUE(Open("HumanName"));
    EXPECT_EQ(static_cast<QLineEdit*>(link->Editor())->text(), calendar.HumanName());
    EXPECT_EQ(QApplication::focusWidget(), link->Editor());
}

TEST_F(Editors, ClearingTheNameWritesUntitled)
{
    form.SetCurrentObject(&text);
    ASSERT_TRUE(Open("HumanName"));
    auto* edit = static_cast<QLineEdit*>(link->Editor());
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(text.HumanName(), "Untitled");
    EXPECT_EQ(form.cmbxDeskItems->itemText(3), "Text: Untitled");
    EXPECT_EQ(form.cmbxDeskItems->currentIndex(), 3);
    QTest::keyClicks(edit, "Note");
    EXPECT_EQ(text.HumanName(), "Note");
    EXPECT_EQ(form.cmbxDeskItems->itemText(3), "Text: Note");
    // Any other text is written as it stands, the empty text too.
    ASSERT_TRUE(Open("Text"));
    static_cast<QLineEdit*>(link->Editor())->clear();
    EXPECT_EQ(text.Text, "");
}

TEST_F(Editors, SizeTextWritesOnlyWholeNumbersThatFit)
{
    QStringList errors;
    SetExceptionHandler([&](const Exception& e) { errors << QString(e.className()) + ": " + e.message(); });
    struct RestoreHandler {
        ~RestoreHandler() { SetExceptionHandler(nullptr); }
    } restore;
    form.SetCurrentObject(&calendar);
    ASSERT_TRUE(Open("BackShadowSize"));
    auto* combo = static_cast<QComboBox*>(link->Editor());
    struct Case {
        const char* text;
        int expected;
        const char* error = nullptr; // what reaches the error window
    };
    // BackShadowSize holds a byte; the start is 2.
    const Case cases[] = {{"-", 2},
                          {"", 2},
                          {"7x", 2, "EConvertError: '7x' is not a valid integer value"},
                          {"75", 75},
                          {"300", 75, "EConvertError: '300' is not a value between 0 and 255"},
                          {"-1", 75, "EConvertError: '-1' is not a value between 0 and 255"},
                          {"255", 255},
                          {"a", 255, "EConvertError: 'a' is not a valid integer value"},
                          {"99999999999", 255, "EConvertError: '99999999999' is not a valid integer value"},
                          {"0", 0}};
    for (const Case& c : cases) {
        refreshes = 0;
        errors.clear();
        combo->setEditText(c.text);
        EXPECT_EQ(calendar.BackShadowSize, c.expected) << c.text;
        EXPECT_EQ(refreshes, calendar.BackShadowSize == c.expected && QString(c.text) == QString::number(c.expected))
            << c.text;
        // Said from the event loop, once the key that typed it is handled.
        QCoreApplication::processEvents();
        EXPECT_EQ(errors.join("; ").toStdString(), c.error ? c.error : "") << c.text;
    }
    ASSERT_TRUE(Open("DayFontSize"));
    static_cast<QComboBox*>(link->Editor())->setEditText("-5"); // an Integer takes it
    EXPECT_EQ(calendar.DayFontSize, -5);

    // A letter typed into the field: nothing is written, and the error is said once.
    errors.clear();
    Key(Qt::Key_End);
    Key(Qt::Key_Q);
    EXPECT_EQ(calendar.DayFontSize, -5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); })) << "the error never reached the error window";
    EXPECT_EQ(errors.join("; ").toStdString(), "EConvertError: '-5q' is not a valid integer value");
}

// A letter typed as the Font Size: the error window that says so takes the focus and ends the
// edit, the row stays selected, and once the window has closed a click on the row opens its
// editor again.
TEST_F(Editors, AClickOnTheSizeRowAfterTheErrorWindowOpensItsEditorAgain)
{
    int windows = 0;
    SetExceptionHandler([&](const Exception&) {
        // As the exception window is: modal, with the focus, closed by the user.
        QDialog window(&form);
        new QPushButton("Close", &window);
        QTimer::singleShot(0, &window, [&] {
            ++windows;
            window.accept();
        });
        window.exec();
    });
    struct RestoreHandler {
        ~RestoreHandler() { SetExceptionHandler(nullptr); }
    } restore;
    form.SetCurrentObject(&calendar);
    form.repaint();
    const PVirtualNode row = RowOf("DayFontSize");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(Open(row));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows == 1; })) << "the error never reached the error window";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Tree().IsEditing(); })) << "the error window left the edit running";
    ASSERT_TRUE(Tree().Selected(row));

    QApplication::setActiveWindow(&form);
    const TRect cell = Tree().GetDisplayRect(row, 1, true);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 4, (cell.Top + cell.Bottom) / 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tree().IsEditing(); }, 3000)) << "no editor after a click on the row";
    Follow();
    ASSERT_NE(qobject_cast<QComboBox*>(link->Editor()), nullptr);
    EXPECT_EQ(static_cast<QComboBox*>(link->Editor())->currentText(), QString::number(calendar.DayFontSize));
    EXPECT_EQ(windows, 1);
}

TEST_F(Editors, ASliderUnchecksTheOverallBox)
{
    form.SetCurrentObject(&calendar);
    form.chkbxOverallTrans->setChecked(true);
    ASSERT_TRUE(form.gbrOverallTrans->isEnabled());
    ASSERT_TRUE(Open("BackTrans"));
    auto* gauge = static_cast<TMyGaugeBar*>(link->Editor());
    EXPECT_EQ(gauge->Max(), 255);
    EXPECT_EQ(gauge->SmallChange(), 30);
    EXPECT_FALSE(gauge->ShowArrows());
    QWheelEvent notch(QPointF(5, 5), gauge->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(gauge, &notch);
    EXPECT_EQ(calendar.BackTrans, 175 + 30);
    EXPECT_FALSE(form.chkbxOverallTrans->isChecked());
    EXPECT_FALSE(form.gbrOverallTrans->isEnabled());
    EXPECT_EQ(calendar.FrameTrans, 175); // the others stay
}

TEST_F(Editors, CheckingMondayGives43)
{
    form.SetCurrentObject(&calendar);
    ASSERT_EQ(calendar.Holidays, 0x41);
    ASSERT_TRUE(Open("Holidays"));
    auto* list = static_cast<QListWidget*>(link->Editor());
    list->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(calendar.Holidays, 0x43);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Editors, StylesAndFonts)
{
    form.SetCurrentObject(&text);
    ASSERT_TRUE(Open("FontStyle"));
    auto* combo = static_cast<QComboBox*>(link->Editor());
    ASSERT_EQ(combo->count(), 4);
    combo->setCurrentIndex(3);
    EXPECT_EQ(text.FontStyle, fsBold | fsItalic);
    combo->setCurrentIndex(0);
    EXPECT_EQ(text.FontStyle, 0);

    // A style outside the table shows no choice, so that choosing "Regular" writes it.
    for (const TFontStyles style : {TFontStyles(fsUnderline), TFontStyles(fsBold | fsStrikeOut)}) {
        text.FontStyle = style;
        ASSERT_TRUE(Open("Text"));
        ASSERT_TRUE(Open("FontStyle"));
        combo = static_cast<QComboBox*>(link->Editor());
        EXPECT_EQ(combo->currentIndex(), -1) << int(style);
        EXPECT_EQ(text.FontStyle, style);
        refreshes = 0;
        combo->setCurrentIndex(0);
        EXPECT_EQ(text.FontStyle, 0) << int(style);
        EXPECT_EQ(refreshes, 1);
    }

    // A face the system lacks shows by its own name, marked as missing, not as another
    // font's; nothing is written until another is chosen, and choosing it back keeps its name.
    text.FontName = "No Such Face 12345";
    refreshes = 0;
    ASSERT_TRUE(Open("FontName"));
    auto* fonts = static_cast<TFontComboBox*>(link->Editor());
    ASSERT_GT(fonts->count(), 1);
    EXPECT_EQ(fonts->currentText(), "No Such Face 12345 (missing)");
    EXPECT_EQ(text.FontName, "No Such Face 12345");
    EXPECT_EQ(refreshes, 0);
    fonts->setCurrentIndex(1);
    EXPECT_EQ(text.FontName, fonts->currentText());
    EXPECT_EQ(refreshes, 1);
    fonts->setCurrentIndex(0);
    EXPECT_EQ(text.FontName, "No Such Face 12345");
}

TEST_F(Editors, ColourDialogRunsUnderInClickAndKeepsTheEdit)
{
    form.SetCurrentObject(&calendar);
    bool sawInClick = false;
    form.SelectColor = [&](QWidget* parent, TColor& c) {
        auto* button = qobject_cast<TNoFocusBitBtn*>(parent);
        sawInClick = button && button->InClick;
        EXPECT_EQ(c, 0x6A6A82u); // the cell colour $FF826A6A as a TColor
        // The dialog takes the focus, as a real one does.
        form.cmbxDeskItems->setFocus();
        c = 0x0000FF; // red
        return true;
    };
    ASSERT_TRUE(Open("InnerSquareColor"));
    auto* button = static_cast<TNoFocusBitBtn*>(link->Editor());
    const QImage oldGlyph = button->icon().pixmap(13, 13).toImage();
    button->click();
    EXPECT_TRUE(sawInClick);
    EXPECT_FALSE(button->InClick);
    EXPECT_TRUE(link->IsActive());
    EXPECT_EQ(calendar.InnerSquareColor, 0xFFFF0000u);
    EXPECT_EQ(refreshes, 1);
    const QImage glyph = button->icon().pixmap(13, 13).toImage();
    EXPECT_NE(glyph, oldGlyph);
    EXPECT_EQ(QColor(glyph.pixel(6, 6)), QColor(255, 0, 0));

    // A cancelled dialog writes nothing; focus leaving afterwards ends the edit.
    form.SelectColor = [](QWidget*, TColor&) { return false; };
    ASSERT_TRUE(Open("InnerSquareColor"));
    static_cast<QPushButton*>(link->Editor())->click();
    EXPECT_EQ(calendar.InnerSquareColor, 0xFFFF0000u);
    EXPECT_EQ(refreshes, 1);
    form.cmbxDeskItems->setFocus();
    EXPECT_FALSE(link->IsActive());
}

// The picture's "Image File Name" row by the user's clicks: a click on the row shows its "..."
// button, whose click picks the file; once the edit has ended with the row still selected (the
// focus went elsewhere), a click on its value or its name shows the button again.
TEST_F(Editors, EveryClickOnTheFileRowShowsItsButton)
{
    int picked = 0;
    form.SelectBitmapFile = [&](QWidget*, TBaseObjectSettings& o, const QString& name) {
        ++picked;
        SetStrProp(o, name, QString("/pictures/chosen%1.jpg").arg(picked));
        o.Refresh();
        return true;
    };
    form.SetCurrentObject(&picture);
    // Painted, as the window is before the user can click it.
    form.repaint();
    const PVirtualNode row = RowOf("FileName");
    ASSERT_NE(row, nullptr);
    int clicks = 0;
    for (const TColumnIndex column : {1, 1, 0}) {
        SCOPED_TRACE(column == 1 ? "on the value" : "on the name");
        const TRect cell = Tree().GetDisplayRect(row, column, true);
        QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, QPoint(cell.Left + 4, (cell.Top + cell.Bottom) / 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tree().IsEditing(); }, 3000)) << "no editor after a click on the row";
        Follow();
        auto* button = qobject_cast<TNoFocusBitBtn*>(link->Editor());
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        EXPECT_TRUE(Tree().viewport()->rect().contains(button->geometry()));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(picked, ++clicks);
        EXPECT_EQ(GetStrProp(picture, "FileName"), QString("/pictures/chosen%1.jpg").arg(clicks));
        // The focus goes elsewhere: the edit ends, and the row stays selected.
        form.cmbxDeskItems->setFocus();
        ASSERT_FALSE(Tree().IsEditing());
        ASSERT_TRUE(Tree().Selected(row));
    }
}

TEST_F(Editors, FocusIntoTheOwnPopupDoesNotEndTheEdit)
{
    form.SetCurrentObject(&calendar);
    ASSERT_TRUE(Open("DayFormat"));
    auto* combo = static_cast<QComboBox*>(link->Editor());
    combo->showPopup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return combo->view()->isVisible(); }));
    EXPECT_TRUE(link->IsActive());
    // Down inside the open list moves in the list, not to another row.
    PVirtualNode row = Tree().FocusedNode();
    QTest::keyClick(combo->view(), Qt::Key_Down);
    EXPECT_EQ(Tree().FocusedNode(), row);
    EXPECT_TRUE(link->IsActive());
    combo->hidePopup();
    form.chkbxOverallTrans->setFocus();
    EXPECT_FALSE(link->IsActive());
}

TEST_F(Editors, EnterUpAndDownMoveBetweenRows)
{
    form.SetCurrentObject(&text);
    PVirtualNode first = Tree().GetFirst();
    ASSERT_TRUE(Open(first));
    Key(Qt::Key_Down);
    EXPECT_EQ(Tree().FocusedNode(), Tree().GetNextVisible(first));
    EXPECT_TRUE(Tree().Selected(Tree().FocusedNode()));
    EXPECT_EQ(DataOf(Tree().FocusedNode())->PropName(), "Text");
    EXPECT_TRUE(link->IsActive());
    Key(Qt::Key_Return);
    EXPECT_EQ(DataOf(Tree().FocusedNode())->PropName(), "FontName");
    Key(Qt::Key_Up);
    EXPECT_EQ(DataOf(Tree().FocusedNode())->PropName(), "Text");
    // With a modifier the keys stay with the editor.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(DataOf(Tree().FocusedNode())->PropName(), "Text");
    EXPECT_TRUE(link->IsActive());

    // At both ends the edit ends and the row stays.
    Key(Qt::Key_Up);
    ASSERT_EQ(Tree().FocusedNode(), first);
    Key(Qt::Key_Up);
    EXPECT_EQ(Tree().FocusedNode(), first);
    EXPECT_FALSE(link->IsActive());
    PVirtualNode last = Tree().GetLastVisible();
    ASSERT_TRUE(Open(last));
    Key(Qt::Key_Enter);
    EXPECT_EQ(Tree().FocusedNode(), last);
    EXPECT_FALSE(link->IsActive());
}

TEST_F(Editors, TheDayListOpensUpwardNearTheBottom)
{
    form.SetCurrentObject(&calendar);
    ASSERT_TRUE(Open("Holidays"));
    QWidget* list = link->Editor();
    const int h = list->height();
    auto* days = static_cast<QListWidget*>(list);
    EXPECT_EQ(h, 7 * std::max(days->sizeHintForRow(0), QFontMetrics(list->font()).height()) + 5);
    EXPECT_GE(h, 7 * days->visualItemRect(days->item(0)).height());
    const int viewport = Tree().viewport()->height();
    // A cell high up: the list hangs down from its top.
    const int w = std::max(113, list->minimumWidth());
    const int left = std::min(160, Tree().viewport()->width() - w);
    link->SetBounds(TRect{160, 10, 273, 28});
    EXPECT_EQ(list->geometry(), QRect(left, 10, w, h));
    // A cell near the bottom: the list's bottom lies on the cell's bottom.
    const TRect low{160, viewport - 18, 273, viewport};
    link->SetBounds(low);
    EXPECT_EQ(list->geometry(), QRect(left, viewport - h, w, h));
    EXPECT_LE(list->geometry().right(), Tree().viewport()->width());
    // Every day shows without scrolling.
    EXPECT_LE(days->visualItemRect(days->item(6)).bottom(), days->viewport()->height());
}

TEST_F(Editors, RowsRebuiltUnderAnEditAreNotWritten)
{
    form.SetCurrentObject(&text);
    ASSERT_TRUE(Open("FontStyle"));
    auto* combo = static_cast<QComboBox*>(link->Editor());
    form.SetCurrentObject(&picture); // the rows go; the editor is still there
    combo->setCurrentIndex(2);
    EXPECT_EQ(text.FontStyle, 0);
    EXPECT_EQ(refreshes, 0);
}

TEST_F(Editors, ACategoryAndAForeignTreeGetNoEditor)
{
    form.SetCurrentObject(&calendar);
    TPropertyEditLink l(form.chkbxOverallTrans, form.cmbxDeskItems);
    EXPECT_FALSE(l.PrepareEdit(&Tree(), Tree().GetNextSibling(Tree().GetFirst()), 1));
    EXPECT_EQ(l.Editor(), nullptr);
    TBaseVirtualTree plain;
    TPropertyEditLink other(form.chkbxOverallTrans, form.cmbxDeskItems);
    EXPECT_THROW(other.PrepareEdit(&plain, nullptr, 1), EInvalidCast);
}

// Random Up, Down and Enter presses, each row opening its editor as the tree selects it; the
// links replaced from inside their own key handlers must not be touched after they go.
TEST_F(Editors, RandomNavigation)
{
    form.SetCurrentObject(&calendar);
    ASSERT_TRUE(Open(Tree().GetFirst()));
    std::mt19937 rng(7);
    const int keys[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Return};
    const auto before = ObjectSettingsToBytes(calendar);
    for (int i = 0; i < 300; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !link->IsActive()) {
            PVirtualNode n = Tree().FocusedNode();
            if (!n || Tree().ChildCount(n) > 0)
                n = RowOf("DrawDays");
            ASSERT_TRUE(Open(n));
            focus = QApplication::focusWidget();
        }
        // The day list keeps its own arrows; leave it by another row.
        if (DataOf(Tree().FocusedNode())->Kind == pkDays) {
            ASSERT_TRUE(Open(RowOf("BackShadowSize")));
            continue;
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(keys[rng() % 3]));
        QCoreApplication::processEvents(); // the replaced links are released here
        Follow();
    }
    EXPECT_EQ(ObjectSettingsToBytes(calendar), before); // moving writes nothing
}

} // namespace
