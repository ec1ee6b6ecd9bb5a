// The checkable tree: ticks pushed down subtrees, parents recomputed up to the root, the
// switch that suspends both, the item-adding overloads, RemoveChildren, and the check-box hit.
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "RVTreeWidget.h"

namespace {

// Fixture that builds a fresh tree for each test. All six items are added through the text
// overload of AddData as checkable and Unchecked, so every rule starts from a fully unticked tree.
class RVTreeWidgetTest : public ::testing::Test {
protected:
    // root
    //   A: a1, a2
    //   B: b1
    void SetUp() override
    {
        // A nullptr parent makes this the only top-level item, which is why the item-adding test
        // later expects exactly two top-level items after adding one more.
        m_pRoot = m_tree.AddData("root", true, Qt::Unchecked, nullptr, QString());
        m_pA = m_tree.AddData("A", true, Qt::Unchecked, m_pRoot, QString());
        m_pA1 = m_tree.AddData("a1", true, Qt::Unchecked, m_pA, QString());
        m_pA2 = m_tree.AddData("a2", true, Qt::Unchecked, m_pA, QString());
        m_pB = m_tree.AddData("B", true, Qt::Unchecked, m_pRoot, QString());
        m_pB1 = m_tree.AddData("b1", true, Qt::Unchecked, m_pB, QString());
    }
    // Shorthand for the check state of column 0, the only column these tests read.
    static Qt::CheckState S(QTreeWidgetItem* pItem) { return pItem->checkState(0); }

    CRVTreeWidget m_tree;
    // Raw pointers into items the tree owns; QTreeWidget deletes them together with m_tree at the
    // end of each test.
    QTreeWidgetItem *m_pRoot, *m_pA, *m_pA1, *m_pA2, *m_pB, *m_pB1;
};

TEST_F(RVTreeWidgetTest, TickingAParentTicksTheSubtreeAndRecomputesAncestors)
{
    m_pA->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pA1), Qt::Checked);
    EXPECT_EQ(S(m_pA2), Qt::Checked);
    EXPECT_EQ(S(m_pA), Qt::Checked);
    // Root becomes PartiallyChecked because its children are mixed: A is now fully checked but B
    // is still Unchecked.
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);
    EXPECT_EQ(S(m_pB1), Qt::Unchecked);

    m_pB->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pB1), Qt::Checked);
    // Once both A and B are Checked, the recompute climbs to the root and makes it Checked as
    // well.
    EXPECT_EQ(S(m_pRoot), Qt::Checked);

    // Unticking the root pushes Unchecked through both subtrees, two levels down.
    m_pRoot->setCheckState(0, Qt::Unchecked);
    for (QTreeWidgetItem* pItem : {m_pA, m_pA1, m_pA2, m_pB, m_pB1})
        EXPECT_EQ(S(pItem), Qt::Unchecked) << pItem->text(0).toStdString();
}

TEST_F(RVTreeWidgetTest, TickingTheLastChildChecksTheParentAndItsParent)
{
    m_pB1->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pB), Qt::Checked);
    // B is full but A is empty, so the root is mixed.
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);
    m_pA1->setCheckState(0, Qt::Checked);
    // One of A's two children is ticked, so A becomes partial and the root stays partial.
    EXPECT_EQ(S(m_pA), Qt::PartiallyChecked);
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);
    m_pA2->setCheckState(0, Qt::Checked);
    // The last child ticked makes A Checked, and because B already is, the root becomes Checked
    // too.
    EXPECT_EQ(S(m_pA), Qt::Checked);
    EXPECT_EQ(S(m_pRoot), Qt::Checked);
    m_pA2->setCheckState(0, Qt::Unchecked);
    // Unticking one child brings A back to partial, and the root follows.
    EXPECT_EQ(S(m_pA), Qt::PartiallyChecked);
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);
}

TEST_F(RVTreeWidgetTest, PartialByHandLeavesChildrenAlone)
{
    m_pA1->setCheckState(0, Qt::Checked);
    // Unticking A pushes Unchecked down and clears a1. The ASSERT stops the test here, because the
    // partial case below relies on both children starting unticked.
    m_pA->setCheckState(0, Qt::Unchecked);
    ASSERT_EQ(S(m_pA1), Qt::Unchecked);
    m_pA1->setCheckState(0, Qt::Checked);
    m_pA->setCheckState(0, Qt::PartiallyChecked);
    // Setting the same partial state a second time must not touch the children either: a1 keeps
    // its tick and a2 stays clear.
    m_pA->setCheckState(0, Qt::PartiallyChecked);
    EXPECT_EQ(S(m_pA1), Qt::Checked);
    EXPECT_EQ(S(m_pA2), Qt::Unchecked);
}

TEST_F(RVTreeWidgetTest, DisconnectedTreeNeitherPushesDownNorRecomputes)
{
    // While disconnected, setCheckState changes only the item itself: nothing is pushed down and
    // nothing is recomputed upward.
    m_tree.DisconnectItemChanged();
    m_pA->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pA1), Qt::Unchecked);
    EXPECT_EQ(S(m_pRoot), Qt::Unchecked);

    // The tick made while disconnected is not replayed when handling is restored. Two restores in
    // a row must leave the tree working as one would.
    m_tree.RestoreItemChanged();
    m_tree.RestoreItemChanged();
    EXPECT_EQ(S(m_pA1), Qt::Unchecked);
    m_pB1->setCheckState(0, Qt::Checked);
    // The rule works again: ticking b1 recomputes B and then the root.
    EXPECT_EQ(S(m_pB), Qt::Checked);
    // A is still checked by hand with unchecked children; only B's line was recomputed.
    EXPECT_EQ(S(m_pRoot), Qt::Checked);

    // CheckParentItemState recomputes A from its two unticked children and then carries on to the
    // root, which now sees A Unchecked and B Checked.
    m_tree.CheckParentItemState(m_pA);
    EXPECT_EQ(S(m_pA), Qt::Unchecked);
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);

    // Push-down is active again after the restore.
    m_pA->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pA1), Qt::Checked);
}

TEST_F(RVTreeWidgetTest, CheckStateChangedRunsTheRuleOnDemand)
{
    m_tree.DisconnectItemChanged();
    m_pA->setCheckState(0, Qt::Checked);
    m_tree.RestoreItemChanged();
    // Calling the rule directly does what a live tick does: a2 takes A's Checked state and the
    // root becomes partial.
    m_tree.CheckStateChanged(m_pA);
    EXPECT_EQ(S(m_pA2), Qt::Checked);
    EXPECT_EQ(S(m_pRoot), Qt::PartiallyChecked);
    // A null item must be accepted without effect.
    m_tree.CheckStateChanged(nullptr);
}

TEST_F(RVTreeWidgetTest, ItemWithoutUserCheckableNeverPropagates)
{
    // Clearing ItemIsUserCheckable turns propagation off for this item, although its own check
    // state still changes.
    m_pA->setFlags(m_pA->flags() & ~Qt::ItemIsUserCheckable);
    m_pA->setCheckState(0, Qt::Checked);
    EXPECT_EQ(S(m_pA), Qt::Checked);
    EXPECT_EQ(S(m_pA1), Qt::Unchecked);
    EXPECT_EQ(S(m_pRoot), Qt::Unchecked);
}

TEST_F(RVTreeWidgetTest, ParentWithoutChildrenBecomesUnchecked)
{
    m_pB1->setCheckState(0, Qt::Checked);
    // RemoveChildren does not recompute the parent, so B keeps the Checked state it got from b1.
    m_tree.RemoveChildren(m_pB);
    ASSERT_EQ(S(m_pB), Qt::Checked);
    // A parent with no children is recomputed to Unchecked.
    m_tree.CheckParentItemState(m_pB);
    EXPECT_EQ(S(m_pB), Qt::Unchecked);
}

TEST_F(RVTreeWidgetTest, AddingAnExistingItemDoesNotRecomputeItsNewParent)
{
    // The spy counts itemChanged, so the test can show that adding an existing item emits nothing.
    QSignalSpy spy(&m_tree, SIGNAL(itemChanged(QTreeWidgetItem*, int)));
    auto* pItem = new QTreeWidgetItem(QStringList{"a3"});
    // The item overload returns the pointer it was given and places the item under A as Checked.
    // It leaves A Unchecked until CheckParentItemState runs, which then sees a mix and makes A
    // partial.
    EXPECT_EQ(m_tree.AddData(pItem, true, Qt::Checked, m_pA, QIcon()), pItem);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(pItem->parent(), m_pA);
    EXPECT_EQ(S(pItem), Qt::Checked);
    EXPECT_EQ(S(m_pA), Qt::Unchecked);
    m_tree.CheckParentItemState(m_pA);
    EXPECT_EQ(S(m_pA), Qt::PartiallyChecked);

    auto* pTop = new QTreeWidgetItem(QStringList{"top"});
    // Passing false for checkable leaves CheckStateRole unset, so the item shows no box even
    // though Checked was passed.
    EXPECT_EQ(m_tree.AddData(pTop, false, Qt::Checked, nullptr, QString()), pTop);
    EXPECT_EQ(m_tree.topLevelItemCount(), 2);
    EXPECT_FALSE(pTop->data(0, Qt::CheckStateRole).isValid());

    // A null item returns nullptr through both the icon overload and the string overload. The
    // casts select the item overloads rather than the text ones.
    EXPECT_EQ(m_tree.AddData(static_cast<QTreeWidgetItem*>(nullptr), true, Qt::Checked, m_pA, QIcon()), nullptr);
    EXPECT_EQ(m_tree.AddData(static_cast<QTreeWidgetItem*>(nullptr), true, Qt::Checked, m_pA, QString()), nullptr);
}

TEST_F(RVTreeWidgetTest, AddingFromTextRunsTheRuleAtOnce)
{
    m_pA1->setCheckState(0, Qt::Checked);
    m_pA2->setCheckState(0, Qt::Checked);
    ASSERT_EQ(S(m_pA), Qt::Checked);
    // Unlike the item overload, adding from text recomputes the parent at once: A drops from
    // Checked to partial when an unticked third child joins.
    QTreeWidgetItem* pItem = m_tree.AddData("a3", true, Qt::Unchecked, m_pA, QIcon());
    EXPECT_EQ(pItem->parent(), m_pA);
    EXPECT_EQ(S(m_pA), Qt::PartiallyChecked);
    EXPECT_EQ(m_pA->childCount(), 3);

    // An empty icon path leaves the icon null, and false again leaves no check box.
    QTreeWidgetItem* pIconless = m_tree.AddData("a4", false, Qt::Checked, m_pA, QString());
    EXPECT_TRUE(pIconless->icon(0).isNull());
    EXPECT_FALSE(pIconless->data(0, Qt::CheckStateRole).isValid());
}

// Counts destroyed CCountedItem objects. It is reset just before the call under test, so only the
// deletions that call causes are counted.
int g_nDeleted = 0;
// Item type whose destructor increments g_nDeleted, which lets the test count deletions.
class CCountedItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    ~CCountedItem() override { ++g_nDeleted; }
};

TEST(RVTreeWidgetRemoveTest, RemoveChildrenDeletesEveryDescendant)
{
    CRVTreeWidget tree;
    auto* pRoot = new CCountedItem(&tree);
    auto* pFolder = new CCountedItem(pRoot);
    new CCountedItem(pFolder);
    new CCountedItem(pFolder);
    new CCountedItem(pRoot);
    g_nDeleted = 0;
    tree.RemoveChildren(pRoot);
    // Four items: the folder, its two children and the root's second child. Grandchildren are
    // deleted too, but the root itself is kept.
    EXPECT_EQ(g_nDeleted, 4);
    EXPECT_EQ(pRoot->childCount(), 0);
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    // A null parent must be ignored.
    tree.RemoveChildren(nullptr);
}

TEST(RVTreeWidgetClickTest, PressOnTheBoxIsTellsFromPressOnTheName)
{
    CRVTreeWidget tree;
    // The 300-pixel height leaves empty viewport below the two rows for the last press.
    tree.resize(400, 300);
    QTreeWidgetItem* pParent = tree.AddData("Pictures", true, Qt::Unchecked, nullptr, QString());
    QTreeWidgetItem* pChild =
        tree.AddData("holiday-photo-with-a-long-name.jpg", true, Qt::Unchecked, pParent, QString());
    // The tree is expanded so the child row is visible and has a visual rectangle.
    tree.expandAll();
    tree.show();
    // Mouse presses are only delivered once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));

    for (QTreeWidgetItem* pItem : {pParent, pChild}) {
        const QRect rect = tree.visualItemRect(pItem);
        // Three pixels in from each row's own left edge is expected to land on the check box, both
        // for the top-level row and for the indented child row.
        QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 3, rect.center().y()));
        EXPECT_TRUE(tree.IsClickedCheckBox()) << pItem->text(0).toStdString();
        QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                            QPoint(rect.left() + 3, rect.center().y()));

        // Eighty pixels in is past the box, so the same press on the item's text must clear the
        // flag.
        QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(rect.left() + 80, rect.center().y()));
        EXPECT_FALSE(tree.IsClickedCheckBox()) << pItem->text(0).toStdString();
        QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                            QPoint(rect.left() + 80, rect.center().y()));
    }

    // A press below the last item is dropped: the flag keeps what the last real press said.
    const QRect rectBox = tree.visualItemRect(pChild);
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(rectBox.left() + 3, rectBox.center().y()));
    // The ASSERT makes sure the flag is true before the empty-area press. The next check then
    // shows that the flag is kept, not freshly set.
    ASSERT_TRUE(tree.IsClickedCheckBox());
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(rectBox.left() + 3, rectBox.center().y()));
    // The point (100, 280) lies below both rows in the 300-pixel view, so the press hits no item.
    QTest::mousePress(tree.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 280));
    EXPECT_TRUE(tree.IsClickedCheckBox());
}

} // namespace
