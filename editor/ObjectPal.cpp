/*
 * Writes and reads single-object files, a short header followed by one settings stream, and builds
 * the palette window that issues the editor's object commands. The palette's buttons sit in a
 * layout that wraps them into rows when the width given is too small for one. Add commands create
 * or load a settings object and pass it to OnAddObject. Delete passes the current object, set from
 * outside by SetCurrentObject, to OnDeleteObject. Save and Delete are enabled only while there is
 * a current object.
 */
#include "ObjectPal.h"
#include "graphics/G32.h"
#include "objects/stream/ComponentStream.h"
#include "platform/Paths.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QToolButton>
#include <algorithm>

namespace {

constexpr const char* kObjectFilter = "Quorvantile Objects (*.qvo)|*.qvo|All Files (*.*)|*.*";
// Files above 16 MiB are refused as invalid before anything is read.
constexpr qint64 kMaxObjectFileSize = 16 * 1024 * 1024;

// The buttons in one row where it fits, else in as many rows as the width given needs: a window
// manager may give the bar (docked into a tiled editor) less than the row's width.
class TButtonRows : public QLayout {
public:
    explicit TButtonRows(QWidget* Parent) : QLayout(Parent) {}
    ~TButtonRows() override
    {
        // Qualified so the destructor calls this class's own takeAt; this deletes the layout
        // items, not the buttons, which belong to the palette.
        while (QLayoutItem* item = TButtonRows::takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* Item) override { fItems << Item; }
    int count() const override { return int(fItems.size()); }
    // QList::value gives nullptr past the end, which ends QLayout's walk over the items.
    QLayoutItem* itemAt(int Index) const override { return fItems.value(Index); }
    QLayoutItem* takeAt(int Index) override
    {
        return Index >= 0 && Index < fItems.size() ? fItems.takeAt(Index) : nullptr;
    }
    // The buttons have fixed sizes, so the layout grows in neither direction.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Arranges without placing; only the width matters, so the area's height is 0.
    int heightForWidth(int Width) const override { return Arrange(QRect(0, 0, Width, 0), false); }
    QSize sizeHint() const override
    {
        // The one-row size: widths added, the tallest height. Six 100-wide buttons and one 116
        // wide with margins of 1 give 718 by 30.
        int width = 0, height = 0;
        for (const QLayoutItem* item : fItems)
            if (!item->isEmpty()) {
                width += item->sizeHint().width();
                height = std::max(height, item->sizeHint().height());
            }
        const QMargins m = contentsMargins();
        return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
    }
    QSize minimumSize() const override
    {
        // As narrow as the widest button plus margins, one button per row.
        int width = 0;
        for (const QLayoutItem* item : fItems)
            if (!item->isEmpty())
                width = std::max(width, item->sizeHint().width());
        const QMargins m = contentsMargins();
        return QSize(width + m.left() + m.right(), sizeHint().height());
    }
    void setGeometry(const QRect& Rect) override
    {
        QLayout::setGeometry(Rect);
        Arrange(Rect, true);
    }

private:
    // Places the items left to right, a new row when the next would pass the right edge; returns
    // the height used.
    int Arrange(const QRect& Rect, bool Place) const
    {
        const QRect area = Rect.marginsRemoved(contentsMargins());
        int x = area.left(), y = area.top(), rowHeight = 0;
        for (QLayoutItem* item : fItems) {
            if (item->isEmpty())
                continue;
            const QSize size = item->sizeHint();
            // A new row starts only when the row already holds an item, so an item wider than the
            // area still takes a row of its own. With an area 248 wide starting at x 1, two
            // 100-wide buttons end at 201 and the third would end at 301, past 249, so it wraps.
            if (x > area.left() && x + size.width() > area.left() + area.width()) {
                x = area.left();
                y += rowHeight;
                rowHeight = 0;
            }
            if (Place)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width();
            rowHeight = std::max(rowHeight, size.height());
        }
        // Measured from Rect's top, so the top margin is counted, plus the bottom margin. Four
        // rows of 28 with margins of 1 give 1 + 84 + 28 + 1 = 114.
        return y + rowHeight - Rect.top() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> fItems;
};

} // namespace

// ---------------------------------------------------------------- single-object files

std::vector<std::uint8_t> ObjectFileBytes(const TBaseObjectSettings& Settings)
{
    const std::vector<std::uint8_t> stream = ObjectSettingsToBytes(Settings);
    // The class name is upper-cased and cut to at most 63 bytes.
    const QByteArray name = QByteArray(Settings.ClassName()).toUpper().left(63);
    std::vector<std::uint8_t> out;
    out.reserve(stream.size() + std::size_t(name.size()) + 10);
    out.push_back(0xFF); // the type is given by number
    out.push_back(0x0A);
    out.push_back(0x00);
    for (const char c : name)
        out.push_back(std::uint8_t(c));
    out.push_back(0);
    out.push_back(0x30);
    out.push_back(0x10);
    // The stream's length as 32 bits, low byte first.
    const auto size = std::uint32_t(stream.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(size >> (8 * i)));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

std::unique_ptr<TBaseObjectSettings> ReadObjectFile(const std::uint8_t* Data, std::size_t Size)
{
    // Fewer than three bytes cannot hold the marker and type bytes that are checked next.
    if (Size < 3)
        throw EReadError(cstream::SReadError);
    if (Data[0] != 0xFF || Data[1] != 0x0A || Data[2] != 0x00)
        throw EReadError(cstream::SInvalidImage);
    std::size_t pos = 3;
    // Skips the name up to its terminating 0; a name with no 0 leaves pos at Size, and the check
    // below then throws.
    while (pos < Size && Data[pos] != 0)
        ++pos;
    // The name's 0, the flags and the size.
    pos += 1 + 2 + 4;
    if (pos > Size)
        throw EReadError(cstream::SReadError);
    // The stream is read from the end of the header to the end of the data.
    cstream::TComponentReader reader(Data + pos, Size - pos);
    return ReadObjectSettings(reader);
}

void SaveObjectFile(const QString& FileName, const TBaseObjectSettings& Settings)
{
    const std::vector<std::uint8_t> bytes = ObjectFileBytes(Settings);
    SaveFileAtomically(FileName, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

std::unique_ptr<TBaseObjectSettings> LoadObjectFile(const QString& FileName)
{
    QFile f(FileName);
    // An unopenable file is reported with its name and the system's reason.
    if (!f.open(QIODevice::ReadOnly))
        throw EFilerError(Format("Cannot open file \"%s\". %s", qUtf8Printable(FileName), qUtf8Printable(f.errorString())));
    // Checked before readAll, so an oversized file is never loaded into memory.
    if (f.size() > kMaxObjectFileSize)
        throw EReadError(cstream::SInvalidImage);
    const QByteArray data = f.readAll();
    return ReadObjectFile(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
}

QString ObjectFilesFolder()
{
    const QString folder = DataFolder() + "objects";
    // Created if missing on every call, so the dialogs can start there.
    QDir().mkpath(folder);
    return folder;
}

// ---------------------------------------------------------------- the palette

TObjectPalForm::TObjectPalForm(QWidget* Owner, IFileDialogs& Dialogs)
    : QWidget(Owner, Qt::Tool), fOwner(Owner), fDialogs(Dialogs)
{
    setWindowTitle("Available Objects");
    setObjectName("ObjectPalForm");
    auto* row = new TButtonRows(this);
    row->setContentsMargins(1, 1, 1, 1);
    // Makes a named action that calls the given member, puts it on an auto-raised button of the
    // given width and 28 high in the row, and returns the action.
    auto action = [this, row](const char* caption, const char* name, void (TObjectPalForm::*execute)(), int width) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, execute] { (this->*execute)(); });
        auto* b = new QToolButton(this);
        b->setDefaultAction(a);
        b->setAutoRaise(true);
        b->setFixedSize(width, 28);
        row->addWidget(b);
        return a;
    };
    actnAddCalendar = action("Add &Calendar", "actnAddCalendar", &TObjectPalForm::actnAddCalendarExecute, 100);
    actnAddBitmapObj = action("Add &Picture", "actnAddBitmapObj", &TObjectPalForm::actnAddBitmapObjExecute, 100);
    actnAddText = action("Add &Text Layer", "actnAddText", &TObjectPalForm::actnAddTextExecute, 100);
    actnLoadObject = action("&Load Object", "actnLoadObject", &TObjectPalForm::actnLoadObjectExecute, 100);
    actnSaveObject = action("&Save Object", "actnSaveObject", &TObjectPalForm::actnSaveObjectExecute, 100);
    actnDeleteCurrent = action("&Delete Current", "actnDeleteCurrent", &TObjectPalForm::actnDeleteCurrentExecute, 100);
    // This last button has no action until SetUpdateWallpaperAction gives it one.
    spdbtnUpdateWallpaper = new QToolButton(this);
    spdbtnUpdateWallpaper->setObjectName("spdbtnUpdateWallpaper");
    spdbtnUpdateWallpaper->setAutoRaise(true);
    spdbtnUpdateWallpaper->setFixedSize(116, 28);
    row->addWidget(spdbtnUpdateWallpaper);
    // No object is current yet, so Save and Delete start disabled.
    UpdateActions();
}

TObjectPalForm::~TObjectPalForm() = default;

void TObjectPalForm::SetUpdateWallpaperAction(QAction* Action)
{
    spdbtnUpdateWallpaper->setDefaultAction(Action);
}

void TObjectPalForm::FitWindowTo(int Width)
{
    // Clamped between one button's width and one row's width. With the buttons above, 250 gives
    // four rows and a size of 250 by 114; 1000 gives 718 by 30.
    const int width = std::clamp(Width, layout()->minimumSize().width(), layout()->sizeHint().width());
    const QSize size(width, layout()->heightForWidth(width));
    if (size == fAskedSize)
        return;
    fAskedSize = size;
    setMinimumSize(size);
    resize(size);
}

void TObjectPalForm::SetCurrentObject(TBaseObjectSettings* Obj)
{
    if (Obj == fCurrentObject)
        return;
    fCurrentObject = Obj;
    UpdateActions();
}

void TObjectPalForm::UpdateActions()
{
    actnSaveObject->setEnabled(fCurrentObject != nullptr);
    actnDeleteCurrent->setEnabled(fCurrentObject != nullptr);
}

void TObjectPalForm::FocusOwner()
{
    // The focus goes back only to a visible owner.
    if (fOwner && fOwner->isVisible()) {
        fOwner->activateWindow();
        fOwner->setFocus();
    }
}

QWidget* TObjectPalForm::ChooserOwner()
{
    // Centred over the editor rather than over this narrow bar.
    return fOwner ? fOwner->window() : window();
}

void TObjectPalForm::Add(std::unique_ptr<TBaseObjectSettings> Settings)
{
    // Ownership passes to the handler; with no handler the object is destroyed on return.
    if (OnAddObject)
        OnAddObject(this, std::move(Settings));
}

void TObjectPalForm::actnAddCalendarExecute()
{
    // Only the calendar command hands the focus back to the owner; the picture and text commands
    // leave it as it is.
    if (OnAddObject)
        Add(std::make_unique<TCalendarSettings>());
    FocusOwner();
}

void TObjectPalForm::actnAddBitmapObjExecute()
{
    if (OnAddObject)
        Add(std::make_unique<TBitmapObjSettings>());
}

void TObjectPalForm::actnAddTextExecute()
{
    if (OnAddObject)
        Add(std::make_unique<TTextObjSettings>());
}

void TObjectPalForm::actnDeleteCurrentExecute()
{
    // Only the pointer is passed; the palette keeps it as its current object until
    // SetCurrentObject changes it.
    if (OnDeleteObject && fCurrentObject)
        OnDeleteObject(this, fCurrentObject);
    FocusOwner();
}

void TObjectPalForm::actnLoadObjectExecute()
{
    const QString file =
        fDialogs.OpenFile(ChooserOwner(), "Select a Quorvantile Object to load...", kObjectFilter, ObjectFilesFolder());
    // An empty name means nothing was chosen. A load error leaves this method at once, before the
    // focus is handed back.
    if (!file.isEmpty())
        Add(LoadObjectFile(file));
    FocusOwner();
}

void TObjectPalForm::actnSaveObjectExecute()
{
    // Without a current object no dialog opens; the focus still returns to the owner.
    if (fCurrentObject) {
        const QString file =
            fDialogs.SaveFile(ChooserOwner(), "Save a Quorvantile Object", kObjectFilter, ObjectFilesFolder(), "qvo");
        if (!file.isEmpty())
            SaveObjectFile(file, *fCurrentObject);
    }
    FocusOwner();
}
