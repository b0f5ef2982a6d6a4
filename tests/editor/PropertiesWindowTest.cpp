// The property inspector: the rows each kind of object gets, their texts, images and
// swatches, the overall transparency, the object list and the palette button.
#include "editor/DeskInspectorFrm.h"
#include "editor/ObjectPal.h"
#include "PropertiesFixture.h"
#include "graphics/G32.h"
#include "graphics/G32_RangeBars.h"
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <map>

namespace {

// Casts a row's node data to the inspector's row record, with no check, so the node must belong to
// vstreeProps.
TPropertyData* DataOf(TDeskInspectorForm& f, PVirtualNode n)
{
    return static_cast<TPropertyData*>(f.vstreeProps->GetNodeData(n));
}

// Walks every row in tree order, descending into categories through GetNext, and returns the first
// whose property name matches. Gives nullptr when the current object has no such row.
PVirtualNode RowOf(TDeskInspectorForm& f, const QString& propName)
{
    for (PVirtualNode n = f.vstreeProps->GetFirst(); n; n = f.vstreeProps->GetNext(n))
        if (DataOf(f, n)->PropName() == propName)
            return n;
    return nullptr;
}

// Every ordinal property of an object by name, to see exactly which ones a step changed.
std::map<std::string, std::int64_t> Ordinals(const TBaseObjectSettings& o)
{
    // Only properties with an ordinal getter are kept, so strings and floats are left out. Because
    // std::map orders its keys by name, any list built from it comes out alphabetical.
    std::map<std::string, std::int64_t> m;
    for (const TPropInfo& p : o.Properties())
        if (p.GetOrd)
            m[p.Name] = p.GetOrd(o);
    return m;
}

// Adds a count of the form's selection reports to the shared fixture.
class PropertiesWindow : public PropertiesFixture {
protected:
    int selected = 0;

    void SetUp() override
    {
        // Set before ShowForm, so every report during the test is counted. RowShapePerClass
        // expects exactly one per SetCurrentObject call.
        form.OnObjectSelected = [this](TObject*) { ++selected; };
        ShowForm(279, 451);
    }
};

TEST_F(PropertiesWindow, RowShapePerClass)
{
    struct Case {
        TBaseObjectSettings* obj;
        // roots is the number of top-level rows, total is every row, and categories is how many of
        // the top-level rows are categories.
        Cardinal roots, total, categories;
    };
    // For the calendar, 10 roots less 7 categories leaves 3 top-level property rows, and 54 - 10 =
    // 44 rows sit under categories, matching the check below. The picture and the text are flat,
    // so their roots equal their totals.
    for (const Case& c : {Case{&calendar, 10, 54, 7}, Case{&picture, 4, 4, 0}, Case{&text, 7, 7, 0}}) {
        form.SetCurrentObject(c.obj);
        TVirtualStringTree& t = *form.vstreeProps;
        EXPECT_EQ(t.RootNodeCount(), c.roots) << c.obj->ClassName();
        EXPECT_EQ(t.TotalCount() - 1, c.total) << c.obj->ClassName(); // the count includes the hidden root
        Cardinal categories = 0, beneath = 0;
        // GetNextSibling stays on the top level, so only root rows are visited here.
        for (PVirtualNode n = t.GetFirst(); n; n = t.GetNextSibling(n))
            if (DataOf(form, n)->Kind == pkCategory) {
                // A category's children are counted only once it is initialized. InitNode makes
                // ChildCount valid for rows that have not been painted yet.
                if (!(n->States & nsInitialized))
                    t.InitNode(n); // as painting or scrolling to it does
                ++categories;
                beneath += t.ChildCount(n);
                EXPECT_TRUE(t.Expanded(n));
            }
        EXPECT_EQ(categories, c.categories);
        if (c.obj == &calendar)
            EXPECT_EQ(beneath, 44u);
        // The object's name comes first, for every class.
        EXPECT_EQ(DataOf(form, t.GetFirst())->PropName(), "HumanName");
        EXPECT_EQ(t.Text(t.GetFirst(), 0), "Object Name");
        EXPECT_EQ(t.Text(t.GetFirst(), 1), c.obj->HumanName());
        EXPECT_EQ(form.CurrentObject(), c.obj);
    }
    // One selection report per SetCurrentObject, three objects in all.
    EXPECT_EQ(selected, 3);
}

TEST(InspectorTable, EveryPropertyExistsWithTheTypeItsKindNeeds)
{
    TCalendarSettings calendar;
    TBitmapObjSettings picture;
    TTextObjSettings text;
    // Maps each row kind to the property type it must have. Kinds missing from this map, such as
    // strings and sizes, are checked by their type kind below.
    const std::map<TPropertyKind, const char*> typeOfKind{
        {pkColor, "TColor32"}, {pkTrans, "TGeneralTrans"}, {pkFontStyle, "TFontStyles"}, {pkDays, "TSelectedDays"},
        {pkBoolean, "Boolean"}, {pkDaysFormat, "TDaysFormat"}, {pkHorzPosition, "TTextHorzPosition"},
        {pkVertPosition, "TTextVertPosition"}, {pkPixelOperation, "TPixelOperation"}};
    for (const TBaseObjectSettings* o : {static_cast<const TBaseObjectSettings*>(&calendar),
                                         static_cast<const TBaseObjectSettings*>(&picture),
                                         static_cast<const TBaseObjectSettings*>(&text)}) {
        std::vector<TPropertyRow> rows = PropertyRows(*o);
        // The name row is prepended so the table is checked in the same order as the tree, where
        // that row comes first.
        rows.insert(rows.begin(), HumanNameRow());
        for (const TPropertyRow& r : rows) {
            if (r.Kind == pkCategory) {
                // Category rows name no property, so they are not looked up.
                EXPECT_STREQ(r.PropName, "");
                continue;
            }
            const TPropInfo* p = GetPropInfo(*o, r.PropName);
            ASSERT_NE(p, nullptr) << o->ClassName() << "." << r.PropName;
            if (auto it = typeOfKind.find(r.Kind); it != typeOfKind.end())
                EXPECT_STREQ(p->TypeName, it->second) << r.PropName;
            if (r.Kind == pkString || r.Kind == pkFontName || r.Kind == pkFileName)
                EXPECT_EQ(p->Kind, tkString) << r.PropName;
            if (r.Kind == pkSize)
                EXPECT_EQ(p->Kind, tkInteger) << r.PropName;
        }
        // The reference transparency must name a real property, because the overall gauge reads
        // its starting position from it.
        EXPECT_NE(GetPropInfo(*o, ReferenceTransparency(*o)), nullptr);
    }
}

TEST(InspectorTable, TransparencyText)
{
    // Three bands: 0–85 is Transparent, 86–169 is Semi-Trans and 170–255 is Solid. Each case sits
    // on a band edge.
    const std::pair<int, const char*> cases[] = {{0, "0/255 (Transparent)"},   {85, "85/255 (Transparent)"},
                                                 {86, "86/255 (Semi-Trans)"},   {169, "169/255 (Semi-Trans)"},
                                                 {170, "170/255 (Solid)"},      {255, "255/255 (Solid)"}};
    for (const auto& [value, textOf] : cases)
        EXPECT_EQ(TransparencyText(value), textOf);
}

TEST(InspectorTable, ValueTexts)
{
    TCalendarSettings calendar;
    TBitmapObjSettings picture;
    TTextObjSettings text;
    // Finds a row by name and throws with that name, so a misspelt row fails the test instead of
    // matching nothing.
    auto row = [](const TBaseObjectSettings& o, const char* name) -> const TPropertyRow& {
        for (const TPropertyRow& r : PropertyRows(o))
            if (qstrcmp(r.PropName, name) == 0)
                return r;
        throw std::runtime_error(name);
    };
    auto value = [&](TBaseObjectSettings& o, const char* name) {
        const TPropertyRow& r = row(o, name);
        // Builds the record the tree keeps for a row: its kind, its table row and its object.
        return PropertyValueText(TPropertyData{r.Kind, &r, &o});
    };
    // The default Holidays value, 0x41, sets the Sunday and Saturday bits. One bit gives a single
    // day, and no bits give empty text.
    EXPECT_EQ(value(calendar, "Holidays"), "Sun,Sat");
    calendar.Holidays = 1u << Thurs;
    EXPECT_EQ(value(calendar, "Holidays"), "Thur");
    calendar.Holidays = 0;
    EXPECT_EQ(value(calendar, "Holidays"), "");
    // 175 falls in the Solid band, which starts at 170.
    EXPECT_EQ(value(calendar, "FrameTrans"), "175/255 (Solid)");
    EXPECT_EQ(value(calendar, "DrawDays"), "Yes");
    EXPECT_EQ(value(calendar, "DrawOuterFrame"), "No");
    EXPECT_EQ(value(calendar, "DayFormat"), "Short");
    EXPECT_EQ(value(calendar, "NumberVertPos"), "Top");
    EXPECT_EQ(value(calendar, "DayFontStyle"), "Bold");
    EXPECT_EQ(value(calendar, "BackShadowSize"), "2");
    EXPECT_EQ(value(calendar, "CaptionFormat"), "mmmm dd, yyyy");
    // Colour rows have no text; their swatch is painted instead.
    EXPECT_EQ(value(calendar, "FrameColor"), ""); // painted, not written
    calendar.DayFontStyle = fsBold | fsUnderline;
    // Bold with Underline is not one of the named styles, so it shows nothing, while Bold with
    // Italic does.
    EXPECT_EQ(value(calendar, "DayFontStyle"), "");
    picture.FileName = "/home/u/Pictures/sea.jpg";
    // Only the last path component is shown, after either a slash or a backslash.
    EXPECT_EQ(value(picture, "FileName"), "sea.jpg");
    picture.FileName = "C:\\Pics\\old.bmp";
    EXPECT_EQ(value(picture, "FileName"), "old.bmp");
    picture.PixelOperation = poModulate;
    EXPECT_EQ(value(picture, "PixelOperation"), "Modulate");
    text.FontStyle = fsItalic | fsBold;
    EXPECT_EQ(value(text, "FontStyle"), "Bold and Italic");
    EXPECT_EQ(value(text, "FontName"), "Tahoma");
}

TEST(InspectorTable, SetPropertiesAsText)
{
    TTextObjSettings text;
    text.FontStyle = fsBold | fsItalic;
    // Set properties travel as comma-separated element names. An empty text clears the set, and an
    // unknown name or a property that is not a set throws EFilerError.
    EXPECT_EQ(GetSetProp(text, "FontStyle"), "fsBold,fsItalic");
    SetSetProp(text, "FontStyle", "fsItalic");
    EXPECT_EQ(text.FontStyle, fsItalic);
    SetSetProp(text, "FontStyle", "");
    EXPECT_EQ(text.FontStyle, 0);
    EXPECT_THROW(SetSetProp(text, "FontStyle", "fsWide"), EFilerError);
    EXPECT_THROW(GetSetProp(text, "FontSize"), EFilerError);
}

TEST_F(PropertiesWindow, ImagesHintsAndFontFaces)
{
    form.SetCurrentObject(&calendar);
    TVirtualStringTree& t = *form.vstreeProps;
    // Painting the viewport initializes the visible rows before their images and texts are asked
    // for.
    t.viewport()->grab();
    // The name row comes first, so its next sibling is the first category.
    PVirtualNode category = t.GetNextSibling(t.GetFirst());
    ASSERT_EQ(DataOf(form, category)->Kind, pkCategory);
    int index = -1;
    // In the name column an expanded category gets image 1 and a collapsed one gets image 0,
    // whatever the image kind asked for.
    t.OnGetImageIndex(&t, category, vikNormal, 0, index);
    EXPECT_EQ(index, 1); // expanded folder
    t.SetExpanded(category, false);
    t.OnGetImageIndex(&t, category, vikSelected, 0, index);
    EXPECT_EQ(index, 0);
    index = -1;
    t.OnGetImageIndex(&t, RowOf(form, "FrameTrans"), vikNormal, 0, index);
    EXPECT_EQ(index, 11);
    index = -1;
    t.OnGetImageIndex(&t, RowOf(form, "FrameTrans"), vikNormal, 1, index);
    EXPECT_EQ(index, -1); // no image in the value column
    QString hint;
    t.OnGetHint(&t, RowOf(form, "Holidays"), 0, ttNormal, hint);
    EXPECT_EQ(hint, "Default holidays");
    // A null node clears the hint; the call overwrites the earlier "Default holidays".
    t.OnGetHint(&t, nullptr, 0, ttNormal, hint);
    EXPECT_EQ(hint, "");

    // A font name row is drawn in its face, a style row in its style.
    QImage scratch(4, 4, QImage::Format_RGB32);
    QPainter p(&scratch);
    calendar.DayFontName = "DejaVu Serif";
    TVTCanvas canvas(p, t.font());
    t.OnPaintText(&t, canvas, RowOf(form, "DayFontName"), 1, ttNormal);
    EXPECT_EQ(canvas.Font().family(), "DejaVu Serif");
    EXPECT_EQ(t.Text(RowOf(form, "DayFontName"), 1), "DejaVu Serif");
    calendar.NumberFontStyle = fsItalic;
    TVTCanvas styled(p, t.font());
    t.OnPaintText(&t, styled, RowOf(form, "NumberFontStyle"), 1, ttNormal);
    EXPECT_TRUE(styled.Font().italic());
    EXPECT_FALSE(styled.Font().bold());
    EXPECT_EQ(t.Text(RowOf(form, "NumberFontStyle"), 1), "Italic");
    TVTCanvas untouched(p, t.font());
    // In the name column the row's font is left untouched.
    t.OnPaintText(&t, untouched, RowOf(form, "NumberFontStyle"), 0, ttNormal);
    EXPECT_EQ(untouched.FontChanges(), 0u);
}

TEST(InspectorSwatch, FillAndOutline)
{
    struct Case {
        TColor32 color;
        QRgb fill, outline;
    };
    // Black gets a blue outline so it shows on a dark selection.
    const Case cases[] = {{0xFF000000, qRgb(0, 0, 0), qRgb(0, 0, 255)},
                          {0xFFFF0000, qRgb(255, 0, 0), qRgb(0, 0, 0)},
                          {0x80123456, qRgb(0x12, 0x34, 0x56), qRgb(0, 0, 0)}};
    // Inside TRect{10,0,60,18}, the outline runs from x = 18 to 34 and from y = 1 to 16, with the
    // fill inside. The third case shows the alpha byte is ignored: 0x80123456 fills opaque 12 34
    // 56.
    for (const Case& c : cases) {
        QImage img(60, 18, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            PaintColorSwatch(p, TRect{10, 0, 60, 18}, c.color);
        }
        EXPECT_EQ(img.pixel(26, 9), c.fill) << std::hex << c.color;
        EXPECT_EQ(img.pixel(18, 9), c.outline) << std::hex << c.color; // left edge at Left + 8
        EXPECT_EQ(img.pixel(34, 9), c.outline);                        // right edge just before Left + 25
        EXPECT_EQ(img.pixel(35, 9), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(17, 9), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(26, 1), c.outline); // top edge at Top + 1
        EXPECT_EQ(img.pixel(26, 0), qRgb(255, 255, 255));
        EXPECT_EQ(img.pixel(26, 16), c.outline); // bottom edge just before Bottom - 1
        EXPECT_EQ(img.pixel(26, 17), qRgb(255, 255, 255));
    }
}

TEST_F(PropertiesWindow, SwatchIsPaintedInTheValueCell)
{
    calendar.FrameColor = 0xFF00FF00;
    form.SetCurrentObject(&calendar);
    TVirtualStringTree& t = *form.vstreeProps;
    PVirtualNode row = RowOf(form, "FrameColor");
    // Scrolled into view so the value cell is really on screen in the grabbed image.
    t.ScrollIntoView(row, false);
    const TRect cell = t.GetDisplayRect(row, 1, false);
    const QImage shot = t.viewport()->grab().toImage();
    // 16 pixels in from the cell's left lies inside the swatch, which spans Left + 8 to Left + 24.
    EXPECT_EQ(shot.pixel(cell.Left + 16, (cell.Top + cell.Bottom) / 2), qRgb(0, 255, 0));
}

TEST_F(PropertiesWindow, OverallGaugeSetsExactlyTheTransparencies)
{
    form.SetCurrentObject(&calendar);
    // With an object shown, the box is enabled but the gauge stays off until the box is checked.
    EXPECT_TRUE(form.chkbxOverallTrans->isEnabled());
    EXPECT_FALSE(form.gbrOverallTrans->isEnabled());
    EXPECT_EQ(form.gbrOverallTrans->Position(), 175); // the frame's transparency
    const auto before = Ordinals(calendar);
    refreshes = 0;
    // Checking the box applies the gauge's current 175 at once, which costs one refresh.
    form.chkbxOverallTrans->setChecked(true); // applies the gauge's value at once
    EXPECT_TRUE(form.gbrOverallTrans->isEnabled());
    EXPECT_TRUE(form.lblOverallTrans->isEnabled());
    EXPECT_EQ(refreshes, 1);
    form.gbrOverallTrans->SetPosition(40);
    // Each move of the gauge writes and refreshes once more.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(form.lblOverallTrans->text(), "40/255 (Transparent)");
    const auto after = Ordinals(calendar);
    std::vector<std::string> changed;
    // Every property that moved must now be 40. Because the names come from a sorted map, the
    // expected list is alphabetical and includes OverallTrans itself.
    for (const auto& [name, value] : after)
        if (value != before.at(name)) {
            changed.push_back(name);
            EXPECT_EQ(value, 40) << name;
        }
    EXPECT_EQ(changed, (std::vector<std::string>{"BackTrans", "CaptionFontTrans", "DayFontTrans", "FrameTrans",
                                                 "InnerSquareTrans", "InsideGridTrans", "NumberFontTrans",
                                                 "OverallTrans"}));
    // The tree's value texts follow the write at once.
    EXPECT_EQ(form.vstreeProps->Text(RowOf(form, "InnerSquareTrans"), 1), "40/255 (Transparent)");

    // Another object: its gauge position is its own and none of its values move.
    const auto textBefore = Ordinals(text);
    form.SetCurrentObject(&text);
    EXPECT_FALSE(form.chkbxOverallTrans->isChecked());
    EXPECT_FALSE(form.gbrOverallTrans->isEnabled());
    // 255 comes from the text object's own reference transparency. The label below is not reset by
    // the switch.
    EXPECT_EQ(form.gbrOverallTrans->Position(), 255);
    EXPECT_EQ(Ordinals(text), textBefore);
    EXPECT_EQ(Ordinals(calendar), after);
    EXPECT_EQ(form.lblOverallTrans->text(), "40/255 (Transparent)"); // kept until the next change
}

TEST_F(PropertiesWindow, NoneSelectedAndRemoval)
{
    form.SetCurrentObject(&picture);
    form.chkbxOverallTrans->setChecked(true);
    selected = 0;
    // Entry 0 is the "no object" entry, and entries 1 to 3 are the objects in the order they were
    // added. A programmatic setCurrentIndex does not emit activated, so the signal is emitted by
    // hand as a user's choice would.
    form.cmbxDeskItems->setCurrentIndex(0);
    emit form.cmbxDeskItems->activated(0);
    EXPECT_EQ(form.CurrentObject(), nullptr);
    // Only the hidden root is left.
    EXPECT_EQ(form.vstreeProps->TotalCount(), 1u);
    EXPECT_FALSE(form.chkbxOverallTrans->isChecked());
    EXPECT_FALSE(form.chkbxOverallTrans->isEnabled());
    EXPECT_FALSE(form.gbrOverallTrans->isEnabled());
    EXPECT_EQ(selected, 1);

    // The user's choice in the list shows that object.
    form.cmbxDeskItems->setCurrentIndex(3);
    emit form.cmbxDeskItems->activated(3);
    EXPECT_EQ(form.CurrentObject(), &text);
    // Removing the shown object empties the tree and returns the list to its "no object" entry,
    // which leaves 3 of the 4 entries.
    form.RemoveDeskItem(&text);
    EXPECT_EQ(form.CurrentObject(), nullptr);
    EXPECT_EQ(form.vstreeProps->TotalCount(), 1u);
    EXPECT_EQ(form.cmbxDeskItems->currentIndex(), 0);
    EXPECT_EQ(form.cmbxDeskItems->count(), 3);
}

// A settings class the inspector has no table for.
class TOddSettings : public TBaseObjectSettings {
public:
    const char* ClassName() const override { return "TOddSettings"; }
    // Only the base properties, so the inspector has no row table for this class.
    const TPropList& Properties() const override
    {
        static const TPropList list = BaseProperties();
        return list;
    }
};

TEST_F(PropertiesWindow, AnUnknownClassIsRefusedAfterTheFirstRow)
{
    TOddSettings odd;
    form.AddDeskItem(&odd);
    form.SetCurrentObject(&calendar);
    selected = 0;
    try {
        // The name row is added before the class is refused, which is why the tree ends with the
        // root plus one row.
        form.SetCurrentObject(&odd);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), "Programming error: settings type is not supported (program not done)");
    }
    EXPECT_EQ(form.vstreeProps->TotalCount(), 2u); // the root and the name row
    EXPECT_EQ(form.CurrentObject(), nullptr);
    EXPECT_EQ(selected, 0);
    // Removed before odd goes out of scope at the end of the test body, while the fixture's form
    // lives on.
    form.RemoveDeskItem(&odd);
}

TEST(InspectorPalette, ShowingAndTheSideButtonToggleIt)
{
    TObjectPalForm palette(nullptr);
    TDeskInspectorForm form(nullptr, &palette);
    palette.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&palette));
    // The palette was visible, so the toggle hides it.
    form.show(); // showing the inspector toggles the palette
    EXPECT_FALSE(palette.isVisible());
    // Image 1 is shown while the palette is hidden and image 0 while it is shown, compared as 5 x
    // 35 pixmaps.
    EXPECT_EQ(form.spdbtnHideShow->icon().pixmap(5, 35).toImage(),
              QIcon(TDeskInspectorForm::LeftRightImages().Image(1)).pixmap(5, 35).toImage());
    form.spdbtnHideShow->click();
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(form.spdbtnHideShow->icon().pixmap(5, 35).toImage(),
              QIcon(TDeskInspectorForm::LeftRightImages().Image(0)).pixmap(5, 35).toImage());
    form.spdbtnHideShow->click();
    EXPECT_FALSE(palette.isVisible());
    EXPECT_EQ(form.spdbtnHideShow->toolTip(), "Hide/Show Object Palette");
    // close() is refused, so it returns false and the form stays on screen.
    EXPECT_FALSE(form.close()); // the user cannot close it
    EXPECT_TRUE(form.isVisible());
}

} // namespace

// At its own size and the platform's default font, every row's caption and value fit their
// columns, for every kind of object.
TEST(PropertiesWindowCaptions, EveryCaptionAndValueFitsItsColumn)
{
    TDeskInspectorForm form{nullptr, nullptr};
    TCalendarSettings calendar;
    TBitmapObjSettings picture;
    TTextObjSettings text;
    // All three objects are listed before the window is shown at its own size.
    for (TBaseObjectSettings* o : std::initializer_list<TBaseObjectSettings*>{&calendar, &picture, &text})
        form.AddDeskItem(o);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (TBaseObjectSettings* o : std::initializer_list<TBaseObjectSettings*>{&calendar, &picture, &text}) {
        form.SetCurrentObject(o);
        TVirtualStringTree& tree = *form.vstreeProps;
        for (PVirtualNode n = tree.GetFirst(); n; n = tree.GetNext(n)) {
            for (TColumnIndex column : {0, 1}) {
                // A fresh copy of the tree font for each cell, since GetTextInfo takes the font by
                // reference. This stops one row's face or style from carrying into the next.
                QFont font = tree.font();
                TRect r;
                QString caption;
                tree.GetTextInfo(n, column, font, r, caption);
                // The text's right edge must not pass the right edge of its cell.
                EXPECT_LE(r.Right, tree.GetDisplayRect(n, column, false).Right) << caption.toStdString();
            }
        }
    }
}
