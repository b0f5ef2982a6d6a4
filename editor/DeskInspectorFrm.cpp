/*
 * Builds the desktop inspector tool window: a list of desktop objects, an overall transparency
 * check box with its gauge, and a two-column property tree. Its rows come from static per-class
 * tables. Choosing an object, from the list or through SetCurrentObject, rebuilds the tree through
 * BuildPropertyTree. Each node stores a TPropertyData that points at its table row and at the
 * object. The tree's handlers then read texts, images, hints, fonts and colour swatches through
 * run-time property access, and selecting a leaf opens a TPropertyEditLink on its value.
 * fCurrentObject is null while the tree is rebuilt, so the handlers that write skip, and
 * fUpdatingList keeps list changes made by code from reselecting an object.
 */
#include "DeskInspectorFrm.h"
#include "editor/ObjectPal.h"
#include "editor/PropertyEditLink.h"
#include "graphics/G32.h"
#include "graphics/G32_RangeBars.h"
#include "platform/Controls.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The window's and its two columns' widths as designed; a font that needs more widens them.
constexpr int kWindowWidth = 279, kOptionWidth = 160, kValueWidth = 113;

// Thrown by BuildPropertyTree for a settings object whose class has no row table.
constexpr const char* kNotSupported = "Programming error: settings type is not supported (program not done)";

// The name row, added first and at the root for every object before its class's own rows.
const TPropertyRow kHumanName{true, "HumanName", "Object Name", "Set the current object's name", pkString, 7};

// Each row gives, in order: whether it sits at the root, the property name (empty for a category),
// the caption, the hint, the kind, and an index into the images SettingsImages builds. A root
// category row collects the non-root rows after it. A root leaf such as "ThreeDFonts" stands alone
// and ends the last category.
const std::vector<TPropertyRow> kCalendarRows{
    {true, "", "Week Title Settings", "", pkCategory, 0},
    {false, "DrawDays", "Draw It", "Draw the week titles", pkBoolean, 6},
    {false, "DayFontName", "Font Name", "Week title font name", pkFontName, 3},
    {false, "DayFontColor", "Font Color", "Week title font color", pkColor, 2},
    {false, "DayFontStyle", "Font Style", "Week title font style", pkFontStyle, 9},
    {false, "DayFontSize", "Font Size", "Week title font size", pkSize, 8},
    {false, "DayHorzPosition", "Horizontal Pos", "Week title text horizontal position", pkHorzPosition, 8},
    {false, "DayFontTrans", "Transparency", "Week title font transparency", pkTrans, 11},
    {false, "DayFormat", "Week Title Format", "Week title format (letter, short, long)", pkDaysFormat, 10},
    {true, "", "Cell Square Settings", "", pkCategory, 0},
    {false, "DrawInnerSquares", "Draw Cells", "Draw the inner squares", pkBoolean, 6},
    {false, "DayDrawCell", "Draw Week Cells", "Draw the inner squares around the week titles", pkBoolean, 6},
    {false, "DrawEmptyCells", "Draw Empty Cells", "Draw the cells when have no date in them", pkBoolean, 6},
    {false, "InnerSquareColor", "Cell Color", "Inner square cell color", pkColor, 2},
    {false, "InnerSquareWeekColor", "Week Cell Color", "Week cell color", pkColor, 2},
    {false, "InnerSquareDayColor", "Current Day Cell Color", "The current day's cell color", pkColor, 2},
    {false, "InnerSquareHolidayColor", "Holiday Cell Color", "Any holiday's cell color", pkColor, 2},
    {false, "InnerSquareTrans", "Transparency", "Inner square transparency level", pkTrans, 11},
    {false, "InnerSquareSpacing", "Cell Spacing", "Spacing between the inner cells", pkSize, 12},
    {true, "", "Cell Font Settings", "", pkCategory, 0},
    {false, "NumberFontName", "Font Name", "Cell font name", pkFontName, 3},
    {false, "NumberFontColor", "Font Color", "Cell font color", pkColor, 2},
    {false, "NumberFontDayColor", "Current Day Color", "Current day's cell font color", pkColor, 2},
    {false, "NumberFontStyle", "Font Style", "Cell font style", pkFontStyle, 9},
    {false, "NumberFontSize", "Font Size", "Cell title font size", pkSize, 8},
    {false, "NumberHorzPos", "Horizontal Pos", "Cell text horizontal position", pkHorzPosition, 8},
    {false, "NumberVertPos", "Vertical Pos", "Cell text vertical position", pkVertPosition, 8},
    {false, "NumberFontTrans", "Transparency", "Cell font transparency", pkTrans, 11},
    {true, "", "Caption Settings", "", pkCategory, 0},
    {false, "DrawCaption", "Draw It", "Draw the caption at the top of the calendar", pkBoolean, 6},
    {false, "CaptionFormat", "Date Format", "Date format, such as: mmmm/dd/yyyy. See the help for more formats",
     pkString, 10},
    {false, "CaptionFontName", "Font Name", "Caption font name", pkFontName, 3},
    {false, "CaptionFontColor", "Font Color", "Caption font color", pkColor, 2},
    {false, "CaptionFontStyle", "Font Style", "Caption font style", pkFontStyle, 9},
    {false, "CaptionFontSize", "Font Size", "Caption font size", pkSize, 8},
    {false, "CaptionFontTrans", "Transparency", "Caption font transparency", pkTrans, 11},
    {true, "", "Frame Settings", "", pkCategory, 0},
    {false, "DrawOuterFrame", "Draw It", "Draw the outside frame", pkBoolean, 6},
    {false, "FrameColor", "Color", "Outside frame color", pkColor, 2},
    {false, "FrameTrans", "Transparency", "Outside frame transparency level", pkTrans, 11},
    {true, "", "Grid Settings", "", pkCategory, 0},
    {false, "DrawInsideGrid", "Draw It", "Draw the inside grid", pkBoolean, 6},
    {false, "InsideGridColor", "Color", "Inside grid color", pkColor, 2},
    {false, "InsideGridTrans", "Transparency", "Inside grid transparency", pkTrans, 11},
    {true, "", "Background Settings", "", pkCategory, 0},
    {false, "DrawBack", "Draw It", "Draw the background surrounding the calendar", pkBoolean, 6},
    {false, "BackColor", "Color", "Background color", pkColor, 2},
    {false, "BackTrans", "Transparency", "Background transparency", pkTrans, 11},
    {false, "BackShadow", "Draw Shadow", "Draw the 3-D background shadow", pkBoolean, 6},
    {false, "BackShadowSize", "Shadow Size", "The background shadow size, in pixels", pkSize, 8},
    {false, "BackIncludeCaption", "Include Caption", "Include the caption when drawing the background", pkBoolean, 7},
    {true, "ThreeDFonts", "3D Fonts", "Draw a 3D background for all fonts", pkBoolean, 3},
    {true, "Holidays", "Holidays", "Default holidays", pkDays, 14},
};

// Bitmap layers have no categories, so every row sits at the root.
const std::vector<TPropertyRow> kBitmapRows{
    {true, "FileName", "Image File Name", "Select any image", pkFileName, 13},
    {true, "TransLevel", "Transparency", "Transparency level for the image", pkTrans, 11},
    {true, "PixelOperation", "Pixel Operation", "Pixel blending operation to perform (opaque = none)",
     pkPixelOperation, 14},
};

// Text layers also have only root rows.
const std::vector<TPropertyRow> kTextRows{
    {true, "Text", "Text", "Text for the layer", pkString, 10},
    {true, "FontName", "Font Name", "Text font name", pkFontName, 3},
    {true, "FontColor", "Font Color", "Text font color", pkColor, 2},
    {true, "FontStyle", "Font Style", "Text font style", pkFontStyle, 9},
    {true, "FontSize", "Font Size", "Text font size", pkSize, 8},
    {true, "Trans", "Transparency", "Text transparency level", pkTrans, 11},
};

// The empty table that PropertyRows returns for any other class; BuildPropertyTree treats it as
// not supported.
const std::vector<TPropertyRow> kNoRows;

// Looks the property up and throws EFilerError unless it exists, is a set, and carries its member
// names. Callers can therefore index Names without checks.
const TPropInfo& SetPropOrRaise(const TBaseObjectSettings& o, const QString& name)
{
    const TPropInfo* p = GetPropInfo(o, name);
    // All three failures give the same message, naming the property.
    if (!p || p->Kind != tkSet || !p->Names)
        throw EFilerError(Format(ObjMsg::UnknownProperty, qUtf8Printable(name)));
    return *p;
}

// The name after the last "/" or "\".
QString WithoutFolder(const QString& path)
{
    // lastIndexOf gives -1 for a missing separator, so the larger value is the last separator of
    // either kind. For "C:\pics/a.jpg", '/' is at 7 and '\' at 2, so the cut is 7 and the result
    // is "a.jpg".
    const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    // With neither separator the cut is -1 and mid(0) returns the whole path.
    return path.mid(cut + 1);
}

// Bit i of days stands for ShortDayNames[i], for i from 0 to 6; higher bits are ignored. For days
// = 5, bits 0 and 2 give the first and third names joined by a comma. With no bits set the result
// is empty.
QString DaysText(std::int64_t days)
{
    QStringList names;
    for (int i = 0; i < 7; ++i)
        if (days & (std::int64_t(1) << i))
            names << ShortDayNames[size_t(i)];
    return names.join(',');
}

// ---- the row images, drawn here rather than shipped as files

QPixmap NewImage(int w, int h)
{
    // Filled transparent, so whatever an image leaves undrawn shows the row's own background.
    QPixmap pm(w, h);
    pm.fill(Qt::transparent);
    return pm;
}

// The closed folder is a body and a tab; the open one adds a lighter flap over the body.
void DrawFolder(QPainter& p, bool open)
{
    p.setPen(QColor(128, 96, 0));
    p.setBrush(QColor(240, 200, 80));
    p.drawRect(1, 4, 13, 9);
    p.drawRect(1, 2, 5, 2);
    if (open) {
        p.setBrush(QColor(255, 230, 140));
        QPolygon flap{{3, 7}, {15, 7}, {13, 13}, {1, 13}};
        p.drawPolygon(flap);
    }
}

// Draws image number index for the list SettingsImages builds. Indexes 0 and 1 are the category
// folders that OnGetImageIndex picks by expansion; the rest match the last numbers of the row
// tables.
QPixmap SettingsImage(int index)
{
    QPixmap pm = NewImage(16, 16);
    QPainter p(&pm);
    QFont f("DejaVu Sans");
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    // Indexes 4 and 5, like any other value, reach default and stay fully transparent.
    switch (index) {
    case 0:
    case 1:
        DrawFolder(p, index == 1);
        break;
    case 2: // colour: three overlapping patches
        p.setPen(Qt::black);
        p.setBrush(QColor(220, 40, 40));
        p.drawRect(1, 1, 8, 8);
        p.setBrush(QColor(40, 170, 40));
        p.drawRect(6, 4, 8, 8);
        p.setBrush(QColor(40, 80, 220));
        p.drawRect(3, 7, 8, 8);
        break;
    case 3: // font
        p.setPen(QColor(0, 0, 128));
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, "A");
        break;
    case 6: // a switch: a ticked box
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(2, 2, 11, 11);
        p.setPen(QPen(QColor(0, 128, 0), 2));
        p.drawPolyline(QPolygon{{4, 8}, {7, 11}, {12, 4}});
        break;
    case 7: // a name tag
        p.setPen(QColor(96, 64, 0));
        p.setBrush(QColor(250, 235, 190));
        p.drawPolygon(QPolygon{{1, 4}, {11, 4}, {15, 8}, {11, 12}, {1, 12}});
        p.drawEllipse(10, 7, 2, 2);
        break;
    case 8: // a size: arrows both ways
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(2, 8, 13, 8);
        p.drawPolyline(QPolygon{{5, 5}, {2, 8}, {5, 11}});
        p.drawPolyline(QPolygon{{10, 5}, {13, 8}, {10, 11}});
        break;
    case 9: { // a style
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 9, 16), Qt::AlignCenter, "B");
        // The same font object is changed and set again, so the "I" is drawn italic and not bold.
        f.setBold(false);
        f.setItalic(true);
        p.setFont(f);
        p.drawText(QRect(7, 0, 9, 16), Qt::AlignCenter, "I");
        break;
    }
    case 10: // text lines
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(2, 1, 11, 13);
        for (int y = 4; y <= 11; y += 3)
            p.drawLine(4, y, 11, y);
        break;
    case 11: // transparency: a chequer under a half cover
        // A 4 x 4 chequer of 3-pixel squares from (1, 2); its right half is then covered by a
        // translucent blue.
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                p.fillRect(1 + x * 3, 2 + y * 3, 3, 3, (x + y) % 2 ? QColor(90, 90, 90) : QColor(230, 230, 230));
        p.fillRect(7, 2, 7, 12, QColor(40, 90, 220, 150));
        break;
    case 12: // spacing: a grid of cells
        p.setPen(QColor(60, 60, 60));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                p.drawRect(1 + x * 8, 1 + y * 8, 5, 5);
        break;
    case 13: // a picture
        p.setPen(Qt::black);
        p.setBrush(QColor(150, 200, 255));
        p.drawRect(1, 2, 13, 11);
        p.setBrush(QColor(60, 160, 60));
        p.drawPolygon(QPolygon{{2, 12}, {6, 7}, {9, 10}, {11, 8}, {14, 12}});
        break;
    case 14: // days: a calendar leaf
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(1, 2, 13, 12);
        p.fillRect(2, 3, 12, 3, QColor(200, 40, 40));
        p.fillRect(4, 8, 2, 2, Qt::black);
        p.fillRect(8, 8, 2, 2, Qt::black);
        p.fillRect(4, 11, 2, 2, Qt::black);
        break;
    default:
        break;
    }
    return pm;
}

QPixmap ArrowImage(bool pointsLeft)
{
    // 5 x 35 matches the icon size set on spdbtnHideShow; the triangle is centred at y = 17.
    QPixmap pm = NewImage(5, 35);
    QPainter p(&pm);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    if (pointsLeft)
        p.drawPolygon(QPolygon{{4, 12}, {0, 17}, {4, 22}});
    else
        p.drawPolygon(QPolygon{{0, 12}, {4, 17}, {0, 22}});
    return pm;
}

} // namespace

// Lets other code use the same row as the tree's first node.
const TPropertyRow& HumanNameRow()
{
    return kHumanName;
}

// The first matching dynamic_cast picks the table. Each table is static, so the reference and the
// row pointers that AddRow stores stay valid for the whole program.
const std::vector<TPropertyRow>& PropertyRows(const TBaseObjectSettings& Obj)
{
    if (dynamic_cast<const TCalendarSettings*>(&Obj))
        return kCalendarRows;
    if (dynamic_cast<const TBitmapObjSettings*>(&Obj))
        return kBitmapRows;
    if (dynamic_cast<const TTextObjSettings*>(&Obj))
        return kTextRows;
    return kNoRows;
}

// Names the property whose value seeds the overall gauge when an object is shown; null for a class
// without rows.
const char* ReferenceTransparency(const TBaseObjectSettings& Obj)
{
    if (dynamic_cast<const TCalendarSettings*>(&Obj))
        return "FrameTrans";
    if (dynamic_cast<const TBitmapObjSettings*>(&Obj))
        return "TransLevel";
    if (dynamic_cast<const TTextObjSettings*>(&Obj))
        return "Trans";
    return nullptr;
}

QString TransparencyText(int Value)
{
    // Three bands: 0 to 85, 86 to 169, and 170 and up. For 128 the text is "128/255 " followed by
    // the semi-transparent word.
    const char* word = Value < 86 ? Msg::Transparent : Value < 170 ? Msg::SemiTrans : Msg::Solid;
    return QString::number(Value) + "/255 " + word;
}

int FontStyleIndex(TFontStyles Styles)
{
    // Only the exact four combinations are mapped. Any other flag, such as an underline, gives -1.
    switch (Styles) {
    case 0:
        return 0;
    case fsItalic:
        return 1;
    case fsBold:
        return 2;
    case fsBold | fsItalic:
        return 3;
    default:
        return -1;
    }
}

QString FontStyleText(TFontStyles Styles)
{
    // Ordered as the indexes FontStyleIndex returns; a -1 gives an empty text.
    static const char* const names[4] = {Msg::Regular, Msg::Italic, Msg::Bold, Msg::BoldItalic};
    const int i = FontStyleIndex(Styles);
    return i < 0 ? QString() : QString::fromLatin1(names[i]);
}

QString GetSetProp(const TBaseObjectSettings& Instance, const QString& PropName)
{
    const TPropInfo& p = SetPropOrRaise(Instance, PropName);
    // Bit i is member Names[i]. With names {a, b, c} and bits 5, the text is "a,c". Bits past the
    // end of Names are not read.
    const std::int64_t bits = p.GetOrd(Instance);
    QStringList members;
    for (size_t i = 0; i < p.Names->size(); ++i)
        if (bits & (std::int64_t(1) << i))
            members << QString::fromStdString((*p.Names)[i]);
    return members.join(',');
}

void SetSetProp(TBaseObjectSettings& Instance, const QString& PropName, const QString& Value)
{
    const TPropInfo& p = SetPropOrRaise(Instance, PropName);
    std::int64_t bits = 0;
    // Empty pieces are skipped and the rest trimmed, so " a, ,c " sets the same bits as "a,c", and
    // an empty Value clears the set. A repeated name only sets its bit again.
    for (const QString& member : Value.split(',', Qt::SkipEmptyParts)) {
        const QString name = member.trimmed();
        auto it = std::find_if(p.Names->begin(), p.Names->end(), [&](const std::string& n) {
            // Names match without regard to case.
            return name.compare(QString::fromStdString(n), Qt::CaseInsensitive) == 0;
        });
        if (it == p.Names->end())
            throw EFilerError(Format(ObjMsg::UnknownProperty, qUtf8Printable(name)));
        bits |= std::int64_t(1) << (it - p.Names->begin());
    }
    p.SetOrd(Instance, bits);
}

QString PropertyValueText(const TPropertyData& Data)
{
    // A node without an object or a row shows nothing.
    if (!Data.Obj || !Data.Row)
        return {};
    const TBaseObjectSettings& o = *Data.Obj;
    const QString name = Data.PropName();
    auto named = [&](const auto& names) {
        const std::int64_t v = GetOrdProp(o, name);
        // An ordinal outside the name list gives an empty text rather than indexing past it.
        return v >= 0 && v < std::int64_t(names.size()) ? names[size_t(v)] : QString();
    };
    switch (Data.Kind) {
    case pkString:
        return GetStrProp(o, name);
    case pkBoolean:
        // Any nonzero value reads as yes.
        return NoYesNames[GetOrdProp(o, name) ? 1 : 0];
    case pkTrans:
        return TransparencyText(int(GetOrdProp(o, name)));
    case pkFontName:
        return GetStrProp(o, name);
    case pkFontStyle:
        return FontStyleText(TFontStyles(GetOrdProp(o, name)));
    case pkSize:
        return QString::number(GetOrdProp(o, name));
    case pkDaysFormat:
        return named(std::array<QString, 3>{Msg::Letter, Msg::Short, Msg::Long});
    case pkFileName:
        // Only the file's own name is shown, not its folder.
        return WithoutFolder(GetStrProp(o, name));
    case pkHorzPosition:
        return named(HorzPositionNames);
    case pkVertPosition:
        return named(VertPositionNames);
    case pkPixelOperation:
        return named(PixelOperationNames);
    case pkDays:
        return DaysText(GetOrdProp(o, name));
    // A colour's value is drawn by PaintColorSwatch from OnAfterCellPaint instead.
    default: // categories and colours show no text
        return {};
    }
}

void PaintColorSwatch(QPainter& Painter, const TRect& R, TColor32 Color)
{
    // The mask keeps only the low 24 bits of the converted colour.
    const TColor c = WinColor(Color) & 0xFFFFFF;
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing, false);
    // A black swatch gets a red outline; every other colour gets a black one.
    Painter.setPen(ColorToQColor(c == clBlack ? TColor(0xFF0000) : clBlack));
    Painter.setBrush(ColorToQColor(c));
    // From (Left + 8, Top + 1) up to, not including, (Left + 25, Bottom - 1).
    Painter.drawRoundedRect(QRect(R.Left + 8, R.Top + 1, 25 - 8 - 1, R.Height() - 2 - 1), 1, 1);
    Painter.restore();
}

// ---------------------------------------------------------------- the window

const TVTImageList& TDeskInspectorForm::SettingsImages()
{
    // Built once, on first use. It holds 15 images, index 0 to 14, drawn by SettingsImage.
    static const TVTImageList list = [] {
        TVTImageList l(16, 16);
        for (int i = 0; i <= 14; ++i)
            l.Add(SettingsImage(i));
        return l;
    }();
    return list;
}

const TVTImageList& TDeskInspectorForm::LeftRightImages()
{
    // Index 0 points left and index 1 right; ToggleObjectPalette picks one by the palette's
    // visibility.
    static const TVTImageList list = [] {
        TVTImageList l(5, 35);
        l.Add(ArrowImage(true));
        l.Add(ArrowImage(false));
        return l;
    }();
    return list;
}

bool TDeskInspectorForm::eventFilter(QObject* Watched, QEvent* Event)
{
    // Selecting a row opens its editor; a click on the row that stayed selected after its edit
    // ended (the focus went elsewhere) opens it again, or the row's "..." button could not be had
    // back. Once the tree has taken the release, so that its own handling comes first.
    if (Watched == vstreeProps->viewport() && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        // The release point is in viewport coordinates, as the tree's hit test takes them.
        const QPoint at = static_cast<QMouseEvent*>(Event)->position().toPoint();
        if (vstreeProps->GetHitTestInfoAt(at.x(), at.y()).HitNode == vstreeProps->FocusedNode())
            QTimer::singleShot(0, this, [this] {
                // The state is read again when the deferred call runs, as the release may have
                // changed the focus or started an edit. Categories, which have children, are never
                // edited, and column 1 is the value column.
                TVirtualStringTree* t = vstreeProps;
                PVirtualNode node = t->FocusedNode();
                if (node && t->Selected(node) && t->ChildCount(node) == 0 && !t->IsEditing())
                    t->EditNode(node, 1);
            });
    }
    // The event is never consumed here; the tree still gets it.
    return QWidget::eventFilter(Watched, Event);
}

TDeskInspectorForm::TDeskInspectorForm(QWidget* Owner, TObjectPalForm* ObjectPal)
    : QWidget(Owner, Qt::Tool), fObjectPal(ObjectPal)
{
    setWindowTitle("Desktop Inspector");
    setObjectName("DeskInspectorForm");
    // Only the height lasts: SetupTree then resizes to the width the font needs.
    resize(kWindowWidth, 451);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(4, 4, 0, 4);
    outer->setSpacing(2);
    auto* column = new QVBoxLayout;
    outer->addLayout(column, 1);

    cmbxDeskItems = new QComboBox(this);
    cmbxDeskItems->setObjectName("cmbxDeskItems");
    cmbxDeskItems->setToolTip("This is a collection of your desktop items on your desktop form");
    column->addWidget(cmbxDeskItems);

    auto* overall = new QHBoxLayout;
    chkbxOverallTrans = new QCheckBox("Use an overall transparency:", this);
    chkbxOverallTrans->setObjectName("chkbxOverallTrans");
    lblOverallTrans = new QLabel("255/255", this);
    lblOverallTrans->setObjectName("lblOverallTrans");
    // A longer value text must not widen the window.
    lblOverallTrans->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    overall->addWidget(chkbxOverallTrans);
    overall->addWidget(lblOverallTrans, 1);
    column->addLayout(overall);

    gbrOverallTrans = new TGaugeBar(this);
    gbrOverallTrans->setObjectName("gbrOverallTrans");
    gbrOverallTrans->SetKind(sbHorizontal);
    gbrOverallTrans->SetMax(255);
    gbrOverallTrans->SetPosition(0);
    gbrOverallTrans->SetShowHandleGrip(true);
    gbrOverallTrans->setFixedSize(200, 16);
    column->addWidget(gbrOverallTrans);

    vstreeProps = new TVirtualStringTree(this);
    vstreeProps->setObjectName("vstreeProps");
    column->addWidget(vstreeProps, 1);

    spdbtnHideShow = new QToolButton(this);
    spdbtnHideShow->setObjectName("spdbtnHideShow");
    spdbtnHideShow->setToolTip("Hide/Show Object Palette");
    spdbtnHideShow->setFixedSize(11, 40);
    spdbtnHideShow->setAutoRaise(true);
    spdbtnHideShow->setFocusPolicy(Qt::NoFocus);
    spdbtnHideShow->setIconSize(QSize(5, 35));
    spdbtnHideShow->setIcon(QIcon(LeftRightImages().Image(0)));
    outer->addWidget(spdbtnHideShow, 0, Qt::AlignVCenter);

    SetupTree();

    // Entry 0 is always the "none" item with a null object; IndexOf and the removal code rely on
    // it staying first.
    cmbxDeskItems->addItem(Msg::NoneSelected, QVariant::fromValue<TBaseObjectSettings*>(nullptr));
    cmbxDeskItems->setCurrentIndex(0);
    // activated fires only on the user's choice; changes made by code are kept out by
    // fUpdatingList as well.
    connect(cmbxDeskItems, &QComboBox::activated, this, [this](int i) { cmbxDeskItemsChange(i); });
    // Every toggle counts, also one made by code: unchecking from code disables the gauge.
    connect(chkbxOverallTrans, &QCheckBox::toggled, this, [this] { chkbxOverallTransClick(); });
    // The gauge calls back through a plain function member rather than a Qt signal.
    gbrOverallTrans->OnChange = [this](TObject*) { gbrOverallTransChange(); };
    connect(spdbtnHideShow, &QToolButton::clicked, this, [this] { ToggleObjectPalette(); });

    // Nothing can be adjusted until an object is chosen; BuildPropertyTree enables the check box.
    chkbxOverallTrans->setEnabled(false);
    gbrOverallTrans->setEnabled(false);
    lblOverallTrans->setEnabled(false);
}

TDeskInspectorForm::~TDeskInspectorForm()
{
    // The tree goes before the objects its rows point at may be freed.
    fCurrentObject = nullptr;
    // Clearing the tree drops the nodes whose TPropertyData point at objects owned elsewhere.
    vstreeProps->Clear();
}

QSize TDeskInspectorForm::sizeHint() const
{
    const QSize own = QWidget::sizeHint();
    // Keeps the layout from suggesting a window narrower than the width SetupTree worked out.
    return QSize(std::max(own.width(), fDesignedWidth), own.height());
}

void TDeskInspectorForm::SetupTree()
{
    TVirtualStringTree* t = vstreeProps;
    TVirtualTreeColumn* option = t->Header().Columns().Add();
    option->SetText("Option");
    option->SetWidth(kOptionWidth);
    TVirtualTreeColumn* value = t->Header().Columns().Add();
    value->SetText("Value");
    value->SetWidth(kValueWidth);
    t->Header().SetHeight(19);
    // Column 1, the value column, takes up any spare width as the window resizes.
    t->Header().SetAutoSizeIndex(1);
    t->Header().SetOptions(hoAutoResize | hoColumnResize | hoVisible);
    t->Header().SetMainColumn(0);
    t->SetImages(&SettingsImages());
    // The design's widths, or wider where the captions and values need more at this font.
    const QFontMetrics fm(t->font());
    int caption = 0;
    // Every table is measured, whichever object is shown later, so the columns never change width.
    // Root rows are indented once and rows under a category twice.
    for (const std::vector<TPropertyRow>* rows : {&kCalendarRows, &kTextRows, &kBitmapRows})
        for (const TPropertyRow& r : *rows)
            caption = std::max(caption, fm.horizontalAdvance(r.DisplayName) + (r.Root ? 1 : 2) * int(t->Indent()));
    // For example, with a widest caption of 150, an indent of 18, a margin of 4 and 16-pixel
    // images, the column is 150 + 36 + 4 + 16 + 16 = 222 wide, more than the design's 160.
    const int captionWidth = std::max(kOptionWidth, caption + t->Margin() + SettingsImages().Width() + 16);
    int values = 0;
    // One value per word of TransparencyText, each the highest of its band.
    for (int level : {85, 169, 255})
        values = std::max(values, fm.horizontalAdvance(TransparencyText(level)));
    const int valueWidth = std::max(kValueWidth, values + 16);
    option->SetWidth(captionWidth);
    value->SetWidth(valueWidth);
    // The value column takes what the window leaves it: the window grows by what both need more.
    fDesignedWidth = kWindowWidth + captionWidth - kOptionWidth + valueWidth - kValueWidth;
    resize(fDesignedWidth, height());
    t->HintMode = hmHint;
    t->SetOptions(voEditable | voFullRowSelect | voShowTreeLines | voShowButtons | voShowRoot | voToggleOnDblClick |
                  voInitOnSave);
    // Each node's data is exactly one TPropertyData, written by AddRow.
    t->SetNodeDataSize(int(sizeof(TPropertyData)));

    auto data = [t](PVirtualNode node) -> TPropertyData* {
        return node ? static_cast<TPropertyData*>(t->GetNodeData(node)) : nullptr;
    };
    t->OnInitNode = [t](TBaseVirtualTree*, PVirtualNode parent, PVirtualNode node, TVirtualNodeInitStates& states) {
        // Only root-level rows are set up here; rows under a category keep the defaults.
        if (parent && parent != t->RootNode())
            return;
        // Every root row starts expanded, so categories open with their rows showing.
        states |= nisExpanded;
        // Only categories get a button: a leaf at the root is not a folder.
        if (t->ChildCount(node) > 0)
            states |= nisHasChildren;
    };
    t->OnGetText = [data](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType, QString& text) {
        const TPropertyData* d = data(node);
        if (!d || !d->Row) {
            text.clear();
            return;
        }
        // Column 0, or -1 for no column, shows the caption; column 1 shows the value's text.
        text = column <= 0 ? d->DisplayName() : PropertyValueText(*d);
    };
    t->OnGetImageIndex = [t, data](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                                   int& index) {
        // Only the caption column gets an image, and only for the normal and selected kinds.
        if (column > 0 || (kind != vikNormal && kind != vikSelected))
            return;
        if (t->ChildCount(node) > 0)
            index = t->Expanded(node) ? 1 : 0;
        else if (const TPropertyData* d = data(node); d && d->Row)
            index = d->ImageIndex();
    };
    t->OnGetHint = [data](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, QString& text) {
        const TPropertyData* d = data(node);
        text = d && d->Row ? d->Hint() : QString();
    };
    // Font names are drawn in their own face and style names in their style, by the tree's
    // own text drawing, so selection colours and clipping apply to them as to any text.
    t->OnPaintText = [data](TBaseVirtualTree*, TVTCanvas& canvas, PVirtualNode node, TColumnIndex column,
                            TVSTTextType) {
        const TPropertyData* d = data(node);
        // Only the value column is restyled; a row whose object is gone keeps the normal font.
        if (column != 1 || !d || !d->Obj)
            return;
        if (d->Kind == pkFontName) {
            QFont f = canvas.Font();
            f.setFamily(GetStrProp(*d->Obj, d->PropName()));
            canvas.SetFont(f);
        } else if (d->Kind == pkFontStyle) {
            const auto styles = TFontStyles(GetOrdProp(*d->Obj, d->PropName()));
            QFont f = canvas.Font();
            f.setBold(styles & fsBold);
            f.setItalic(styles & fsItalic);
            canvas.SetFont(f);
        }
    };
    // Only a property's value is edited, and selecting its row opens the editor at once.
    t->OnEditing = [t, data](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, bool& allowed) {
        const TPropertyData* d = data(node);
        allowed = column == 1 && t->ChildCount(node) == 0 && d && d->Kind != pkCategory;
    };
    // A fresh link is made for each edit. It is given the check box, the object list and the
    // colour and file dialogs it can open.
    t->OnCreateEditor = [this](TBaseVirtualTree*, PVirtualNode, TColumnIndex, std::shared_ptr<IVTEditLink>& link) {
        link = std::make_shared<TPropertyEditLink>(chkbxOverallTrans, cmbxDeskItems,
                                                   TPropertyDialogs{SelectColor, SelectBitmapFile});
    };
    t->OnChange = [t](TBaseVirtualTree*, PVirtualNode node) {
        // The tree reports a cleared selection with no node first.
        if (node && t->ChildCount(node) == 0)
            t->EditNode(node, 1);
    };
    // The filter is eventFilter above, for clicks on a row that is already selected.
    t->viewport()->installEventFilter(this);
    // The swatch goes over the cell after its background, so a selected row keeps it.
    t->OnAfterCellPaint = [data](TBaseVirtualTree*, TVTCanvas& canvas, PVirtualNode node, TColumnIndex column,
                                 const TRect& cell) {
        const TPropertyData* d = data(node);
        // Only colour rows in the value column get a swatch.
        if (column == 1 && d && d->Obj && d->Kind == pkColor)
            PaintColorSwatch(canvas.Painter(), cell, TColor32(GetOrdProp(*d->Obj, d->PropName())));
    };
}

int TDeskInspectorForm::IndexOf(TBaseObjectSettings* Obj) const
{
    // Entry 0, the null item, is skipped.
    for (int i = 1; i < cmbxDeskItems->count(); ++i)
        if (cmbxDeskItems->itemData(i).value<TBaseObjectSettings*>() == Obj)
            return i;
    // A null object maps to the "none" entry at 0; any other object not in the list gives -1.
    return Obj ? -1 : 0;
}

void TDeskInspectorForm::SetCurrentObject(TBaseObjectSettings* Obj)
{
    // Choosing the shown object again does not rebuild its tree.
    if (Obj == fCurrentObject)
        return;
    fCurrentObject = Obj;
    // If this throws, the exception leaves with fCurrentObject null, as BuildPropertyTree set it,
    // and the list unchanged.
    BuildPropertyTree(Obj);
    // The flag makes cmbxDeskItemsChange ignore the list change made here.
    fUpdatingList = true;
    // An object missing from the list selects the "none" entry.
    cmbxDeskItems->setCurrentIndex(std::max(0, IndexOf(Obj)));
    fUpdatingList = false;
    // The listener is told of every change, always with a null argument.
    if (OnObjectSelected)
        OnObjectSelected(nullptr);
}

void TDeskInspectorForm::AddRow(PVirtualNode Parent, const TPropertyRow& Row, TBaseObjectSettings* Obj)
{
    // The row is stored by pointer into the static tables, and the object by pointer without
    // ownership; the object must outlive the node.
    PVirtualNode node = vstreeProps->AddChild(Parent);
    *static_cast<TPropertyData*>(vstreeProps->GetNodeData(node)) = TPropertyData{Row.Kind, &Row, Obj};
}

void TDeskInspectorForm::BuildPropertyTree(TBaseObjectSettings* Obj)
{
    // Null while rebuilding, so gbrOverallTransChange does nothing as the check box and gauge are
    // reset below.
    fCurrentObject = nullptr;
    vstreeProps->Clear();
    chkbxOverallTrans->setEnabled(Obj != nullptr);
    // Unchecking from code runs chkbxOverallTransClick, which disables the gauge and its label.
    chkbxOverallTrans->setChecked(false);
    gbrOverallTrans->setEnabled(false);
    lblOverallTrans->setEnabled(false);
    // With no object the tree stays empty and only the controls are reset.
    if (!Obj)
        return;
    vstreeProps->BeginUpdate();
    try {
        AddRow(nullptr, kHumanName, Obj);
        const std::vector<TPropertyRow>& rows = PropertyRows(*Obj);
        if (rows.empty())
            throw Exception(kNotSupported);
        // The gauge's handler does nothing while no object is current: the label keeps its text.
        gbrOverallTrans->SetPosition(int(GetOrdProp(*Obj, ReferenceTransparency(*Obj))));
        PVirtualNode category = nullptr;
        for (const TPropertyRow& row : rows) {
            // A root category becomes the parent of the non-root rows after it. A root leaf resets
            // it to null, so any later non-root row would go to the root level.
            if (row.Root) {
                AddRow(nullptr, row, Obj);
                category = row.Kind == pkCategory ? vstreeProps->GetLastChild(nullptr) : nullptr;
            } else {
                AddRow(category, row, Obj);
            }
        }
    } catch (...) {
        // BeginUpdate and EndUpdate stay paired even when building fails.
        vstreeProps->EndUpdate();
        throw;
    }
    vstreeProps->EndUpdate();
    // Set only once the tree is complete.
    fCurrentObject = Obj;
}

void TDeskInspectorForm::AddDeskItem(TBaseObjectSettings* Obj)
{
    // Null and objects already listed are ignored, so each object has at most one entry.
    if (!Obj || IndexOf(Obj) >= 0)
        return;
    // The entry reads "type: name" and carries the object pointer as its data.
    cmbxDeskItems->addItem(Obj->TypeString + ": " + Obj->HumanName(), QVariant::fromValue(Obj));
}

void TDeskInspectorForm::RemoveDeskItem(TBaseObjectSettings* Obj)
{
    const int i = Obj ? IndexOf(Obj) : -1;
    // Covers a null object (-1) and one not in the list (-1); a listed object is never at 0.
    if (i <= 0)
        return;
    // The tree lets go of the object's rows before the object can go.
    if (Obj == fCurrentObject)
        SetCurrentObject(nullptr);
    fUpdatingList = true;
    cmbxDeskItems->removeItem(i);
    // The list falls back to the "none" entry.
    cmbxDeskItems->setCurrentIndex(0);
    fUpdatingList = false;
}

void TDeskInspectorForm::ClearDeskItems()
{
    SetCurrentObject(nullptr);
    fUpdatingList = true;
    // Removing from the end keeps the "none" entry at index 0.
    while (cmbxDeskItems->count() > 1)
        cmbxDeskItems->removeItem(cmbxDeskItems->count() - 1);
    cmbxDeskItems->setCurrentIndex(0);
    fUpdatingList = false;
}

void TDeskInspectorForm::cmbxDeskItemsChange(int index)
{
    // A change made by this class's own code, or an empty selection, is ignored.
    if (fUpdatingList || index < 0)
        return;
    SetCurrentObject(cmbxDeskItems->itemData(index).value<TBaseObjectSettings*>());
}

void TDeskInspectorForm::chkbxOverallTransClick()
{
    const bool on = chkbxOverallTrans->isChecked();
    // Checking applies the gauge's current value at once. Unchecking does not restore the earlier
    // values.
    if (on)
        gbrOverallTransChange();
    gbrOverallTrans->setEnabled(on);
    lblOverallTrans->setEnabled(on);
}

void TDeskInspectorForm::gbrOverallTransChange()
{
    // Does nothing while no object is shown or while the tree is rebuilt.
    if (!fCurrentObject)
        return;
    // The gauge runs from 0 to 255, as set in the constructor.
    const int value = gbrOverallTrans->Position();
    // Every transparency of the class, also those without a row (a calendar's OverallTrans).
    for (const TPropInfo& p : fCurrentObject->Properties())
        if (qstrcmp(p.TypeName, "TGeneralTrans") == 0)
            p.SetOrd(*fCurrentObject, value);
    lblOverallTrans->setText(TransparencyText(value));
    // The object redraws first, then the tree repaints, so the transparency rows show the new
    // value.
    fCurrentObject->Refresh();
    vstreeProps->Invalidate();
}

void TDeskInspectorForm::ToggleObjectPalette()
{
    // Without a palette the button does nothing.
    if (!fObjectPal)
        return;
    const bool visible = fObjectPal->isVisible();
    unsigned flags = AW_ACTIVATE | AW_SLIDE | AW_HOR_POSITIVE;
    if (visible) {
        fObjectPal->raise();
        fObjectPal->activateWindow();
        // A visible palette is raised and activated before it slides out to hide.
        flags = AW_HIDE | AW_HOR_NEGATIVE;
    }
    // Where the platform cannot slide a window, it is shown or hidden plainly.
    AnimateWindow(fObjectPal, 200, flags);
    // Visibility is set plainly as well, so the final state is the same whether or not the slide
    // ran.
    fObjectPal->setVisible(!visible);
    fObjectPal->update();
    // Image 0, pointing left, is shown while the palette is visible; image 1 while it is hidden.
    spdbtnHideShow->setIcon(QIcon(LeftRightImages().Image(fObjectPal->isVisible() ? 0 : 1)));
}

void TDeskInspectorForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show made by the program flips the palette's visibility; a show from the window system
    // does not.
    if (!event->spontaneous())
        ToggleObjectPalette();
}

void TDeskInspectorForm::closeEvent(QCloseEvent* event)
{
    // Closing is refused, so the window stays open.
    event->ignore();
}
