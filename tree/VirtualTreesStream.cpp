// The tree stream of TBaseVirtualTree: nodes as nested little-endian chunks, read without
// recursion and with every size checked against its enclosing chunk, since the bytes may
// come from a file or another program's clipboard.
#include "tree/VirtualTrees.h"

#include "graphics/G32.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint16 StreamMagic[6] = {0x2045, 0x0056, 0x0054, 1, 0x0010, 0x2046};
constexpr int NodeChunk = 1, BaseChunk = 2, CaptionChunk = 3, UserChunk = 4;
constexpr int BaseRecordSize = 12;
// The states a stream carries: initialised, disabled, expanded, has children, selected.
constexpr TVirtualNodeStates StoredStates = 0xE9;

void WriteBytes(QIODevice& S, const void* Data, qint64 Size)
{
    if (Size > 0 && S.write(static_cast<const char*>(Data), Size) != Size)
        ShowError("Stream write error");
}

void ReadBytes(QIODevice& S, void* Data, qint64 Size)
{
    if (Size > 0 && S.read(static_cast<char*>(Data), Size) != Size)
        throw EReadError("Stream read error");
}

void WriteChunkHeader(QIODevice& S, quint32 Type, qint32 Size)
{
    unsigned char b[8];
    qToLittleEndian(Type, b);
    qToLittleEndian(Size, b + 4);
    WriteBytes(S, b, 8);
}

// Writes the size of the chunk that starts at At: everything from its header's end to here.
void PatchSize(QIODevice& S, qint64 At)
{
    const qint64 end = S.pos();
    unsigned char b[4];
    qToLittleEndian(qint32(end - At - 8), b);
    if (!S.seek(At + 4))
        ShowError("Stream write error");
    WriteBytes(S, b, 4);
    S.seek(end);
}

struct TChunkHeader {
    quint32 Type;
    qint64 End;
};

// A chunk header inside [pos, Limit); a size below 0 or past Limit is corruption.
TChunkHeader ReadChunkHeader(QIODevice& S, qint64 Limit, bool Anchor)
{
    if (S.pos() + 8 > Limit)
        ShowError(Anchor ? SCorruptStream1 : SCorruptStream2);
    unsigned char b[8];
    ReadBytes(S, b, 8);
    const quint32 type = qFromLittleEndian<quint32>(b);
    const qint32 size = qFromLittleEndian<qint32>(b + 4);
    if (Anchor && type != NodeChunk)
        ShowError(SCorruptStream1);
    if (size < 0 || S.pos() + size > Limit)
        ShowError(SCorruptStream2);
    return {type, S.pos() + size};
}

void SeekTo(QIODevice& S, qint64 Pos)
{
    if (!S.seek(Pos))
        throw EReadError("Stream read error");
}

} // namespace

// ---------------------------------------------------------------- writing

void TBaseVirtualTree::SaveToStream(QIODevice& Stream, PVirtualNode Node)
{
    unsigned char header[12];
    for (int i = 0; i < 6; ++i)
        qToLittleEndian(StreamMagic[i], header + 2 * i);
    WriteBytes(Stream, header, sizeof header);
    if (Node && Node != RootNode()) {
        WriteNode(Stream, Node);
        return;
    }
    for (PVirtualNode n = GetFirst(); n; n = n->NextSibling)
        WriteNode(Stream, n);
}

void TBaseVirtualTree::WriteNode(QIODevice& Stream, PVirtualNode Node)
{
    struct TFrame {
        PVirtualNode Node;
        qint64 NodeStart, BaseStart;
        PVirtualNode NextChild;
    };
    std::vector<TFrame> stack; // a deep tree must not overflow the machine stack
    const auto open = [&](PVirtualNode n) {
        if (Options() & voInitOnSave) {
            if (!(n->States & nsInitialized))
                InitNode(n);
            if ((n->States & nsHasChildren) && n->ChildCount == 0)
                InitChildren(n);
        }
        const bool initialized = n->States & nsInitialized;
        const qint64 nodeStart = Stream.pos();
        WriteChunkHeader(Stream, NodeChunk, 0);
        const qint64 baseStart = Stream.pos();
        unsigned char b[8 + BaseRecordSize];
        qToLittleEndian(quint32(BaseChunk), b);
        qToLittleEndian(qint32(0), b + 4);
        // An uninitialised node's children are not written, so none are announced.
        qToLittleEndian(quint32(initialized ? n->ChildCount : 0), b + 8);
        qToLittleEndian(quint32(n->NodeHeight), b + 12);
        b[16] = n->States & StoredStates;
        b[17] = n->Align;
        b[18] = n->CheckState;
        b[19] = n->CheckType;
        WriteBytes(Stream, b, sizeof b);
        stack.push_back({n, nodeStart, baseStart, initialized ? n->FirstChild : nullptr});
    };
    open(Node);
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (PVirtualNode child = f.NextChild) {
            f.NextChild = child->NextSibling;
            open(child);
            continue;
        }
        const TFrame done = f;
        stack.pop_back();
        PatchSize(Stream, done.BaseStart);
        WriteChunks(Stream, done.Node);
        PatchSize(Stream, done.NodeStart);
    }
}

void TBaseVirtualTree::WriteChunks(QIODevice& Stream, PVirtualNode Node)
{
    // The owner writes into a scratch buffer, so no chunk is left behind when it writes nothing.
    QBuffer scratch;
    scratch.open(QIODevice::ReadWrite);
    DoSaveUserData(Node, scratch);
    const QByteArray& data = scratch.data();
    if (data.isEmpty())
        return;
    WriteChunkHeader(Stream, UserChunk, qint32(data.size()));
    WriteBytes(Stream, data.constData(), data.size());
}

void TBaseVirtualTree::DoSaveUserData(PVirtualNode Node, QIODevice& Stream)
{
    if (OnSaveNode)
        OnSaveNode(this, Node == RootNode() ? nullptr : Node, Stream);
}

void TCustomVirtualStringTree::WriteChunks(QIODevice& Stream, PVirtualNode Node)
{
    TBaseVirtualTree::WriteChunks(Stream, Node);
    if (!(StringOptions() & soSaveCaptions) || Node == RootNode() || !(Node->States & nsInitialized))
        return;
    const QString text = DoGetText(Node, 0, ttNormal);
    if (text.isEmpty())
        return;
    WriteChunkHeader(Stream, CaptionChunk, qint32(text.size() * 2));
    QByteArray units(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.utf16(), text.size(), units.data());
    WriteBytes(Stream, units.constData(), units.size());
}

// ---------------------------------------------------------------- reading

void TBaseVirtualTree::LoadFromFile(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        ShowError(Format("Cannot open file \"%s\". %s", qUtf8Printable(FileName), qUtf8Printable(file.errorString())));
    LoadFromStream(file);
}

void TBaseVirtualTree::LoadFromStream(QIODevice& Stream)
{
    unsigned char header[12];
    ReadBytes(Stream, header, sizeof header);
    for (int i : {0, 1, 2, 5})
        if (qFromLittleEndian<quint16>(header + 2 * i) != StreamMagic[i])
            ShowError(SWrongStreamFormat);
    if (qFromLittleEndian<quint16>(header + 6) >= 2)
        ShowError(SWrongStreamVersion);
    Clear();
    BeginUpdate();
    try {
        while (Stream.pos() < Stream.size())
            AddFromStream(Stream, AddChild(nullptr));
    } catch (...) {
        EndUpdate();
        throw;
    }
    DoNodeCopied(nullptr);
    EndUpdate();
}

void TBaseVirtualTree::AddFromStream(QIODevice& Stream, PVirtualNode TargetNode)
{
    if (!TargetNode)
        TargetNode = RootNode();
    // The reader hands the counts up the tree as it ends, corrupt data or not, so only the
    // selection needs restoring; it is restored also when the data turns out corrupt halfway.
    fStreamSelected.clear();
    struct TRestore {
        TBaseVirtualTree* Tree;
        ~TRestore()
        {
            std::vector<PVirtualNode> nodes;
            nodes.swap(Tree->fStreamSelected);
            if ((Tree->Options() & voMultiSelect) && !nodes.empty())
                Tree->AddToSelection(nodes, true);
        }
    } restore{this};
    ReadNode(Stream, TargetNode);
}

void TBaseVirtualTree::ReadNode(QIODevice& Stream, PVirtualNode Node)
{
    ReadNodeWithin(Stream, Node, Stream.size());
}

void TBaseVirtualTree::SkipNode(QIODevice& Stream)
{
    SeekTo(Stream, ReadChunkHeader(Stream, Stream.size(), true).End);
}

void TBaseVirtualTree::ReadNodeWithin(QIODevice& Stream, PVirtualNode Node, qint64 Limit)
{
    struct TFrame {
        PVirtualNode Node;
        qint64 End;              // end of the node chunk
        Cardinal ChildrenLeft;   // node chunks still expected in the base chunk
        qint64 BaseEnd;          // end of the base chunk being read, -1 outside one
    };
    // The read subtree's counts are summed as its nodes end, and handed up the tree once at the
    // end by the outermost reading: a link that walked to the root made deep nesting quadratic.
    const bool outermost = fStreamReadDepth == 0;
    struct TDepth {
        int& Depth;
        ~TDepth() { --Depth; }
    } depth{++fStreamReadDepth};
    Cardinal oldCount = 0, oldHeight = 0, oldVisible = 0;
    if (outermost) {
        BeforeChange(Node, true); // takes the tree back from the cache worker
        oldCount = Node->TotalCount;
        oldHeight = Node->TotalHeight;
        oldVisible = CountVisibleDescendants(Node);
    }
    std::vector<TFrame> stack{{Node, ReadChunkHeader(Stream, Limit, true).End, 0, -1}};
    const auto finish = [&] {
        PVirtualNode n = stack.back().Node;
        stack.pop_back();
        if (outermost && stack.empty())
            FinishLoadedSubtree(n, oldCount, oldHeight, oldVisible);
        else
            SumLoadedNode(n);
    };
    try {
        while (!stack.empty()) {
            TFrame& f = stack.back();
            if (f.ChildrenLeft > 0) {
                // Children stop at the end of the base chunk; fewer than announced is corruption.
                if (Stream.pos() >= f.BaseEnd)
                    ShowError(SCorruptStream1);
                --f.ChildrenLeft;
                const TChunkHeader anchor = ReadChunkHeader(Stream, f.BaseEnd, true);
                PVirtualNode child = MakeNewNode();
                AppendLoadedChild(f.Node, child);
                stack.push_back({child, anchor.End, 0, -1});
                continue;
            }
            if (f.BaseEnd >= 0) {
                SeekTo(Stream, f.BaseEnd);
                f.BaseEnd = -1;
            }
            if (Stream.pos() < f.End) {
                const TChunkHeader chunk = ReadChunkHeader(Stream, f.End, false);
                if (chunk.Type == BaseChunk) {
                    if (chunk.End - Stream.pos() < BaseRecordSize)
                        ShowError(SCorruptStream2);
                    unsigned char b[BaseRecordSize];
                    ReadBytes(Stream, b, sizeof b);
                    PVirtualNode node = f.Node;
                    if (node != RootNode()) {
                        // An owner's event may have let the worker walk again.
                        InterruptValidation();
                        node->NodeHeight = std::uint16_t(std::max(qFromLittleEndian<quint32>(b + 4) & 0xFFFF, 1u));
                        TVirtualNodeStates states = b[8] & StoredStates & ~nsSelected;
                        // A node that already had children keeps its expansion (and its counts).
                        if (node->ChildCount > 0)
                            states = (states & ~nsExpanded) | (node->States & nsExpanded) | nsHasChildren;
                        // The selected bit is the selection's to set (below), never the stream's.
                        node->States = (node->States & ~(StoredStates & ~nsSelected)) | states;
                        if (b[8] & nsSelected)
                            fStreamSelected.push_back(node);
                        node->Align = std::min<std::uint8_t>(b[9], 100);
                        node->CheckState = b[10] <= csCheckedPressed ? b[10] : std::uint8_t(csUncheckedNormal);
                        node->CheckType = b[11] <= ctButton ? b[11] : std::uint8_t(ctNone);
                    }
                    f.ChildrenLeft = qFromLittleEndian<quint32>(b);
                    f.BaseEnd = chunk.End;
                } else {
                    ReadChunk(Stream, f.Node, int(chunk.Type), int(chunk.End - Stream.pos()));
                    SeekTo(Stream, chunk.End);
                }
                continue;
            }
            finish();
        }
    } catch (...) {
        // What was read stays, with its counts right.
        while (!stack.empty())
            finish();
        throw;
    }
}

bool TBaseVirtualTree::ReadChunk(QIODevice& Stream, PVirtualNode Node, int ChunkType, int ChunkSize)
{
    const qint64 end = Stream.pos() + ChunkSize;
    if (ChunkType == BaseChunk) {
        // A base chunk on its own: the same reader over a node chunk made of just this one.
        SeekTo(Stream, Stream.pos() - 8);
        QByteArray wrapped(8, '\0');
        qToLittleEndian(quint32(NodeChunk), wrapped.data());
        qToLittleEndian(qint32(ChunkSize + 8), wrapped.data() + 4);
        wrapped += Stream.read(ChunkSize + 8);
        QBuffer view(&wrapped);
        view.open(QIODevice::ReadOnly);
        ReadNodeWithin(view, Node, view.size());
        SeekTo(Stream, end);
        return true;
    }
    if (ChunkType == UserChunk && ChunkSize > 0) {
        QByteArray bytes = Stream.read(ChunkSize);
        if (bytes.size() != ChunkSize)
            throw EReadError("Stream read error");
        QBuffer view(&bytes);
        view.open(QIODevice::ReadOnly);
        DoLoadUserData(Node, view);
        return view.pos() > 0;
    }
    SeekTo(Stream, end);
    return false;
}

void TBaseVirtualTree::DoLoadUserData(PVirtualNode Node, QIODevice& Stream)
{
    if (OnLoadNode)
        OnLoadNode(this, Node == RootNode() ? nullptr : Node, Stream);
}

bool TCustomVirtualStringTree::ReadChunk(QIODevice& Stream, PVirtualNode Node, int ChunkType, int ChunkSize)
{
    if (ChunkType != CaptionChunk)
        return TBaseVirtualTree::ReadChunk(Stream, Node, ChunkType, ChunkSize);
    const QByteArray bytes = Stream.read(ChunkSize);
    if (bytes.size() != ChunkSize)
        throw EReadError("Stream read error");
    QString text(int(bytes.size() / 2), Qt::Uninitialized);
    qFromLittleEndian<quint16>(bytes.constData(), text.size(), text.data());
    if (Node != RootNode())
        DoNewText(Node, Header().Columns().Count() > 0 ? 0 : -1, text);
    return true;
}

void TBaseVirtualTree::DoNodeCopied(PVirtualNode Node)
{
    if (OnNodeCopied)
        OnNodeCopied(this, Node);
}

bool TBaseVirtualTree::DoNodeCopying(PVirtualNode Node, PVirtualNode NewParent)
{
    bool allowed = true;
    if (OnNodeCopying)
        OnNodeCopying(this, Node, NewParent, allowed);
    return allowed;
}

// ---------------------------------------------------------------- moving between trees

void TBaseVirtualTree::MoveToOtherTree(PVirtualNode Source, TVirtualTreeCore* TargetTree, PVirtualNode Target,
                                       TVTNodeAttachMode Mode, bool ChildrenOnly)
{
    auto* target = dynamic_cast<TBaseVirtualTree*>(TargetTree);
    if (!target)
        return;
    const std::vector<PVirtualNode> moved = NodesToMove(Source, ChildrenOnly);
    // The nodes travel as the stream carries them: structure, states, user data, captions.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    for (PVirtualNode m : moved)
        WriteNode(buffer, m);
    buffer.seek(0);
    target->BeginUpdate();
    try {
        PVirtualNode anchor = Target;
        TVTNodeAttachMode step = Mode;
        for (std::size_t i = 0; i < moved.size(); ++i) {
            PVirtualNode n = target->InsertNode(anchor, step);
            target->AddFromStream(buffer, n);
            StepAnchor(n, anchor, step);
            target->DoNodeMoved(n);
        }
    } catch (...) {
        target->EndUpdate();
        throw;
    }
    target->EndUpdate();
    BeginUpdate();
    for (PVirtualNode m : moved)
        DeleteNode(m);
    EndUpdate();
}
