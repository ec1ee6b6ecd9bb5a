/*
 * Keeps tick states consistent across the tree. An item's change pushes its state down to its
 * children through the itemChanged signal, and then recomputes every ancestor from its children.
 * While ancestors are being recomputed, s_bPropagating is set, so their own itemChanged signals do
 * nothing. Callers can detach the rule while they fill the tree and run it by hand afterwards.
 */
#include "RVTreeWidget.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>

bool CRVTreeWidget::s_bPropagating = false;

CRVTreeWidget::CRVTreeWidget(QWidget* pParent) : QTreeWidget(pParent), m_bClickedCheckBox(false)
{
    // UniqueConnection keeps repeated calls, this one included, from connecting the slot twice and
    // running the rule twice per change.
    RestoreItemChanged();
}

QTreeWidgetItem* CRVTreeWidget::AddData(const QString& strText, bool bCheckable, Qt::CheckState nState,
                                        QTreeWidgetItem* pParent, const QString& strIconPath)
{
    QTreeWidgetItem* pItem = pParent ? new QTreeWidgetItem(pParent) : new QTreeWidgetItem(this);
    pItem->setText(0, strText);
    QIcon icon;
    // An empty path means no icon: PlaceItem gets null and leaves the item's icon as it is.
    if (!strIconPath.isEmpty())
        icon = QIcon(strIconPath);
    return PlaceItem(pItem, bCheckable, nState, pParent, strIconPath.isEmpty() ? nullptr : &icon);
}

QTreeWidgetItem* CRVTreeWidget::AddData(const QString& strText, bool bCheckable, Qt::CheckState nState,
                                        QTreeWidgetItem* pParent, const QIcon& icon)
{
    QTreeWidgetItem* pItem = pParent ? new QTreeWidgetItem(pParent) : new QTreeWidgetItem(this);
    pItem->setText(0, strText);
    return PlaceItem(pItem, bCheckable, nState, pParent, &icon);
}

QTreeWidgetItem* CRVTreeWidget::AddData(QTreeWidgetItem* pItem, bool bCheckable, Qt::CheckState nState,
                                        QTreeWidgetItem* pParent, const QIcon& icon)
{
    // A null item is refused here, because PlaceItem dereferences it without a check.
    if (!pItem)
        return nullptr;
    return PlaceItem(pItem, bCheckable, nState, pParent, &icon);
}

QTreeWidgetItem* CRVTreeWidget::AddData(QTreeWidgetItem* pItem, bool bCheckable, Qt::CheckState nState,
                                        QTreeWidgetItem* pParent, const QString& strIconPath)
{
    if (!pItem)
        return nullptr;
    QIcon icon;
    if (!strIconPath.isEmpty())
        icon = QIcon(strIconPath);
    return PlaceItem(pItem, bCheckable, nState, pParent, strIconPath.isEmpty() ? nullptr : &icon);
}

QTreeWidgetItem* CRVTreeWidget::PlaceItem(QTreeWidgetItem* pItem, bool bCheckable, Qt::CheckState nState,
                                          QTreeWidgetItem* pParent, const QIcon* pIcon)
{
    if (pIcon)
        pItem->setIcon(0, *pIcon);
    if (bCheckable)
        pItem->setCheckState(0, nState);
    // Qt ignores adding an item that already has a place, as the items made from text do.
    if (pParent)
        pParent->addChild(pItem);
    else
        addTopLevelItem(pItem);
    return pItem;
}

void CRVTreeWidget::RemoveChildren(QTreeWidgetItem* pItem)
{
    if (!pItem)
        return;
    // child(0) gives null once nothing is left, which ends the loop. Grandchildren go first, depth
    // first, before each child is taken out and deleted.
    while (QTreeWidgetItem* pChild = pItem->child(0)) {
        RemoveChildren(pChild);
        delete pItem->takeChild(0);
    }
}

void CRVTreeWidget::DisconnectItemChanged()
{
    // This drops every receiver of itemChanged on this tree, not only the check rule.
    disconnect(this, SIGNAL(itemChanged(QTreeWidgetItem*, int)), nullptr, nullptr);
}

void CRVTreeWidget::RestoreItemChanged()
{
    connect(this, SIGNAL(itemChanged(QTreeWidgetItem*, int)), this, SLOT(CheckItemState(QTreeWidgetItem*, int)),
            Qt::UniqueConnection);
}

void CRVTreeWidget::CheckStateChanged(QTreeWidgetItem* pItem)
{
    CheckItemState(pItem, 0);
}

void CRVTreeWidget::CheckItemState(QTreeWidgetItem* pItem, int)
{
    // Ancestors being recomputed emit itemChanged; the flag makes those calls return here, so a
    // parent's computed state is never pushed back down onto its children.
    if (s_bPropagating || !pItem)
        return;
    if (!(pItem->flags() & Qt::ItemIsUserCheckable))
        return;

    const Qt::CheckState nState = pItem->checkState(0);
    // A partial state is never pushed down, because it describes the children rather than a choice
    // for them.
    if (nState != Qt::PartiallyChecked) {
        // Each change emits itemChanged again, which carries the state down the whole subtree.
        for (int i = 0; i < pItem->childCount(); ++i)
            pItem->child(i)->setCheckState(0, nState);
    }

    // When the children change, each one's own call has already recomputed the ancestors; this
    // final pass covers a leaf or an unchanged subtree.
    s_bPropagating = true;
    CheckParentItemState(pItem->parent());
    s_bPropagating = false;
}

void CRVTreeWidget::CheckParentItemState(QTreeWidgetItem* pItem)
{
    // Each level is recomputed from its direct children only, from the given item up to the root.
    for (; pItem; pItem = pItem->parent()) {
        const int nChildren = pItem->childCount();
        int nChecked = 0;
        bool bPartial = false;
        for (int i = 0; i < nChildren; ++i) {
            const Qt::CheckState nChild = pItem->child(i)->checkState(0);
            if (nChild == Qt::PartiallyChecked) {
                bPartial = true;
                break;
            }
            if (nChild == Qt::Checked)
                ++nChecked;
        }
        // Example: three children, two checked and one unchecked, give partial. Any partial child
        // gives partial at once. No children, or none checked, gives unchecked.
        Qt::CheckState nState;
        if (bPartial)
            nState = Qt::PartiallyChecked;
        else if (nChecked == 0)
            nState = Qt::Unchecked;
        else if (nChecked < nChildren)
            nState = Qt::PartiallyChecked;
        else
            nState = Qt::Checked;
        pItem->setCheckState(0, nState);
    }
}

void CRVTreeWidget::mousePressEvent(QMouseEvent* pEvent)
{
    if (!pEvent)
        return;
    const QModelIndex index = indexAt(pEvent->pos());
    // A press outside every item ends here: the base class never sees it, and the flag keeps its
    // earlier value.
    if (!index.isValid())
        return;
    m_bClickedCheckBox = false;

    const QRect rectItem = visualRect(index);
    // The check box is taken to start at column 0's left edge plus the item's indent, measured
    // against the root's rectangle. It is as wide as the style's indicator and as tall as the row.
    const int nIndent = rectItem.left() - visualRect(rootIndex()).left();
    const QRect rectCheck(header()->sectionViewportPosition(0) + nIndent, rectItem.top(),
                          style()->pixelMetric(QStyle::PM_IndicatorWidth), rectItem.height());
    if (rectCheck.contains(pEvent->pos()))
        m_bClickedCheckBox = true;
    QTreeView::mousePressEvent(pEvent);
}
