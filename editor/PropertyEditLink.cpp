#include "PropertyEditLink.h"
#include "editor/FontComboBx.h"
#include "graphics/G32.h"
#include "platform/ExceptionGuard.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <limits>

const TFontStyleEntry FontStyleTable[4] = {
    {Msg::Regular, ""},
    {Msg::Italic, "fsItalic"},
    {Msg::Bold, "fsBold"},
    {Msg::BoldItalic, "fsBold,fsItalic"},
};

// Listens to the editor and its children for the link, and is the context of the editor's
// signal connections. It outlives the link until the event loop frees it, so a handler that
// ends up releasing the link returns through a live object.
class TEditLinkFilter : public QObject {
public:
    TPropertyEditLink* Link;
    explicit TEditLinkFilter(TPropertyEditLink* link) : Link(link) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!Link || Link->fStopped)
            return false;
        // Keys the editor leaves alone stop here instead of reaching the tree through the viewport.
        if (Link->fTree && watched == Link->fTree->viewport())
            return event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
        if (event->type() == QEvent::FocusOut) {
            Link->FocusLeft(static_cast<QFocusEvent*>(event)->reason());
        } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
            if (Link->EditKeyDown(static_cast<QKeyEvent*>(event)))
                return true; // the link may be gone now
        }
        return false;
    }
};

namespace {

QStringList Names(std::initializer_list<QString> names)
{
    return QStringList(names);
}

template <size_t N>
QStringList Names(const std::array<QString, N>& names)
{
    return QStringList(names.begin(), names.end());
}

// Whether w is inside the editor: a child, or a popup the editor owns (a combo's list).
bool InsideEditor(const QWidget* w, const QWidget* editor)
{
    for (; w; w = w->parentWidget())
        if (w == editor)
            return true;
    return false;
}

// Text's number V where the integer property's type holds it; otherwise a conversion error, as
// for text that is no number: the type would keep only V's low bits.
void CheckFitsProperty(const TPropInfo& p, const QString& Text, qlonglong v)
{
    qlonglong low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
    if (qstrcmp(p.TypeName, "Byte") == 0) {
        low = 0;
        high = 255;
    } else if (qstrcmp(p.TypeName, "Cardinal") == 0) {
        low = 0;
        high = std::numeric_limits<std::uint32_t>::max();
    }
    if (v < low || v > high)
        throw EConvertError(QString("'%1' is not a value between %2 and %3").arg(Text).arg(low).arg(high));
}

} // namespace

bool ShowColorDialog(QWidget* Parent, TColor& Color)
{
    const QColor c = QColorDialog::getColor(ColorToQColor(Color), Parent);
    if (!c.isValid())
        return false;
    Color = QColorToColor(c);
    return true;
}

TNoFocusBitBtn::TNoFocusBitBtn(const QString& Caption, QWidget* Parent) : QPushButton(Caption, Parent)
{
    setAutoDefault(false);
    setDefault(false);
}

TPropertyEditLink::TPropertyEditLink(QCheckBox* OverallCheckBox, QComboBox* DeskItemsCombo, TPropertyDialogs Dialogs)
    : fOverallCheckBox(OverallCheckBox), fDeskItemsCombo(DeskItemsCombo), fDialogs(std::move(Dialogs)),
      fFilter(new TEditLinkFilter(this))
{
    if (!fDialogs.SelectColor)
        fDialogs.SelectColor = ShowColorDialog;
}

TPropertyEditLink::~TPropertyEditLink()
{
    Listen(false);
    fFilter->Link = nullptr;
    fFilter->deleteLater();
    if (fEditor) {
        fEditor->hide();
        fEditor->deleteLater();
    }
}

void TPropertyEditLink::Listen(bool On)
{
    if (!fEditor)
        return;
    QList<QWidget*> widgets = fEditor->findChildren<QWidget*>();
    widgets.prepend(fEditor);
    if (fTree)
        widgets.append(fTree->viewport());
    for (QWidget* w : widgets) {
        if (On)
            w->installEventFilter(fFilter);
        else
            w->removeEventFilter(fFilter);
    }
}

bool TPropertyEditLink::PrepareEdit(TBaseVirtualTree* Tree, PVirtualNode Node, TColumnIndex Column)
{
    if (fStopped)
        return false;
    auto* tree = dynamic_cast<TCustomVirtualStringTree*>(Tree);
    if (!tree)
        throw EInvalidCast("Invalid class typecast");
    fTree = tree;
    fNode = Node;
    fColumn = Column;
    if (fEditor) {
        Listen(false);
        fEditor->hide();
        fEditor->deleteLater();
        fEditor = nullptr;
    }
    const auto* data = static_cast<const TPropertyData*>(fTree->GetNodeData(Node));
    if (!data || !data->Obj || data->Kind == pkCategory || data->Kind == pkUnused || data->Kind > pkDays)
        return false;
    CreateEditor(*data);
    return fEditor != nullptr;
}

void TPropertyEditLink::CreateEditor(const TPropertyData& Data)
{
    TBaseObjectSettings& obj = *Data.Obj;
    const QString name = Data.PropName();
    QWidget* parent = fTree->viewport();
    QObject* ctx = fFilter;
    // Initial values load with the write-back idle: opening an editor writes nothing.
    fLoading = true;
    auto ordinalCombo = [&](const QStringList& items) {
        auto* combo = new QComboBox(parent);
        combo->addItems(items);
        combo->setCurrentIndex(int(GetOrdProp(obj, name)));
        QObject::connect(combo, &QComboBox::currentIndexChanged, ctx, [this](int index) {
            if (const TPropertyData* d = LiveData(); d && index >= 0) {
                SetOrdProp(*d->Obj, d->PropName(), index);
                Written(*d->Obj);
            }
        });
        return combo;
    };
    switch (Data.Kind) {
    case pkString: {
        auto* edit = new QLineEdit(parent);
        edit->setText(GetStrProp(obj, name));
        QObject::connect(edit, &QLineEdit::textChanged, ctx, [this](const QString& t) { WriteString(t); });
        fEditor = edit;
        break;
    }
    case pkBoolean:
        fEditor = ordinalCombo(Names(NoYesNames));
        break;
    case pkColor: {
        auto* button = new TNoFocusBitBtn(Msg::SelectDots, parent);
        button->setFixedHeight(20);
        DrawColorGlyph(WinColor(TColor32(GetOrdProp(obj, name))) & 0xFFFFFF, button, 13);
        button->resize(button->sizeHint().width(), 20);
        QObject::connect(button, &QPushButton::clicked, ctx, [this] { ColorClick(); });
        fEditor = button;
        break;
    }
    case pkTrans: {
        auto* gauge = new TMyGaugeBar(parent);
        gauge->SetShowArrows(false);
        gauge->SetSmallChange(30);
        gauge->SetMax(255);
        gauge->SetPosition(int(GetOrdProp(obj, name)));
        gauge->OnChange = [this, gauge](TObject*) {
            const TPropertyData* d = LiveData();
            if (!d)
                return;
            SetOrdProp(*d->Obj, d->PropName(), gauge->Position());
            // One transparency of its own: the overall one no longer holds.
            if (fOverallCheckBox)
                fOverallCheckBox->setChecked(false);
            Written(*d->Obj);
        };
        fEditor = gauge;
        break;
    }
    case pkFontName: {
        auto* combo = new TFontComboBox(parent);
        combo->ensureFilled();
        const QString stored = GetStrProp(obj, name);
        int index = combo->findText(stored);
        // A face this system lacks shows as itself, marked, not as whichever font comes first;
        // the entry keeps the stored name for choosing it again.
        if (index < 0 && !stored.isEmpty()) {
            combo->insertItem(0, stored + " (missing)", stored);
            index = 0;
        }
        if (index < 0)
            index = combo->findText("Arial");
        combo->setCurrentIndex(std::max(index, 0));
        QObject::connect(combo, &QComboBox::currentIndexChanged, ctx, [this, combo](int index) {
            if (const TPropertyData* d = LiveData(); d && index >= 0) {
                const QVariant kept = combo->itemData(index);
                SetStrProp(*d->Obj, d->PropName(), kept.isValid() ? kept.toString() : combo->itemText(index));
                Written(*d->Obj);
            }
        });
        fEditor = combo;
        break;
    }
    case pkFontStyle: {
        auto* combo = new QComboBox(parent);
        for (const TFontStyleEntry& e : FontStyleTable)
            combo->addItem(e.Text);
        // A style outside the table (underline, say) shows no choice, so that every choice writes.
        combo->setCurrentIndex(-1);
        const QString current = GetSetProp(obj, name);
        for (int i = 0; i < 4; ++i)
            if (current == QLatin1String(FontStyleTable[i].SetValue))
                combo->setCurrentIndex(i);
        QObject::connect(combo, &QComboBox::currentIndexChanged, ctx, [this](int index) {
            if (const TPropertyData* d = LiveData(); d && index >= 0 && index < 4) {
                SetSetProp(*d->Obj, d->PropName(), FontStyleTable[index].SetValue);
                Written(*d->Obj);
            }
        });
        fEditor = combo;
        break;
    }
    case pkSize: {
        auto* combo = new QComboBox(parent);
        combo->setEditable(true);
        for (int i = 0; i <= 50; ++i)
            combo->addItem(QString::number(i));
        const QString text = QString::number(GetOrdProp(obj, name));
        combo->setCurrentIndex(combo->findText(text));
        combo->setEditText(text);
        QObject::connect(combo, &QComboBox::editTextChanged, ctx, [this](const QString& t) { WriteSize(t); });
        fEditor = combo;
        break;
    }
    case pkDaysFormat:
        fEditor = ordinalCombo(Names({Msg::Letter, Msg::Short, Msg::Long}));
        break;
    case pkFileName: {
        auto* button = new TNoFocusBitBtn("...", parent);
        button->setFixedSize(22, 20);
        QObject::connect(button, &QPushButton::clicked, ctx, [this] { FileClick(); });
        fEditor = button;
        break;
    }
    case pkHorzPosition:
        fEditor = ordinalCombo(Names(HorzPositionNames));
        break;
    case pkVertPosition:
        fEditor = ordinalCombo(Names(VertPositionNames));
        break;
    case pkPixelOperation:
        fEditor = ordinalCombo(Names(PixelOperationNames));
        break;
    case pkDays: {
        auto* list = new QListWidget(parent);
        const std::int64_t days = GetOrdProp(obj, name);
        for (int i = 0; i < 7; ++i) {
            auto* item = new QListWidgetItem(LongDayNames[size_t(i)], list);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            item->setCheckState(days & (std::int64_t(1) << i) ? Qt::Checked : Qt::Unchecked);
        }
        // Seven rows tall, each as high as the list draws it (the check box can be taller than
        // the text); as wide as the longest name when the cell is narrower.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const int row = std::max(list->sizeHintForRow(0), QFontMetrics(list->font()).height());
        list->setFixedHeight(7 * row + 5);
        list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth());
        QObject::connect(list, &QListWidget::itemChanged, ctx, [this, list](QListWidgetItem*) {
            const TPropertyData* d = LiveData();
            if (!d)
                return;
            std::int64_t value = 0;
            for (int i = 0; i < list->count(); ++i)
                if (list->item(i)->checkState() == Qt::Checked)
                    value |= std::int64_t(1) << i;
            SetOrdProp(*d->Obj, d->PropName(), value);
            Written(*d->Obj);
        });
        fEditor = list;
        break;
    }
    default:
        break;
    }
    fLoading = false;
    if (fEditor)
        fEditor->hide();
}

const TPropertyData* TPropertyEditLink::LiveData()
{
    if (fStopped || fLoading || !fTree || !fNode)
        return nullptr;
    // The rows may have been rebuilt under a running edit; only a node still in the tree counts.
    for (PVirtualNode n = fTree->GetFirst(); n; n = fTree->GetNextWithoutInit(n))
        if (n == fNode) {
            const auto* d = static_cast<const TPropertyData*>(fTree->GetNodeData(n));
            return d && d->Obj && d->Row ? d : nullptr;
        }
    return nullptr;
}

void TPropertyEditLink::Written(TBaseObjectSettings& Obj)
{
    Obj.Refresh();
}

void TPropertyEditLink::WriteString(const QString& Text)
{
    const TPropertyData* d = LiveData();
    if (!d)
        return;
    TBaseObjectSettings& obj = *d->Obj;
    const QString name = d->PropName();
    if (name == QLatin1String("HumanName")) {
        // A blank name is refused by the object: it is stored as "Untitled" while the field stays empty.
        SetStrProp(obj, name, Text.isEmpty() ? QString::fromLatin1(Msg::Untitled) : Text);
        if (fDeskItemsCombo) {
            for (int i = 0; i < fDeskItemsCombo->count(); ++i)
                if (fDeskItemsCombo->itemData(i).value<TBaseObjectSettings*>() == &obj) {
                    const int selected = fDeskItemsCombo->currentIndex();
                    fDeskItemsCombo->setItemText(i, obj.TypeString + ": " + obj.HumanName());
                    fDeskItemsCombo->setCurrentIndex(selected);
                }
        }
    } else {
        SetStrProp(obj, name, Text);
    }
    Written(obj);
}

void TPropertyEditLink::WriteSize(const QString& Text)
{
    const TPropertyData* d = LiveData();
    if (!d || Text.isEmpty() || Text == "-")
        return;
    const TPropInfo* p = GetPropInfo(*d->Obj, d->PropName());
    if (!p)
        return;
    int v = 0;
    try {
        v = StrToInt(Text);
        CheckFitsProperty(*p, Text, v);
    } catch (const EConvertError& e) {
        // Nothing is written, and the conversion error goes to the error window once the key
        // that typed it is handled: that window takes the focus, which ends the edit and lets
        // the editor go.
        QMetaObject::invokeMethod(
            qApp, [message = e.message()] { guarded([&] { throw EConvertError(message); }); },
            Qt::QueuedConnection);
        return;
    }
    SetOrdProp(*d->Obj, d->PropName(), v);
    Written(*d->Obj);
}

void TPropertyEditLink::ColorClick()
{
    const TPropertyData* d = LiveData();
    auto* button = qobject_cast<TNoFocusBitBtn*>(fEditor);
    if (!d || !button)
        return;
    TBaseObjectSettings* obj = d->Obj;
    const QString name = d->PropName();
    TColor color = WinColor(TColor32(GetOrdProp(*obj, name))) & 0xFFFFFF;
    button->InClick = true;
    const bool chosen = fDialogs.SelectColor(button, color);
    button->InClick = false;
    // The dialog ran an event loop: the rows may be gone.
    if (!chosen || !LiveData())
        return;
    SetOrdProp(*obj, name, std::int64_t(Color32(color) | 0xFF000000u));
    DrawColorGlyph(color, button, 13);
    Written(*obj);
}

void TPropertyEditLink::FileClick()
{
    const TPropertyData* d = LiveData();
    auto* button = qobject_cast<TNoFocusBitBtn*>(fEditor);
    if (!d || !button || !fDialogs.SelectBitmapFile)
        return;
    TBaseObjectSettings* obj = d->Obj;
    const QString name = d->PropName();
    button->InClick = true;
    fDialogs.SelectBitmapFile(button, *obj, name);
    button->InClick = false;
    if (fTree && LiveData())
        fTree->InvalidateNode(fNode);
}

bool TPropertyEditLink::EditKeyDown(QKeyEvent* Event)
{
    const int key = Event->key();
    const bool down = key == Qt::Key_Down || key == Qt::Key_Return || key == Qt::Key_Enter;
    if (!down && key != Qt::Key_Up)
        return false;
    if (Event->modifiers() & ~Qt::KeypadModifier)
        return false;
    // The day list keeps its arrows; an open list takes them too.
    if (qobject_cast<QListWidget*>(fEditor))
        return false;
    if (auto* combo = qobject_cast<QComboBox*>(fEditor); combo && combo->view()->isVisible())
        return false;
    TCustomVirtualStringTree* tree = fTree.data();
    EndEdit();
    // From here the link may be released: only locals are used.
    PVirtualNode focused = tree->FocusedNode();
    PVirtualNode next = focused ? (down ? tree->GetNextVisible(focused) : tree->GetPreviousVisible(focused)) : nullptr;
    if (next) {
        tree->ClearSelection();
        tree->SetFocusedNode(next);
        tree->SetSelected(next, true);
    }
    return true;
}

void TPropertyEditLink::FocusLeft(Qt::FocusReason Reason)
{
    if (fStopped || !fEditor || Reason == Qt::PopupFocusReason)
        return;
    if (auto* button = qobject_cast<TNoFocusBitBtn*>(fEditor); button && button->InClick)
        return;
    if (InsideEditor(QApplication::focusWidget(), fEditor))
        return;
    EndEdit();
}

bool TPropertyEditLink::BeginEdit()
{
    if (fStopped || !fEditor)
        return false;
    fEditor->show();
    fEditor->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(fEditor))
        edit->selectAll();
    Listen(true);
    return true;
}

bool TPropertyEditLink::Stop()
{
    if (fStopped)
        return false;
    fStopped = true;
    Listen(false);
    return true;
}

bool TPropertyEditLink::EndEdit()
{
    if (!Stop())
        return true;
    if (fTree) {
        fTree->InvalidateNode(fNode);
        // The tree takes the focus back before the editor hides, so it goes nowhere else.
        if (fEditor && InsideEditor(QApplication::focusWidget(), fEditor))
            fTree->setFocus(Qt::OtherFocusReason);
    }
    if (fEditor)
        fEditor->hide();
    if (fTree)
        fTree->EndEditNode();
    return true;
}

bool TPropertyEditLink::CancelEdit()
{
    if (!Stop())
        return true;
    if (fEditor)
        fEditor->hide();
    if (fTree)
        fTree->CancelEditNode();
    return true;
}

TRect TPropertyEditLink::GetBounds()
{
    if (!fEditor)
        return {};
    const QRect g = fEditor->geometry();
    return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void TPropertyEditLink::SetBounds(const TRect& R)
{
    if (!fEditor)
        return;
    if (qobject_cast<TNoFocusBitBtn*>(fEditor)) {
        fEditor->move(R.Left, R.Top);
    } else if (qobject_cast<QListWidget*>(fEditor)) {
        // Near the bottom the list opens upward, its bottom on the cell's bottom.
        const int h = fEditor->height();
        const int top = R.Top + h > fTree->viewport()->height() ? R.Bottom - h : R.Top;
        // A list wider than the cell moves left rather than past the tree's edge.
        const int w = std::max(R.Width(), fEditor->minimumWidth());
        const int left = std::max(0, std::min(R.Left, fTree->viewport()->width() - w));
        fEditor->setGeometry(left, top, w, h);
    } else if (qobject_cast<TFontComboBox*>(fEditor)) {
        fEditor->setGeometry(R.Left, R.Top, R.Width(), R.Height());
    } else {
        fEditor->setGeometry(R.Left, R.Top, R.Width() - 30, R.Height());
    }
}
