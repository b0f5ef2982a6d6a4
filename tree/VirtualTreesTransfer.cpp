// Clipboard and drag and drop of TBaseVirtualTree: the data-object model (format list,
// enumerator, rendering into the tree's own formats and text), its QMimeData bridge, the
// tree's copy, cut and paste, and its side of dragging and dropping.
#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QBitmap>
#include <QBuffer>
#include <QClipboard>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <unistd.h>
#include <unordered_set>

namespace {

// The MIME names the tree's formats are offered to Qt under. Both text formats share TextMime, so
// a data object lists plain text only once.
const QString TextMime = QStringLiteral("text/plain");
const QString ResourceMime = QStringLiteral("application/x-virtual-tree-resource");
const QString ReferenceMime = QStringLiteral("application/x-virtual-tree-reference");

} // namespace

// Maps a clipboard format id to its MIME name. An empty string means the format is never offered
// to Qt, and formats() and DragDrop skip it. For example, CF_UNICODETEXT and CF_TEXT both give
// "text/plain", and any other id gives an empty string.
QString ClipboardFormatMimeType(std::uint16_t Format)
{
    switch (Format) {
    case CF_TEXT:
    case CF_UNICODETEXT:
        return TextMime;
    case CF_VIRTUALTREE:
        return ResourceMime;
    case CF_VTREFERENCE:
        return ReferenceMime;
    default:
        return QString();
    }
}

// ---------------------------------------------------------------- format list and enumerator

TFormatEtc TFormatEtcList::Items(int Index) const
{
    // Both accessors throw EListError for an index outside 0..Count()-1, so enumerator and manager
    // loops must stay inside the count.
    if (Index < 0 || Index >= Count())
        throw EListError("FormatEtcList: Invalid item index.");
    return fItems[size_t(Index)];
}

void TFormatEtcList::SetItems(int Index, const TFormatEtc& Value)
{
    if (Index < 0 || Index >= Count())
        throw EListError("FormatEtcList: Invalid item index.");
    fItems[size_t(Index)] = Value;
}

int TFormatEtcList::Add(const TFormatEtc& Format)
{
    // Duplicates are not checked for. The returned index is the slot just appended.
    fItems.push_back(Format);
    return Count() - 1;
}

HResult TEnumFormatEtc::Next(int Count, TFormatEtc* Out, int* Fetched)
{
    // n is the number of entries still unread, clamped between 0 and Count. For example, with 4
    // entries, position 3 and Count 5, n is 1 and the result is S_OK; at position 4, n is 0 and
    // the result is S_FALSE. Out must have room for Count entries.
    const int n = std::max(0, std::min(Count, fList.Count() - fPosition));
    for (int i = 0; i < n; ++i)
        Out[i] = fList.Items(fPosition + i);
    fPosition += n;
    if (Fetched)
        *Fetched = n;
    return n >= 1 ? S_OK : S_FALSE;
}

HResult TEnumFormatEtc::Skip(int Count)
{
    // When fewer than Count entries remain, the position is left unchanged and S_FALSE is
    // returned, so a failed skip moves nothing.
    if (fList.Count() - fPosition < Count)
        return S_FALSE;
    fPosition += Count;
    return S_OK;
}

HResult TEnumFormatEtc::Reset()
{
    fPosition = 0;
    return S_OK;
}

HResult TEnumFormatEtc::Clone(std::shared_ptr<TEnumFormatEtc>& Out)
{
    // The clone is built on fList.Clone() and takes over the current position, so it continues
    // from the same point as this enumerator.
    Out = std::make_shared<TEnumFormatEtc>(fList.Clone());
    Out->fPosition = fPosition;
    return S_OK;
}

// ---------------------------------------------------------------- the per-tree transfer state

// What a tree keeps for the clipboard and for dragging; also the process-wide id table the
// reference block names trees by (an address would neither fit nor be safe to follow).
class TVTTransfer : public QObject {
public:
    // The id is random, never 0, and not yet in the process-wide table, so a reference block names
    // at most one live tree. The viewport filter feeds eventFilter for drag start, and accepting
    // drops enables the drag*Event handlers.
    explicit TVTTransfer(TBaseVirtualTree* Tree) : fTree(Tree)
    {
        auto& ids = Ids();
        do
            fId = QRandomGenerator::global()->generate();
        while (fId == 0 || ids.count(fId));
        ids[fId] = this;
        Tree->viewport()->installEventFilter(this);
        Tree->viewport()->setAcceptDrops(true);
    }
    // Once the id is removed, Lookup answers null for reference blocks that still carry it.
    ~TVTTransfer() override { Ids().erase(fId); }

    // Every node in tree order, initialised or not (marks may sit below uninitialised nodes).
    static PVirtualNode NextNode(TBaseVirtualTree* Tree, PVirtualNode Node)
    {
        // Pre-order walk that follows FirstChild directly, so children of collapsed nodes are
        // visited. NextAfterSubtree gives the step once a subtree is done.
        return Node->FirstChild ? Node->FirstChild : Tree->NextAfterSubtree(Node);
    }

    static TBaseVirtualTree* Lookup(quint32 Id)
    {
        auto it = Ids().find(Id);
        // Unknown ids, including ids of destroyed trees, give nullptr.
        return it == Ids().end() ? nullptr : it->second->fTree;
    }

    TBaseVirtualTree* fTree;
    quint32 fId = 0;
    // Each CopyOrCut increments this. A data object whose serial differs is an older one and must
    // not cancel the current marks.
    unsigned fClipboardSerial = 0;       // the clipboard object that is the tree's current one
    std::vector<PVirtualNode> fDragNodes; // topmost selected nodes of a running drag
    PVirtualNode fClassDropTarget = nullptr; // the drop target a class-library drag left behind
    bool fClassDragOver = false;
    QPoint fDragStart;
    bool fPressHeld = false;              // a press on a selected node kept back for a multi-node drag
    // Set only while eventFilter re-sends a held press, so the filter lets that press through.
    bool fReplaying = false;
    Qt::KeyboardModifiers fPressModifiers;

    std::shared_ptr<TBaseDragDropManager> Manager()
    {
        // Called for its side effect: the manager is created, with the current formats, before the
        // shared pointer is read.
        fTree->DragManager();
        return fTree->fDragManager;
    }
    void CopyOrCut(TVirtualTreeStates Pending);
    void EmptyClipboardIfOurs();
    void DeleteDraggedNodes();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    static std::map<quint32, TVTTransfer*>& Ids()
    {
        // A function-local static, so the table exists before the first TVTTransfer uses it.
        static std::map<quint32, TVTTransfer*> ids;
        return ids;
    }
};

// The bridge to Qt's clipboard and drags: formats and bytes come from the manager when asked.
class TVTDataObject : public QMimeData {
public:
    // Serial 0 marks a drag's data object; its destructor then leaves the clipboard state alone.
    TVTDataObject(std::shared_ptr<TBaseDragDropManager> Manager, TBaseVirtualTree* Tree, unsigned Serial)
        : fManager(std::move(Manager)), fTree(Tree), fSerial(Serial)
    {
    }
    ~TVTDataObject() override
    {
        // The clipboard let go of the tree's data: its pending cut or copy ends, unless the tree
        // is the one emptying the clipboard or a paste is reading it.
        TBaseVirtualTree* t = fTree;
        // Nothing happens in these cases: the tree is gone (fTree is a QPointer), this is drag
        // data (serial 0), a newer copy or cut has replaced this one, or the tree is clearing,
        // pasting or already flushing.
        if (!t || fSerial == 0 || t->Transfer().fClipboardSerial != fSerial ||
            (t->TreeStates() & (tsClearing | tsPasting | tsClipboardFlushing)))
            return;
        // While tsClipboardFlushing is set, CancelCutOrCopy does not empty the clipboard again,
        // and RenderData refuses the reference block.
        t->SetTreeState(tsClipboardFlushing, true);
        t->CancelCutOrCopy();
        t->SetTreeState(tsClipboardFlushing, false);
    }
    QStringList formats() const override
    {
        // One MIME name per format, in the manager's order, with shared names folded together.
        // With every switch on, the list is reference, resource, then text/plain.
        QStringList result;
        const TFormatEtcList& list = fManager->Formats();
        for (int i = 0; i < list.Count(); ++i) {
            const QString mime = ClipboardFormatMimeType(list.Items(i).cfFormat);
            if (!mime.isEmpty() && !result.contains(mime))
                result << mime;
        }
        return result;
    }
    // The format list is rebuilt from the manager on each call, so it follows later SetFormats
    // calls.
    bool hasFormat(const QString& MimeType) const override { return formats().contains(MimeType); }

protected:
    QVariant retrieveData(const QString& MimeType, QMetaType) const override
    {
        TFormatEtc format;
        if (MimeType == TextMime) {
            // Plain text from whichever text format is on offer.
            format.cfFormat = CF_UNICODETEXT;
            if (fManager->QueryGetData(format) != S_OK) {
                format.cfFormat = CF_TEXT;
                TStgMedium medium;
                if (fManager->GetData(format, medium) != S_OK)
                    return QVariant();
                return QString::fromLocal8Bit(medium.Handle.constData(), qstrnlen(medium.Handle.constData(),
                                                                                     medium.Handle.size()));
            }
        } else if (MimeType == ResourceMime)
            format.cfFormat = CF_VIRTUALTREE;
        else if (MimeType == ReferenceMime)
            format.cfFormat = CF_VTREFERENCE;
        else
            return QVariant();
        TStgMedium medium;
        if (fManager->GetData(format, medium) != S_OK)
            return QVariant();
        // The private formats go out as raw bytes, including the 4-byte length prefix that
        // RenderData puts in front.
        if (format.cfFormat != CF_UNICODETEXT)
            return medium.Handle;
        // Other programs get UTF-8 without the terminating NUL.
        const auto* units = reinterpret_cast<const char16_t*>(medium.Handle.constData());
        // Two bytes per UTF-16 unit. For example, "ab" renders as 6 bytes, n starts at 3, and
        // dropping the trailing 0 leaves 2.
        qsizetype n = medium.Handle.size() / 2;
        if (n > 0 && units[n - 1] == 0)
            --n;
        return QString::fromUtf16(units, n);
    }

private:
    std::shared_ptr<TBaseDragDropManager> fManager;
    // A QPointer, so the destructor sees null if the tree was destroyed before the clipboard
    // released this object.
    QPointer<TBaseVirtualTree> fTree;
    unsigned fSerial;
};

// A drag of the class library: no data at all, the source is the dragging tree itself.
// A marker format names it, since Qt may hand the target a copy of the data.
const QString ClassDragMime = QStringLiteral("application/x-virtual-tree-class-drag");
class TVTClassDrag : public QMimeData {
public:
    // The payload is empty; only the presence of the format marks a class-library drag.
    TVTClassDrag() { setData(ClassDragMime, QByteArray()); }
};

TVTTransfer& TBaseVirtualTree::Transfer()
{
    // Created lazily. The first call also takes a tree id and installs the viewport event filter.
    if (!fTransfer)
        fTransfer = std::make_shared<TVTTransfer>(this);
    return *fTransfer;
}

TBaseDragDropManager* TBaseVirtualTree::DragManager()
{
    if (!fDragManager) {
        // The new manager starts with the tree's current fOLEFormats. Later changes reach it
        // through SetOLEFormats.
        fDragManager = std::make_shared<TVTDragDropManager>(this);
        fDragManager->SetFormats(fOLEFormats);
    }
    return fDragManager.get();
}

void TBaseVirtualTree::SetOLEFormats(TOLEFormats Value)
{
    if (Value == fOLEFormats)
        return;
    fOLEFormats = Value;
    // Without a manager yet there is nothing to rebuild; DragManager applies fOLEFormats when it
    // creates one.
    if (fDragManager)
        fDragManager->SetFormats(Value);
}

// ---------------------------------------------------------------- the manager

TBaseDragDropManager::TBaseDragDropManager(TBaseVirtualTree* Tree) : fTree(Tree) {}

void TBaseDragDropManager::SetFormats(TOLEFormats Switches)
{
    // The reference format always comes first, whatever the switches, followed by native, Unicode
    // and ANSI text in that order. For example, ofUnicodeText alone gives {CF_VTREFERENCE,
    // CF_UNICODETEXT}. Every entry shares f's other fields.
    fFormats.Clear();
    TFormatEtc f;
    f.cfFormat = CF_VTREFERENCE;
    fFormats.Add(f);
    for (auto [bit, format] : {std::pair{ofNative, CF_VIRTUALTREE}, std::pair{ofUnicodeText, CF_UNICODETEXT},
                               std::pair{ofText, CF_TEXT}})
        if (Switches & bit) {
            f.cfFormat = format;
            fFormats.Add(f);
        }
}

HResult TBaseDragDropManager::GetData(const TFormatEtc& Format, TStgMedium& Medium)
{
    for (int i = 0; i < fFormats.Count(); ++i) {
        const TFormatEtc e = fFormats.Items(i);
        // Rendering happens only on an exact match of format, aspect and index, with at least one
        // common medium bit.
        if ((e.tymed & Format.tymed) && e.lindex == Format.lindex && e.dwAspect == Format.dwAspect &&
            e.cfFormat == Format.cfFormat) {
            // Any exception from RenderData becomes E_FAIL with an empty medium, so failures do
            // not propagate out through Qt's clipboard or drag code.
            try {
                return RenderData(Format, Medium);
            } catch (...) {
                Medium.Handle.clear();
                return E_FAIL;
            }
        }
    }
    return DV_E_FORMATETC;
}

HResult TBaseDragDropManager::QueryGetData(const TFormatEtc& Format) const
{
    // Among entries with the same cfFormat, the most telling mismatch wins: DV_E_TYMED over
    // DV_E_DVASPECT over DV_E_LINDEX, and the first full match returns S_OK. For example, one
    // entry with the wrong aspect and one with the wrong medium give DV_E_TYMED. When no entry has
    // the format, the result is DV_E_FORMATETC.
    HResult result = DV_E_FORMATETC;
    for (int i = 0; i < fFormats.Count(); ++i) {
        const TFormatEtc e = fFormats.Items(i);
        if (e.cfFormat != Format.cfFormat)
            continue;
        if (!(e.tymed & Format.tymed))
            result = DV_E_TYMED;
        else if (e.dwAspect != Format.dwAspect)
            result = result == DV_E_TYMED ? result : DV_E_DVASPECT;
        else if (e.lindex != Format.lindex)
            result = (result == DV_E_TYMED || result == DV_E_DVASPECT) ? result : DV_E_LINDEX;
        else
            return S_OK;
    }
    return result;
}

HResult TBaseDragDropManager::SetData(const TFormatEtc& Format, const TStgMedium&, bool Release)
{
    // A request that asks for the medium to be released is refused before the list is touched.
    if (Release)
        return E_FAIL;
    // The format replaces every entry with the same cfFormat, or is appended when there is none;
    // the medium itself is not stored, and E_FAIL is still returned.
    bool found = false;
    for (int i = 0; i < fFormats.Count(); ++i)
        if (fFormats.Items(i).cfFormat == Format.cfFormat) {
            fFormats.SetItems(i, Format);
            found = true;
        }
    if (!found)
        fFormats.Add(Format);
    return E_FAIL;
}

HResult TBaseDragDropManager::EnumFormatEtc(std::uint32_t Direction, std::shared_ptr<TEnumFormatEtc>& Enum)
{
    // Only the get direction has an enumerator; any other direction gets none and OLE_S_USEREG.
    if (Direction != DATADIR_GET) {
        Enum.reset();
        return OLE_S_USEREG;
    }
    Enum = std::make_shared<TEnumFormatEtc>(fFormats.Clone());
    return S_OK;
}

HResult TBaseDragDropManager::QueryContinueDrag(bool EscapePressed, Qt::MouseButtons Buttons)
{
    // Escape, or both buttons held, cancels. Releasing both buttons drops. Anything else continues
    // the drag.
    if (EscapePressed || ((Buttons & Qt::LeftButton) && (Buttons & Qt::RightButton)))
        return DRAGDROP_S_CANCEL;
    if (!(Buttons & (Qt::LeftButton | Qt::RightButton)))
        return DRAGDROP_S_DROP;
    return S_OK; // the drag image follows the cursor through Qt's drag
}

QString RenderNodesAsText(TBaseVirtualTree* Tree, const std::vector<PVirtualNode>& Nodes)
{
    // Trees other than string trees give empty text, which RenderData treats as a failure.
    auto* strings = dynamic_cast<TCustomVirtualStringTree*>(Tree);
    QString text;
    if (!strings)
        return text;
    const int columns = Tree->Header().Columns().Count();
    for (PVirtualNode n : Nodes) {
        // Each node becomes one line: a tab per level, the column texts separated by tabs, and a
        // CR at the end. For example, a level-2 node with column texts a, b and c gives
        // "\t\ta\tb\tc\r".
        text += QString(int(Tree->GetNodeLevel(n)), QLatin1Char('\t'));
        if (columns > 0) {
            text += strings->Text(n, 0);
            for (int c = 1; c < columns; ++c)
                text += QLatin1Char('\t') + strings->Text(n, c);
        } else {
            text += strings->Text(n, NoColumn);
        }
        text += QLatin1Char('\r');
    }
    return text;
}

HResult TVTDragDropManager::RenderData(const TFormatEtc& Format, TStgMedium& Medium)
{
    TBaseVirtualTree* tree = Tree();
    if (!tree)
        return E_FAIL;
    std::vector<PVirtualNode> nodes;
    // During a drag the selection is rendered. Otherwise the cut or copy marks are collected in
    // tree order, including marks under collapsed parents.
    if (tree->TreeStates() & tsDragging) {
        nodes = tree->GetSelectedNodes();
    } else {
        for (PVirtualNode n = tree->GetFirst(); n; n = TVTTransfer::NextNode(tree, n))
            if (n->States & nsCutOrCopy)
                nodes.push_back(n);
    }
    QByteArray data;
    bool privateFormat = false;
    switch (Format.cfFormat) {
    case CF_TEXT:
    case CF_UNICODETEXT: {
        if (nodes.empty())
            return E_FAIL;
        const QString text = RenderNodesAsText(tree, nodes);
        if (text.isEmpty())
            return E_FAIL;
        if (Format.cfFormat == CF_TEXT) {
            // ANSI text is the local 8-bit encoding followed by one NUL byte.
            data = text.toLocal8Bit();
            data.append('\0');
        } else {
            // UTF-16LE plus a 2-byte NUL. For example, "ab" becomes 6 bytes: a, 0, b, 0, 0, 0.
            data.resize((text.size() + 1) * 2);
            qToLittleEndian<quint16>(text.utf16(), text.size(), data.data());
            data[data.size() - 2] = data[data.size() - 1] = '\0';
        }
        break;
    }
    case CF_VIRTUALTREE: {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        std::vector<PVirtualNode> top;
        // Nodes arrive in pre-order, so any descendant of an earlier top node descends from the
        // last one kept, and WriteNode writes it together with that top node. For example, A, A's
        // child and B give top {A, B}.
        for (PVirtualNode n : nodes)
            if (top.empty() || !tree->HasAsParent(n, top.back()))
                top.push_back(n);
        for (PVirtualNode n : top)
            tree->WriteNode(buffer, n);
        privateFormat = true;
        break;
    }
    case CF_VTREFERENCE:
        // The reference block is refused while the clipboard is being flushed.
        if (tree->TreeStates() & tsClipboardFlushing)
            return E_FAIL;
        // The block is 8 bytes: the process id, then the tree id, both little-endian. With the
        // prefix added below it becomes 12 bytes.
        data.resize(8);
        qToLittleEndian(quint32(getpid()), data.data());
        qToLittleEndian(tree->Transfer().fId, data.data() + 4);
        privateFormat = true;
        break;
    default:
        return E_FAIL;
    }
    if (data.isEmpty())
        return E_FAIL;
    if (privateFormat) {
        // The private formats carry a 4-byte little-endian payload length in front, which
        // GetTreeFromDataObject and ProcessOLEData check. For example, the 8-byte reference
        // payload goes out as 12 bytes beginning with 8.
        QByteArray sized(4, '\0');
        qToLittleEndian(quint32(data.size()), sized.data());
        data.prepend(sized);
    }
    Medium.tymed = TYMED_HGLOBAL;
    Medium.Handle = data;
    return S_OK;
}

TBaseVirtualTree* GetTreeFromDataObject(const QMimeData* DataObject)
{
    if (!DataObject || !DataObject->hasFormat(ReferenceMime))
        return nullptr;
    const QByteArray block = DataObject->data(ReferenceMime);
    // The block must hold the prefix and both ids, declare at least 8 payload bytes, and come from
    // this process. Foreign or short blocks give nullptr, as does an id with no live tree.
    if (block.size() < 12 || qFromLittleEndian<quint32>(block.constData()) < 8 ||
        qFromLittleEndian<quint32>(block.constData() + 4) != quint32(getpid()))
        return nullptr;
    return TVTTransfer::Lookup(qFromLittleEndian<quint32>(block.constData() + 8));
}

// ---------------------------------------------------------------- copy, cut and paste

void TVTTransfer::CopyOrCut(TVirtualTreeStates Pending)
{
    TBaseVirtualTree* t = fTree;
    // With nothing selected, the current marks and the clipboard stay as they are.
    if (t->SelectedCount() == 0)
        return;
    // The previous cut or copy is cancelled first, so only the new selection carries marks.
    t->CancelCutOrCopy();
    t->SetTreeState(Pending, true);
    // The marks share the state byte that the cache worker reads: the tree is taken back first.
    t->InterruptValidation();
    // Disabled nodes in the selection get no mark, so they are neither rendered nor moved.
    for (PVirtualNode n : t->GetSelectedNodes())
        if (!(n->States & nsDisabled))
            n->States |= nsCutOrCopy;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The new serial makes the replaced object's destructor, run when the clipboard drops it, see
    // a mismatch and leave the new marks alone. The clipboard takes ownership of data.
    auto* data = new TVTDataObject(Manager(), t, ++fClipboardSerial);
    clipboard->setMimeData(data);
    // If the clipboard does not hold the object afterwards, the marks and the pending state are
    // undone.
    if (clipboard->mimeData() != data) {
        t->CancelCutOrCopy();
        ShowError(SClipboardFailed);
    }
    t->Invalidate();
}

void TVTTransfer::EmptyClipboardIfOurs()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is cleared only when it holds a TVTDataObject.
    auto* ours = dynamic_cast<const TVTDataObject*>(clipboard->mimeData());
    if (!ours)
        return;
    // The flag is set while clearing, so the released object's destructor does not cancel again.
    // The previous value is restored so that a call made during a flush keeps it set.
    const bool was = fTree->TreeStates() & tsClipboardFlushing;
    fTree->SetTreeState(tsClipboardFlushing, true);
    clipboard->clear();
    fTree->SetTreeState(tsClipboardFlushing, was);
}

void TBaseVirtualTree::CopyToClipboard()
{
    Transfer().CopyOrCut(tsCopyPending);
}

void TBaseVirtualTree::CutToClipboard()
{
    Transfer().CopyOrCut(tsCutPending);
}

void TBaseVirtualTree::CancelCutOrCopy()
{
    // Marks are cleared only when a cut or copy is pending. The clipboard is left alone while
    // clearing or flushing, when it is already being released.
    if (TreeStates() & (tsCutPending | tsCopyPending)) {
        InterruptValidation();
        for (PVirtualNode n = GetFirst(); n; n = TVTTransfer::NextNode(this, n))
            n->States &= ~nsCutOrCopy;
        if (!(TreeStates() & (tsClearing | tsClipboardFlushing)))
            Transfer().EmptyClipboardIfOurs();
        Invalidate();
    }
    // The pending and pasting bits are cleared even when nothing was pending.
    SetTreeState(tsPasting | tsCopyPending | tsCutPending, false);
}

void TBaseVirtualTree::ClearCutCopy()
{
    // Clearing: the marked nodes go, so the clipboard must not offer them any longer.
    InterruptValidation();
    // Unlike CancelCutOrCopy, this clears the marks and empties the clipboard without checking the
    // pending state, and leaves the state bits as they are.
    for (PVirtualNode n = GetFirst(); n; n = TVTTransfer::NextNode(this, n))
        n->States &= ~nsCutOrCopy;
    Transfer().EmptyClipboardIfOurs();
}

bool TBaseVirtualTree::PasteFromClipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Null data still goes on to ProcessOLEData, which returns false for it.
    if (!data)
        ShowError(SClipboardFailed);
    // A QPointer, so a source tree destroyed during the paste is seen as null afterwards.
    QPointer<TBaseVirtualTree> source = GetTreeFromDataObject(data);
    // Only a pending cut from a tree in this process is moved. Copies and foreign data are rebuilt
    // from the resource bytes.
    const bool move = source && (source->TreeStates() & tsCutPending);
    // tsPasting keeps the source's clipboard object from cancelling the cut in the middle of the
    // paste.
    if (source)
        source->SetTreeState(tsPasting, true);
    bool result = false;
    try {
        result = ProcessOLEData(source, data, FocusedNode(), DefaultPasteMode, move);
    } catch (...) {
        if (source)
            source->SetTreeState(tsPasting, false);
        throw;
    }
    if (source) {
        source->SetTreeState(tsPasting, false);
        // The cut nodes now stand where they were pasted: the cut is done and its data used up.
        // A copy stays on offer, so it can be pasted again.
        if (move)
            source->CancelCutOrCopy();
    }
    return result;
}

bool TBaseVirtualTree::ProcessOLEData(TBaseVirtualTree* Source, const QMimeData* DataObject, PVirtualNode TargetNode,
                                      TVTNodeAttachMode Mode, bool Optimized)
{
    // Only the resource format is accepted, so text-only data returns false.
    if (!DataObject || !DataObject->hasFormat(ResourceMime))
        return false;
    if (!TargetNode)
        TargetNode = RootNode();
    // The root has no siblings, so inserting before or after it becomes adding its first or last
    // child.
    if (TargetNode == RootNode() && (Mode == amInsertBefore || Mode == amInsertAfter))
        Mode = Mode == amInsertBefore ? amAddChildFirst : amAddChildLast;
    // Each next node goes after the one before, so the nodes keep their order in every mode.
    PVirtualNode anchor = TargetNode;
    TVTNodeAttachMode step = Mode;
    const auto placed = [&](PVirtualNode n) { StepAnchor(n, anchor, step); };
    BeginUpdate();
    try {
        // The optimized path moves nodes out of Source instead of rebuilding them: the dragged
        // topmost nodes during a drag, otherwise the topmost marked nodes in tree order.
        if (Optimized && Source) {
            std::vector<PVirtualNode> nodes;
            if (Source->TreeStates() & tsDragging) {
                nodes = Source->Transfer().fDragNodes;
            } else {
                for (PVirtualNode n = Source->GetFirst(); n; n = TVTTransfer::NextNode(Source, n))
                    if ((n->States & nsCutOrCopy) && (nodes.empty() || !Source->HasAsParent(n, nodes.back())))
                        nodes.push_back(n);
            }
            for (PVirtualNode n : nodes) {
                // A node that is the target, or an ancestor of it, is skipped, since it cannot be
                // moved into itself.
                if (n == TargetNode || HasAsParent(TargetNode, n))
                    continue;
                // The anchor's neighbours are recorded before the move. For a move from another
                // tree, a changed neighbour afterwards is the new node; if it did not change,
                // nothing was placed.
                PVirtualNode prev = anchor->PrevSibling, next = anchor->NextSibling;
                const bool sameTree = Source == this;
                Source->MoveTo(n, anchor, step, false);
                // A node moved into another tree is a new node there; find it beside the anchor.
                PVirtualNode now = n;
                if (!sameTree) {
                    switch (step) {
                    case amInsertBefore: now = anchor->PrevSibling != prev ? anchor->PrevSibling : nullptr; break;
                    case amInsertAfter: now = anchor->NextSibling != next ? anchor->NextSibling : nullptr; break;
                    case amAddChildFirst: now = anchor->FirstChild; break;
                    default: now = anchor->LastChild; break;
                    }
                }
                if (now)
                    placed(now);
            }
        } else {
            // The stream path ends at the smaller of the real size and the declared length. For
            // example, with 100 bytes and a prefix of 200, end is 100; with a prefix of 50, the
            // bytes are truncated to 54.
            QByteArray bytes = DataObject->data(ResourceMime);
            if (bytes.size() >= 4) {
                const qint64 end = std::min<qint64>(bytes.size(), 4 + qint64(qFromLittleEndian<quint32>(bytes.constData())));
                bytes.truncate(end);
                QBuffer stream(&bytes);
                stream.open(QIODevice::ReadOnly);
                stream.seek(4);
                while (stream.pos() < end) {
                    // Each node is inserted at the anchor and filled from the stream, so the loop
                    // depends on AddFromStream advancing the position.
                    PVirtualNode n = InsertNode(anchor, step);
                    AddFromStream(stream, n);
                    // When DoNodeCopying refuses, the node is deleted and the anchor is not
                    // advanced. Top-level nodes pass a null parent.
                    if (!DoNodeCopying(n, n->Parent == RootNode() ? nullptr : n->Parent)) {
                        DeleteNode(n);
                        continue;
                    }
                    DoNodeCopied(n);
                    placed(n);
                }
            }
        }
    } catch (...) {
        // EndUpdate stays balanced with BeginUpdate on errors before the exception is rethrown.
        EndUpdate();
        throw;
    }
    EndUpdate();
    return true;
}

// ---------------------------------------------------------------- dragging

namespace {

TShiftState ShiftOf(const QDropEvent* e)
{
    return ShiftStateFromQt(e->modifiers(), e->buttons());
}

// The one action Qt needs out of an effect set: the proposed one when allowed.
Qt::DropAction ActionOf(int Effect, Qt::DropAction Proposed)
{
    // The do* bits are used directly as Qt::DropAction values. For example, Effect copy|move with
    // a proposed copy gives Copy; Effect move alone with a proposed copy gives Move; Effect 0
    // gives IgnoreAction.
    if (Effect & int(Proposed))
        return Proposed;
    for (int bit : {doMove, doCopy, doLink})
        if (Effect & bit)
            return Qt::DropAction(bit);
    return Qt::IgnoreAction;
}

} // namespace

int TBaseVirtualTree::DetermineDropEffect(QObject* Source, TShiftState Shift, const QPoint&, int AllowedEffects)
{
    // A drag within the same tree prefers move, from elsewhere copy. If the preferred effect is
    // not allowed, the result is the whole allowed set.
    const int preferred = Source == this ? doMove : doCopy;
    int result = (AllowedEffects & preferred) ? preferred : AllowedEffects;
    const bool ctrl = Shift & ssCtrl, shift = Shift & ssShift, alt = Shift & ssAlt;
    int wanted = 0;
    if (ctrl && shift)
        wanted = doLink;
    else if (ctrl)
        wanted = doCopy;
    else if (shift)
        wanted = doMove;
    else if (alt)
        wanted = doLink;
    // A modifier counts only if its effect is allowed. For example, with copy|move allowed from
    // another tree, Shift gives move and no modifier gives copy; Ctrl+Shift with link not allowed
    // keeps copy.
    if (wanted && (AllowedEffects & wanted))
        result = wanted;
    return result;
}

bool TBaseVirtualTree::DoDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt,
                                  TDropMode Mode, int& Effect)
{
    // Without a handler the drag is accepted.
    bool accept = true;
    if (OnDragOver)
        OnDragOver(this, Source, Shift, State, Pt, Mode, Effect, accept);
    return accept;
}

bool TBaseVirtualTree::DoDragAllowed(PVirtualNode Node, TColumnIndex Column)
{
    // Without a handler the drag is not allowed, so only dmAutomatic trees start drags without
    // one.
    bool allowed = false;
    if (OnDragAllowed)
        OnDragAllowed(this, Node, Column, allowed);
    return allowed;
}

void TBaseVirtualTree::AnswerDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt,
                                      int& Effect)
{
    // The effect is computed first, then the handler may change it; a refusal turns it into 0.
    Effect = DetermineDropEffect(Source, Shift, Pt, Effect);
    if (!DoDragOver(Source, Shift, State, Pt, LastDropMode, Effect))
        Effect = 0;
}

HResult TBaseVirtualTree::DragEnter(const QMimeData*, TShiftState Shift, const QPoint& Pt, int& Effect)
{
    try {
        // The source is the tree the manager remembered in dragEnterEvent, not one read from the
        // data passed here.
        AnswerDragOver(DragManager()->SourceTree(), Shift, dsDragEnter, Pt, Effect);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HResult TBaseVirtualTree::DragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt, int& Effect)
{
    try {
        const THitInfo hit = GetHitTestInfoAt(Pt.x(), Pt.y());
        TDropMode mode = dmNowhere;
        // On the label the mode is dmOnNode. Elsewhere on the row it is decided by the row's
        // midpoint: for a row from 40 to 60, y 45 gives dmAbove and y 55 gives dmBelow. Off every
        // node it is dmNowhere, with no target.
        if (PVirtualNode node = hit.HitNode) {
            const TRect row = GetDisplayRect(node, NoColumn, false);
            if (hit.HitPositions & hiOnItemLabel)
                mode = dmOnNode;
            else
                mode = Pt.y() < (row.Top + row.Bottom) / 2 ? dmAbove : dmBelow;
        }
        if (Options() & voAutoScroll) {
            // The scroll timer steps from the last known pointer, which a drag reports only here.
            fLastMousePos = Pt;
            CheckAutoScroll(Pt.x(), Pt.y());
        }
        // Repainting happens only when the target or the mode changes: the old target to remove
        // the mark, the new one to draw it. The expand timer restarts only when the target itself
        // changes.
        if (hit.HitNode != DropTargetNode || mode != LastDropMode) {
            if (hit.HitNode != DropTargetNode) {
                StopTimer(ExpandTimer);
                if (DropTargetNode)
                    InvalidateNode(DropTargetNode);
                DropTargetNode = hit.HitNode;
                if ((Options() & voAutoDropExpand) && DropTargetNode && (DropTargetNode->States & nsHasChildren))
                    StartTimer(ExpandTimer, int(AutoExpandDelay));
            }
            LastDropMode = mode;
            if (DropTargetNode)
                InvalidateNode(DropTargetNode);
        }
        AnswerDragOver(Source, Shift, State, Pt, Effect);
        return S_OK;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

void TBaseVirtualTree::DragLeave()
{
    StopTimer(ExpandTimer);
    StopAutoScroll();
    if (DropTargetNode)
        InvalidateNode(DropTargetNode);
    DropTargetNode = nullptr;
    int effect = 0;
    try {
        // The handler is told the drag left; its effect is ignored and its exceptions are
        // swallowed, so the cleanup below always runs.
        DoDragOver(DragManager()->SourceTree(), 0, dsDragLeave, QPoint(), LastDropMode, effect);
    } catch (...) {
    }
    // The source is cleared so the next enter resolves it anew.
    DragManager()->SetSourceTree(nullptr);
}

HResult TBaseVirtualTree::DragDrop(const QMimeData* DataObject, TShiftState Shift, const QPoint& Pt, int& Effect)
{
    StopTimer(ExpandTimer);
    StopAutoScroll();
    HResult result = E_FAIL;
    // With effect 0 or no handler the result stays E_FAIL, and dropEvent ignores the drop.
    if (Effect != 0 && OnDragDrop) {
        std::vector<std::uint16_t> formats;
        if (DataObject) {
            const QStringList mimes = DataObject->formats();
            // The formats are listed in a fixed order. Because text/plain matches both text ids,
            // text on offer adds both CF_UNICODETEXT and CF_TEXT.
            for (std::uint16_t f : {CF_VTREFERENCE, CF_VIRTUALTREE, CF_UNICODETEXT, CF_TEXT})
                if (mimes.contains(ClipboardFormatMimeType(f)))
                    formats.push_back(f);
        }
        try {
            OnDragDrop(this, DragManager()->SourceTree(), DataObject, formats, Shift, Pt, Effect, LastDropMode);
            result = S_OK;
        } catch (...) {
            result = E_UNEXPECTED;
        }
    }
    // Every drop ends the drop mark, also a refused one: a stale mark would stay drawn.
    if (DropTargetNode)
        InvalidateNode(DropTargetNode);
    DropTargetNode = nullptr;
    DragManager()->SetSourceTree(nullptr);
    return result;
}

namespace {

bool IsClassDrag(const QDropEvent* Event)
{
    return Event->mimeData() && Event->mimeData()->hasFormat(ClassDragMime);
}

} // namespace

// A class-library drag over the tree: enter, leave or move. Answers the effect, 0 when refused.
int TBaseVirtualTree::ClassDragOver(QObject* Source, TShiftState Shift, TDragState State, const QPoint& Pt)
{
    // A class-library drag offers copy or move. Only Shift and Ctrl are passed on.
    int effect = doCopy | doMove;
    if (DragOver(Source, Shift & (ssShift | ssCtrl), State, Pt, effect) != S_OK)
        effect = 0;
    // The target is recorded on every call, so ClassDragDrop can restore it as DropTargetNode.
    Transfer().fClassDropTarget = DropTargetNode;
    // On leave, the mark is repainted away after the target has been recorded.
    if (State == dsDragLeave) {
        if (DropTargetNode)
            InvalidateNode(DropTargetNode);
        DropTargetNode = nullptr;
    }
    return effect;
}

void TBaseVirtualTree::ClassDragDrop(QObject* Source, TShiftState Shift, const QPoint& Pt)
{
    StopAutoScroll();
    if (DropTargetNode)
        InvalidateNode(DropTargetNode);
    // The handler sees the target of the last move in DropTargetNode, which is cleared again once
    // it returns.
    DropTargetNode = Transfer().fClassDropTarget;
    if (OnDragDrop) {
        int effect = doCopy | doMove;
        OnDragDrop(this, Source, nullptr, {}, Shift & (ssShift | ssCtrl), Pt, effect, LastDropMode);
    }
    if (DropTargetNode)
        InvalidateNode(DropTargetNode);
    DropTargetNode = nullptr;
}

void TBaseVirtualTree::AnswerClassDrag(QDragMoveEvent* Event, TDragState State)
{
    // The widget-relative position is used, and the event is accepted only for a nonzero effect.
    const int effect = ClassDragOver(Event->source(), ShiftOf(Event), State, Event->position().toPoint());
    Event->setDropAction(ActionOf(effect, Event->proposedAction()));
    Event->setAccepted(effect != 0);
}

void TBaseVirtualTree::dragEnterEvent(QDragEnterEvent* Event)
{
    if (IsClassDrag(Event)) {
        // Remembered because Qt's leave event carries no data by which to recognise a class drag.
        Transfer().fClassDragOver = true;
        AnswerClassDrag(Event, dsDragEnter);
        return;
    }
    // Class drags are handled above regardless of this option. Other drags are refused without it.
    if (!(Options() & voAcceptOLEDrop)) {
        Event->ignore();
        return;
    }
    // The source tree is resolved from the reference block; it is null for other processes or
    // foreign data.
    DragManager()->SetSourceTree(GetTreeFromDataObject(Event->mimeData()));
    // Only copy, move and link are ever offered to the tree's effect logic.
    int effect = int(Event->possibleActions()) & (doCopy | doMove | doLink);
    const QPoint pt = Event->position().toPoint(); // the viewport's own coordinates
    // Qt asks again at once with a move event, which places the drop mark.
    if (DragEnter(Event->mimeData(), ShiftOf(Event), pt, effect) == S_OK && effect != 0) {
        Event->setDropAction(ActionOf(effect, Event->proposedAction()));
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TBaseVirtualTree::dragMoveEvent(QDragMoveEvent* Event)
{
    if (IsClassDrag(Event)) {
        AnswerClassDrag(Event, dsDragMove);
        return;
    }
    // There is no voAcceptOLEDrop check here, because move events follow only an accepted enter.
    int effect = int(Event->possibleActions()) & (doCopy | doMove | doLink);
    const QPoint pt = Event->position().toPoint(); // the viewport's own coordinates
    if (DragOver(DragManager()->SourceTree(), ShiftOf(Event), dsDragMove, pt, effect) == S_OK && effect != 0) {
        Event->setDropAction(ActionOf(effect, Event->proposedAction()));
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TBaseVirtualTree::dragLeaveEvent(QDragLeaveEvent*)
{
    // Qt's leave carries no data: a class-library drag is known by its remembered target state.
    if (Transfer().fClassDragOver) {
        Transfer().fClassDragOver = false;
        ClassDragOver(nullptr, 0, dsDragLeave, QPoint(-1, -1));
        return;
    }
    DragLeave();
}

void TBaseVirtualTree::dropEvent(QDropEvent* Event)
{
    if (IsClassDrag(Event)) {
        Transfer().fClassDragOver = false;
        ClassDragDrop(Event->source(), ShiftOf(Event), Event->position().toPoint());
        Event->accept();
        return;
    }
    const QPoint pt = Event->position().toPoint(); // the viewport's own coordinates
    // The effect is recomputed from the modifiers held at the moment of the drop, before the
    // handler can change it.
    int effect = DetermineDropEffect(DragManager()->SourceTree(), ShiftOf(Event), pt,
                                     int(Event->possibleActions()) & (doCopy | doMove | doLink));
    if (DragDrop(Event->mimeData(), ShiftOf(Event), pt, effect) == S_OK && effect != 0) {
        Event->setDropAction(ActionOf(effect, Event->proposedAction()));
        Event->accept();
    } else {
        Event->ignore();
    }
}

void TBaseVirtualTree::BeginDragOfSelection(const QPoint& ClientPt)
{
    DoDragging(ClientPt);
}

void TBaseVirtualTree::DoDragging(const QPoint& ClientPt)
{
    // Any cut or copy is cancelled first, because RenderData renders the selection only while
    // tsDragging is set.
    TVTTransfer& transfer = Transfer();
    CancelCutOrCopy();
    transfer.EmptyClipboardIfOurs();
    transfer.fDragNodes = GetSelectedNodes(true);
    if (transfer.fDragNodes.empty())
        return;
    // The drag state is switched before exec, so rendering during the drag picks the selection.
    SetTreeState(tsDragPending, false);
    SetTreeState(tsDragging, true);
    // exec runs a nested event loop that may destroy the tree; self tells whether anything may be
    // touched afterwards.
    QPointer<TBaseVirtualTree> self(this);
    auto* drag = new QDrag(this);
    // For dtVCL the drag carries only the marker. Otherwise it carries a real data object with
    // serial 0, whose destruction leaves the clipboard state alone.
    if (DragType == dtVCL)
        drag->setMimeData(new TVTClassDrag);
    else
        drag->setMimeData(new TVTDataObject(transfer.Manager(), this, 0));
    if ((Options() & voAcceptOLEDrop) && DragImageKind != diNoImage) {
        // A picture of the selected rows where they stand; the tree's colour lets the screen through.
        const int w = std::max(1, ClientWidth()), h = std::max(1, ClientHeight());
        // The whole client area is painted first; unselected rows are then blanked with the
        // background, and that colour is later masked out.
        QImage image(w, h, QImage::Format_RGB32);
        const QColor background = ColorToQColor(Color());
        image.fill(background);
        QRect shown;
        int right = 0;
        {
            QPainter p(&image);
            PaintTree(p, Rect(int(-OffsetX()), int(-OffsetY()), int(-OffsetX()) + w, int(-OffsetY()) + h), false,
                      false, DragImageKind == diMainColumnOnly, true);
            std::int64_t top = 0;
            for (PVirtualNode n = GetNodeAtContent(-OffsetY(), top); n && top + OffsetY() < h; n = GetNextVisible(n)) {
                const int y = int(top + OffsetY());
                if (!(n->States & nsSelected)) {
                    p.fillRect(QRect(0, y, w, n->NodeHeight), background);
                } else {
                    shown |= QRect(0, y, w, n->NodeHeight);
                    if (!Header().UseColumns())
                        right = std::max(right, GetDisplayRect(n, NoColumn, true).Right);
                }
                top += n->NodeHeight;
            }
        }
        // Only the band of selected rows, and without columns only as wide as their texts.
        if (!Header().UseColumns() && right > 0)
            shown.setRight(std::min(w, right) - 1);
        shown &= image.rect();
        if (!shown.isEmpty()) {
            image = image.copy(shown);
            QPixmap picture = QPixmap::fromImage(image);
            // Every pixel exactly in the background colour becomes transparent, including pixels
            // inside the selected rows.
            picture.setMask(QBitmap::fromImage(image.createMaskFromColor(background.rgb(), Qt::MaskInColor)));
            drag->setPixmap(picture);
            // The hot spot is the press point relative to the band, so the picture starts where
            // the rows stand. For example, a press at (50,70) with a band top of 60 gives (50,10).
            drag->setHotSpot(ClientPt - shown.topLeft());
        }
    }
    // The allowed actions come from DragOperations, limited to copy, move and link.
    const Qt::DropAction result = drag->exec(Qt::DropActions(int(DragOperations) & (doCopy | doMove | doLink)));
    if (!self)
        return;
    drag->deleteLater();
    // A move ends with the source deleting its dragged nodes that are still present.
    if (result == Qt::MoveAction)
        transfer.DeleteDraggedNodes();
    transfer.fDragNodes.clear();
    SetTreeState(tsDragging | tsDragPending, false);
}

// The owner's drop handler may have freed or moved the dragged nodes: only those still in
// this tree go, each once.
void TVTTransfer::DeleteDraggedNodes()
{
    TBaseVirtualTree* t = fTree;
    // Every node currently in the tree, visited with NextNode.
    std::unordered_set<PVirtualNode> live;
    for (PVirtualNode n = t->GetFirst(); n; n = NextNode(t, n))
        live.insert(n);
    t->BeginUpdate();
    for (PVirtualNode n : fDragNodes) {
        // A node that is no longer in this tree, or that lay in an already deleted subtree, is
        // skipped.
        if (!live.count(n))
            continue;
        const PVirtualNode stop = t->NextAfterSubtree(n);
        // The whole subtree leaves the live set before deletion, so later entries inside it are
        // skipped.
        for (PVirtualNode d = n; d && d != stop; d = NextNode(t, d))
            live.erase(d);
        t->DeleteNode(n);
    }
    t->EndUpdate();
}

// Drag start: a press on a node arms it, a move past the threshold starts it. A press on an
// already selected node of a multi-selection is held back, so the drag takes all of them; a
// release without a drag lets the tree see the press after all.
bool TVTTransfer::eventFilter(QObject* Watched, QEvent* Event)
{
    TBaseVirtualTree* t = fTree;
    if (Watched != t->viewport())
        return false;
    switch (Event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(Event);
        // A held press from an earlier click never carries over to a new one.
        fPressHeld = false;
        // The replayed press goes straight to the tree.
        if (fReplaying)
            return false;
        t->SetTreeState(tsDragPending, false);
        if (e->button() != Qt::LeftButton || (t->TreeStates() & tsDragging))
            return false;
        const QPoint p = e->position().toPoint();
        const THitInfo hit = t->GetHitTestInfoAt(p.x(), p.y());
        // A press counts when it is on the label or icon, or anywhere on the row with full-row
        // select or grid extensions.
        const bool onNode = hit.HitNode && ((hit.HitPositions & (hiOnItemLabel | hiOnItemIcon)) ||
                                            (t->Options() & (voFullRowSelect | voGridExtensions)));
        // dmAutomatic arms every press on a node; otherwise DoDragAllowed decides.
        if (!onNode || !(t->DragMode == dmAutomatic || t->DoDragAllowed(hit.HitNode, hit.HitColumn)))
            return false;
        t->SetTreeState(tsDragPending, true);
        fDragStart = p;
        const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        // The press is swallowed, so the tree does not see it, and its modifiers are kept for the
        // replay. Focus is set here because the tree does not get the press.
        if (mods == Qt::NoModifier && t->Selected(hit.HitNode) && t->SelectedCount() > 1) {
            fPressHeld = true;
            fPressModifiers = e->modifiers();
            if (!t->hasFocus())
                t->setFocus(Qt::MouseFocusReason);
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(Event);
        if (!(t->TreeStates() & tsDragPending) || !(e->buttons() & Qt::LeftButton))
            return false;
        const QPoint d = e->position().toPoint() - fDragStart;
        // The distance is the larger axis offset. For example, with a start distance of 10, a move
        // of (6,-8) gives 8, and no drag starts. Until then, a held press keeps swallowing moves.
        if (std::max(std::abs(d.x()), std::abs(d.y())) < QApplication::startDragDistance())
            return fPressHeld;
        fPressHeld = false;
        // The drag starts from the press point, not from the current pointer.
        t->DoDragging(fDragStart);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        t->SetTreeState(tsDragPending, false);
        if (fPressHeld) {
            fPressHeld = false;
            auto* e = static_cast<QMouseEvent*>(Event);
            // The replayed press uses the release position and the modifiers stored at the press.
            // The release itself then goes on to the tree.
            QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->globalPosition(), Qt::LeftButton,
                              Qt::LeftButton, fPressModifiers);
            fReplaying = true;
            QCoreApplication::sendEvent(t->viewport(), &press);
            fReplaying = false;
        }
        return false;
    }
    default:
        return false;
    }
}

// Freed nodes are dropped from the transfer state, so that ClassDragDrop and DeleteDraggedNodes
// never follow a freed pointer.
void TBaseVirtualTree::TransferNodeFreed(PVirtualNode Node)
{
    if (!fTransfer)
        return;
    if (fTransfer->fClassDropTarget == Node)
        fTransfer->fClassDropTarget = nullptr;
    auto& dragged = fTransfer->fDragNodes;
    dragged.erase(std::remove(dragged.begin(), dragged.end(), Node), dragged.end());
}

void TBaseVirtualTree::ExpandDropTarget()
{
    // The expand timer fires once, because it is stopped here. Only a collapsed node with children
    // is expanded, and the whole viewport is repainted.
    StopTimer(ExpandTimer);
    if (PVirtualNode n = DropTargetNode)
        if ((n->States & nsHasChildren) && !(n->States & nsExpanded)) {
            SetExpanded(n, true);
            viewport()->update();
        }
}
