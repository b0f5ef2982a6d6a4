// In-place editing of the tree's cells and the string tree's own editor (kept apart from
// VirtualTrees.cpp so that the tree's other parts can change beside it).
#include "tree/VirtualTrees.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <utility>

bool TBaseVirtualTree::EditNode(PVirtualNode Node, TColumnIndex Column)
{
    // A running edit ends first and keeps what was typed (a focus change would cancel it, losing
    // the text when the owner starts the next edit itself); its editor also gets its OnEdited.
    if (TreeStates() & tsEditing)
        DoEndEdit();
    SetFocusedNode(Node);
    if (Node && FocusedNode() == Node && DoCanEdit(Node, Column)) {
        fEditColumn = Column;
        if (!(Node->States & nsInitialized))
            InitNode(Node);
        DoEdit();
    }
    return TreeStates() & tsEditing;
}

void TBaseVirtualTree::EndEditNode()
{
    if (TreeStates() & (tsEditing | tsEditPending))
        DoEndEdit();
}

void TBaseVirtualTree::CancelEditNode()
{
    if (TreeStates() & (tsEditing | tsEditPending))
        DoCancelEdit();
}

bool TBaseVirtualTree::DoCanEdit(PVirtualNode Node, TColumnIndex Column)
{
    bool allowed = (Options() & voEditable) && isEnabled();
    if (OnEditing)
        OnEditing(this, Node, Column, allowed);
    return allowed;
}

std::shared_ptr<IVTEditLink> TBaseVirtualTree::DoCreateEditor(PVirtualNode Node, TColumnIndex Column)
{
    std::shared_ptr<IVTEditLink> link;
    if (OnCreateEditor) {
        OnCreateEditor(this, Node, Column, link);
        if (!link)
            ShowError("Edit link must not be nil.");
    }
    return link;
}

void TBaseVirtualTree::DoEdit()
{
    StopTimer(ScrollTimer);
    StopTimer(EditTimer);
    SetTreeState(tsEditPending, false);
    PVirtualNode node = FocusedNode();
    if (!node || (node->States & nsDisabled))
        return;
    std::shared_ptr<IVTEditLink> link = DoCreateEditor(node, fEditColumn);
    if (!link)
        return;
    fEditLink = link;
    fEditNode = node;
    ScrollIntoView(node, true);
    if (!link->PrepareEdit(this, node, fEditColumn))
        return;
    link->SetBounds(GetDisplayRect(node, fEditColumn, false));
    InvalidateNode(node);
    if (link->BeginEdit())
        SetTreeState(tsEditing, true);
}

bool TBaseVirtualTree::EditorHasFocus() const
{
    // The window's focus child, not the application's: it stays put while the window is inactive.
    const QWidget* focus = window()->focusWidget();
    return focus && focus != this && isAncestorOf(focus);
}

void TBaseVirtualTree::CloseEditor(bool Accept)
{
    // The state is cleared before the link is told: its CancelEdit calls back into CancelEditNode,
    // and the editor's focus loss into EndEditNode; both then find nothing to do, so one end or
    // cancel gives one event and one release. The focus goes back before the editor hides, so
    // that it does not wander to another control.
    const bool hadFocus = EditorHasFocus();
    SetTreeState(tsEditing, false);
    if (hadFocus && !fDestroying)
        setFocus(Qt::OtherFocusReason);
    const std::shared_ptr<IVTEditLink> link = fEditLink;
    if (link && link->IsActive()) {
        if (Accept)
            link->EndEdit();
        else
            link->CancelEdit();
    }
    PVirtualNode node = std::exchange(fEditNode, nullptr);
    if (!fDestroying)
        InvalidateNode(node);
}

void TBaseVirtualTree::ReleaseEditLinkLater()
{
    // Released once the editor's own call into the tree has returned.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!(TreeStates() & tsEditing))
                fEditLink.reset();
        },
        Qt::QueuedConnection);
}

void TBaseVirtualTree::DoEndEdit()
{
    StopTimer(EditTimer);
    if (TreeStates() & tsEditing) {
        CloseEditor(true);
        ReleaseEditLinkLater();
        DoEdited(FocusedNode(), fEditColumn);
    }
    SetTreeState(tsEditPending, false);
}

void TBaseVirtualTree::DoCancelEdit()
{
    StopTimer(EditTimer);
    SetTreeState(tsEditPending, false);
    if (!(TreeStates() & tsEditing))
        return;
    CloseEditor(false);
    DoEditCancelled(fEditColumn);
    if (!fDestroying)
        ReleaseEditLinkLater();
}

void TBaseVirtualTree::DoEdited(PVirtualNode Node, TColumnIndex Column)
{
    if (OnEdited)
        OnEdited(this, Node, Column);
}

void TBaseVirtualTree::DoEditCancelled(TColumnIndex Column)
{
    if (OnEditCancelled)
        OnEditCancelled(this, Column);
}

void TBaseVirtualTree::ShutDownEdit()
{
    // The owner is not told of an edit that goes with the tree.
    fDestroying = true;
    OnEdited = nullptr;
    OnEditCancelled = nullptr;
    OnEditing = nullptr;
    CancelEditNode();
    fEditLink.reset();
    fEditNode = nullptr;
}

void TBaseVirtualTree::EditedNodeFreed(PVirtualNode Node)
{
    // The link would otherwise write to a freed node when it ends.
    if (Node != fEditNode)
        return;
    fEditNode = nullptr;
    if (TreeStates() & tsEditing)
        DoCancelEdit();
}

void TBaseVirtualTree::EditColumnResized(TColumnIndex Column)
{
    if (!(TreeStates() & tsEditing) || !fEditLink || fEditColumn < 0 || fEditColumn >= fHeader.Columns().Count())
        return;
    if (Column != fEditColumn && fHeader.AutoSizeIndex() != fEditColumn)
        return;
    TRect r = fEditLink->GetBounds();
    fHeader.Columns()[fEditColumn]->GetColumnBounds(r.Left, r.Right);
    fEditLink->SetBounds(r);
}

// ---------------------------------------------------------------- the string tree's editor

std::shared_ptr<IVTEditLink> TCustomVirtualStringTree::DoCreateEditor(PVirtualNode Node, TColumnIndex Column)
{
    std::shared_ptr<IVTEditLink> link;
    if (OnCreateEditor)
        OnCreateEditor(this, Node, Column, link);
    if (!link)
        link = std::make_shared<TStringEditLink>();
    return link;
}

TVTEdit::TVTEdit(TStringEditLink* Link) : fLink(Link)
{
    setFrame(false);
    setVisible(false);
    connect(this, &QLineEdit::textChanged, this, [this] { AutoAdjustSize(); });
}

bool TVTEdit::event(QEvent* Event)
{
    // Enter and Escape belong to the edit, not to a dialog's default or cancel button.
    if (Event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(Event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            Event->accept();
            return true;
        }
    }
    return QLineEdit::event(Event);
}

void TVTEdit::keyPressEvent(QKeyEvent* Event)
{
    TCustomVirtualStringTree* tree = fLink ? fLink->Tree() : nullptr;
    switch (Event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (tree)
            tree->EndEditNode();
        break;
    case Qt::Key_Escape:
        if (tree)
            tree->CancelEditNode();
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        QKeyEvent moved(QEvent::KeyPress, Event->key() == Qt::Key_Up ? Qt::Key_Left : Qt::Key_Right,
                        Event->modifiers(), Event->text(), Event->isAutoRepeat(), ushort(Event->count()));
        QLineEdit::keyPressEvent(&moved);
        break;
    }
    default:
        QLineEdit::keyPressEvent(Event);
        break;
    }
    Event->accept(); // no key goes on to the tree's navigation
}

void TVTEdit::focusOutEvent(QFocusEvent* Event)
{
    QLineEdit::focusOutEvent(Event);
    // Leaving the editor accepts the text; its own context menu does not count as leaving.
    if (Event->reason() == Qt::PopupFocusReason)
        return;
    if (fLink && fLink->IsActive())
        if (TCustomVirtualStringTree* tree = fLink->Tree())
            tree->EndEditNode();
}

void TVTEdit::AutoAdjustSize()
{
    TCustomVirtualStringTree* tree = fLink ? fLink->Tree() : nullptr;
    if (!tree)
        return;
    setUpdatesEnabled(false);
    int w = QFontMetrics(font()).horizontalAdvance(text()) + 8;
    w = std::max(std::min(std::max(w, 30), tree->ClientWidth() - 6 - x()), 0);
    fLink->fTextBounds.Right = fLink->fTextBounds.Left + w;
    const bool shrinks = width() > w;
    resize(w + 4, height());
    if (shrinks)
        tree->InvalidateNode(fLink->fNode);
    setUpdatesEnabled(true);
}

TStringEditLink::TStringEditLink() : fEdit(new TVTEdit(this)) {}

TStringEditLink::~TStringEditLink()
{
    if (fEdit) {
        fEdit->fLink = nullptr;
        fEdit->hide();
        fEdit->deleteLater(); // never inside one of its own handlers
    }
}

bool TStringEditLink::PrepareEdit(TBaseVirtualTree* Tree, PVirtualNode Node, TColumnIndex Column)
{
    auto* tree = dynamic_cast<TCustomVirtualStringTree*>(Tree);
    if (!tree || fStopped || !fEdit)
        return false;
    fTree = tree;
    fNode = Node;
    fColumn = Column;
    QFont font = tree->font();
    QString text;
    tree->GetTextInfo(Node, Column, font, fTextBounds, text);
    fEdit->setParent(tree->viewport());
    fEdit->setFont(font);
    fEdit->setText(text); // UTF-16 all the way: any text comes back as it went in
    return true;
}

void TStringEditLink::SetBounds(const TRect& R)
{
    if (fStopped || !fEdit || !fTree)
        return;
    const int w = fTextBounds.Width() + 4;
    QFont font = fEdit->font();
    QString text;
    fTree->GetTextInfo(fNode, fColumn, font, fTextBounds, text);
    const int right = std::min(fTextBounds.Left + std::max(w, 30), fTree->ClientWidth());
    fTextBounds.Right = std::max(right, fTextBounds.Left);
    fEdit->setGeometry(fTextBounds.Left, R.Top, fTextBounds.Width(), R.Height());
    // The text sits where the tree painted it: 2 pixels in from each side of the text bounds.
    fEdit->setTextMargins(2, std::max(fTextBounds.Top - R.Top, 0), 2, std::max(R.Bottom - fTextBounds.Bottom, 0));
}

TRect TStringEditLink::GetBounds()
{
    if (!fEdit)
        return TRect{};
    const QRect g = fEdit->geometry();
    return TRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

bool TStringEditLink::BeginEdit()
{
    if (fStopped || !fEdit)
        return false;
    fEdit->show();
    fEdit->selectAll();
    fEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TStringEditLink::EndEdit()
{
    if (fStopped)
        return true;
    fStopped = true;
    if (!fEdit)
        return true;
    const bool modified = fEdit->isModified();
    const QString text = fEdit->text();
    fEdit->hide();
    if (modified && fTree)
        fTree->DoNewText(fNode, fColumn, text);
    return true;
}

bool TStringEditLink::CancelEdit()
{
    if (fStopped)
        return true;
    fStopped = true;
    if (fEdit)
        fEdit->hide();
    if (fTree)
        fTree->CancelEditNode();
    return true;
}
